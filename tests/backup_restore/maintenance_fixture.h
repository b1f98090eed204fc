#pragma once

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <map>
#include <memory>

#include "core/database/app_database.h"
#include "core/database/database_connection.h"
#include "core/storage/app_paths.h"
#include "features/pilot/backup_service.h"
#include "features/pilot/maintenance_gate.h"
#include "features/pilot/restore_service.h"
#include "support/faulty_disk_io.h"
#include "support/manual_clock.h"

namespace tobrin::test {

// A documents folder "docs" inside a folder of its own (so a test can see that nothing was written
// beside it), its database, and the backup and restore services over a disk with faults on request.
struct MaintenanceFixture {
    MaintenanceFixture()
        : root((QDir().mkpath(outer.path() + QStringLiteral("/docs")),
                outer.path() + QStringLiteral("/docs"))),
          paths(root),
          database(std::make_unique<AppDatabase>(paths, clock)),
          backups(*database, paths, clock, io),
          gate(*database),
          restorer(*database, paths, clock, backups, gate, io) {}

    QString path(const QString& relative) const { return root + QLatin1Char('/') + relative; }

    QString write(const QString& relative, const QByteArray& bytes) const {
        const QString target = path(relative);
        QDir().mkpath(QFileInfo(target).absolutePath());
        QFile file(target);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(bytes);
        return target;
    }

    static QByteArray read(const QString& absolute) {
        QFile file(absolute);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    std::shared_ptr<DatabaseConnection> db() { return database->instance(); }

    // Every file below `folder` by relative path with its bytes (links not followed), less what matches
    // `skip`.
    static std::map<QString, QByteArray> filesBelow(const QString& folder,
                                                    const std::function<bool(const QString&)>& skip = {}) {
        std::map<QString, QByteArray> files;
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            const QString relative = QDir(folder).relativeFilePath(file);
            if (!skip || !skip(relative)) {
                files[relative] = read(file);
            }
        }
        return files;
    }

    // What a user would call the live data: every file but the working folder "tmp".
    std::map<QString, QByteArray> liveFiles() const {
        return filesBelow(root,
                          [](const QString& relative) { return relative.startsWith(QLatin1String("tmp/")); });
    }

    // The relative paths whose presence or bytes differ between two pictures of the files ("" when none).
    static std::string differences(const std::map<QString, QByteArray>& a,
                                   const std::map<QString, QByteArray>& b) {
        QStringList differ;
        for (const auto& [name, bytes] : a) {
            const auto other = b.find(name);
            if (other == b.end() || other->second != bytes) {
                differ.append(name);
            }
        }
        for (const auto& [name, bytes] : b) {
            if (a.find(name) == a.end()) {
                differ.append(name);
            }
        }
        return differ.join(QStringLiteral(", ")).toStdString();
    }

    // The entries of "tmp" (the restore's staging and rollback folders go there).
    QStringList tmpEntries() const {
        return QDir(path(QStringLiteral("tmp")))
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    QTemporaryDir outer;
    QString root;
    AppPaths paths;
    ManualClock clock;
    std::unique_ptr<AppDatabase> database;
    FaultyDiskIo io;
    BackupService backups;
    MaintenanceGate gate;
    RestoreService restorer;
};

}  // namespace tobrin::test
