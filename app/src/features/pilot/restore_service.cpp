#include "features/pilot/restore_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QtDebug>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/database/app_database.h"
#include "core/database/database_connection.h"
#include "core/database/database_schema.h"
#include "core/storage/app_paths.h"
#include "core/storage/file_tree.h"
#include "core/sync/uuid_generator.h"
#include "core/time/clock.h"
#include "features/pilot/backup_service.h"
#include "features/pilot/maintenance_gate.h"
#include "platform/zip/zip_archive.h"

namespace tobrin {

namespace {

const QStringList kSideSuffixes = {QStringLiteral("-wal"), QStringLiteral("-shm"),
                                   QStringLiteral("-journal")};

// Why an entry name may not become a path below the staging folder; empty when it may.
QString unsafeNameReason(const QString& name) {
    if (name.isEmpty()) {
        return QStringLiteral("an entry without a name");
    }
    if (name.startsWith(QLatin1Char('/'))) {
        return QStringLiteral("an absolute entry name");
    }
    if (name.contains(QLatin1Char('\\'))) {
        return QStringLiteral("a backslash in an entry name");
    }
    if (name.contains(QChar(0))) {
        return QStringLiteral("a NUL character in an entry name");
    }
    for (const QString& segment : name.split(QLatin1Char('/'))) {
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String("..")) {
            return QStringLiteral("the entry name %1 leaves its folder").arg(name);
        }
    }
    return {};
}

// A folder below "tmp" removed with everything in it when the scope ends.
class ScratchFolder {
  public:
    ScratchFolder(const AppPaths& paths, const QString& prefix)
        : paths_(paths), path_(paths.pathIn({QStringLiteral("tmp"), prefix + randomUuidV4()})) {
        paths_.ensureDirectory(path_);
    }
    ~ScratchFolder() {
        try {
            paths_.removeDirectory(path_);
        } catch (...) {
            qWarning().noquote() << "Cannot remove the scratch folder" << path_;
        }
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const QString& path() const { return path_; }

  private:
    const AppPaths& paths_;
    QString path_;
};

// Renames that can be undone: each done move is recorded, and rollBack() moves them back in reverse
// order and removes the folders the moves created.
class MoveJournal {
  public:
    explicit MoveJournal(const DiskIo& io) : io_(io) {}

    void move(const QString& from, const QString& to) {
        makeParents(QFileInfo(to).absolutePath());
        if (!io_.rename(from, to)) {
            throw StateError(DiskIo::lastErrorText(QStringLiteral("Cannot move %1 to %2").arg(from, to)));
        }
        moves_.push_back({from, to});
    }

    void rollBack() noexcept {
        for (auto move = moves_.rbegin(); move != moves_.rend(); ++move) {
            if (!io_.rename(move->second, move->first) &&
                !DiskIo::system().rename(move->second, move->first)) {
                qWarning().noquote() << DiskIo::lastErrorText(
                    QStringLiteral("A restore could not move %1 back to %2").arg(move->second, move->first));
            }
        }
        for (auto folder = createdFolders_.rbegin(); folder != createdFolders_.rend(); ++folder) {
            QDir().rmdir(*folder);
        }
        moves_.clear();
        createdFolders_.clear();
    }

  private:
    void makeParents(const QString& folder) {
        if (QFileInfo(folder).isDir()) {
            return;
        }
        makeParents(QFileInfo(folder).absolutePath());
        if (!QDir().mkdir(folder)) {
            throw StateError(QStringLiteral("Cannot create the folder %1").arg(folder));
        }
        createdFolders_.push_back(folder);
    }

    const DiskIo& io_;
    std::vector<std::pair<QString, QString>> moves_;
    QStringList createdFolders_;
};

}  // namespace

struct RestoreService::Plan {
    QStringList files;  // entries to unpack, in archive order ("/"-separated, below the root)
    std::int64_t totalBytes = 0;
};

RestoreService::RestoreService(AppDatabase& database, const AppPaths& paths, const Clock& clock,
                               BackupService& backups, const MaintenanceGate& gate, const DiskIo& io)
    : database_(database), paths_(paths), clock_(clock), backups_(backups), gate_(gate), io_(io) {}

QString RestoreService::safetyCopyName() {
    return DatabaseSchema::fileName() + QStringLiteral(".before_restore");
}

void RestoreService::restore(const QString& archivePath) {
    const Plan plan = inspect(archivePath);
    {
        ScratchFolder staging(paths_, QStringLiteral("tobrin_restore_"));
        extract(archivePath, plan, staging.path());
        verifyDatabase(staging.path() + QLatin1Char('/') + DatabaseSchema::fileName());
        const std::unique_ptr<MaintenanceGate::Hold> hold = gate_.enter();
        replaceLiveFiles(plan, staging.path());
    }
    pruneEarlierCopies();
}

RestoreService::Plan RestoreService::inspect(const QString& archivePath) const {
    std::vector<ZipReader::EntryInfo> entries;
    try {
        ZipReader reader(archivePath, BackupService::kManifestLimit);
        if (!BackupService::hasBackupManifest(reader)) {
            throw InvalidBackupArchive(
                QStringLiteral("the manifest or the database entry is missing or wrong"));
        }
        entries = reader.entries();
    } catch (const InvalidBackupArchive&) {
        throw;
    } catch (const std::exception& error) {
        throw InvalidBackupArchive(errorText(error));
    }
    Plan plan;
    QSet<QString> seen;
    for (const ZipReader::EntryInfo& entry : entries) {
        if (entry.isSymlink) {
            throw InvalidBackupArchive(QStringLiteral("the entry %1 is a link").arg(entry.name));
        }
        const QString name = entry.isDirectory ? entry.name.chopped(1) : entry.name;
        if (const QString reason = unsafeNameReason(name); !reason.isEmpty()) {
            throw InvalidBackupArchive(reason);
        }
        if (seen.contains(name)) {
            throw InvalidBackupArchive(QStringLiteral("the entry %1 appears twice").arg(name));
        }
        seen.insert(name);
        if (entry.isDirectory || name == QLatin1String(BackupService::kManifestName) ||
            !BackupService::isIncluded(name)) {
            continue;
        }
        // The live file it replaces must lie inside the documents directory, no link on the way.
        paths_.requireInsideRoot(paths_.root() + QLatin1Char('/') + name);
        plan.files.append(name);
        plan.totalBytes += entry.declaredSize;
    }
    const qint64 available = io_.availableBytes(paths_.root());
    if (available >= 0 && plan.totalBytes > available) {
        throw StateError(
            QStringLiteral("Not enough space to restore the backup: it needs %1 bytes, %2 are free")
                .arg(plan.totalBytes)
                .arg(available));
    }
    return plan;
}

void RestoreService::extract(const QString& archivePath, const Plan& plan, const QString& staging) const {
    std::unique_ptr<ZipReader> reader;
    try {
        reader = std::make_unique<ZipReader>(archivePath, plan.totalBytes);
    } catch (const std::exception& error) {
        throw InvalidBackupArchive(errorText(error));
    }
    for (const QString& name : plan.files) {
        const QString target = staging + QLatin1Char('/') + name;
        if (!AppPaths::isInside(target, staging) || !QDir().mkpath(QFileInfo(target).absolutePath())) {
            throw StateError(QStringLiteral("Cannot unpack %1 from the backup").arg(name));
        }
        const int fd =
            ::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            throw StateError(DiskIo::lastErrorText(QStringLiteral("Cannot unpack %1").arg(name)));
        }
        try {
            std::unique_ptr<ZipReader::Entry> entry;
            try {
                entry = reader->open(name);
            } catch (const std::exception& error) {
                throw InvalidBackupArchive(errorText(error));
            }
            for (;;) {
                QByteArray piece;
                try {
                    piece = entry->next();
                } catch (const std::exception& error) {
                    throw InvalidBackupArchive(errorText(error));
                }
                if (piece.isEmpty()) {
                    break;
                }
                if (!io_.writeAll(fd, piece.constData(), piece.size())) {
                    throw StateError(DiskIo::lastErrorText(QStringLiteral("Cannot unpack %1").arg(name)));
                }
            }
            if (::fsync(fd) != 0) {
                throw StateError(DiskIo::lastErrorText(QStringLiteral("Cannot unpack %1").arg(name)));
            }
        } catch (...) {
            ::close(fd);
            throw;
        }
        if (::close(fd) != 0) {
            throw StateError(DiskIo::lastErrorText(QStringLiteral("Cannot unpack %1").arg(name)));
        }
    }
}

void RestoreService::verifyDatabase(const QString& path) const {
    if (!QFileInfo(path).isFile()) {
        throw FormatError("Backup database file is missing");
    }
    {
        QFile file(path);
        static const QByteArray kMagic("SQLite format 3\0", 16);
        if (!file.open(QIODevice::ReadOnly) || file.size() < 100 || file.read(16) != kMagic) {
            throw InvalidBackupArchive(QStringLiteral("the database entry is not a SQLite database"));
        }
    }
    QString problem;
    try {
        const std::shared_ptr<DatabaseConnection> connection = DatabaseConnection::open(path);
        const std::vector<SqlRow> integrity = connection->query(QStringLiteral("PRAGMA integrity_check"));
        if (integrity.size() != 1 || integrity.front().at(0).toText() != QLatin1String("ok")) {
            problem = QStringLiteral("the database fails its integrity check");
        } else if (connection->queryValue(QStringLiteral("PRAGMA user_version")).toInt64() >
                   DatabaseSchema::kVersion) {
            problem = QStringLiteral("the database is of a newer schema version");
        }
        connection->close();
    } catch (const std::exception& error) {
        problem = QStringLiteral("the database cannot be read: ") + errorText(error);
    }
    for (const QString& suffix : kSideSuffixes) {
        QFile::remove(path + suffix);
    }
    if (!problem.isEmpty()) {
        throw InvalidBackupArchive(problem);
    }
}

void RestoreService::replaceLiveFiles(const Plan& plan, const QString& staging) const {
    const QString root = paths_.root();
    const QString databaseName = DatabaseSchema::fileName();
    const QString live = root + QLatin1Char('/') + databaseName;
    ScratchFolder rollback(paths_, QStringLiteral("tobrin_rollback_"));
    MoveJournal journal(io_);
    try {
        // The safety copy of the database as it is, write-ahead log included; an earlier one stays.
        if (QFileInfo(live).isFile()) {
            const QString copy = rollback.path() + QStringLiteral("/safety_copy.sqlite");
            const std::shared_ptr<DatabaseConnection> connection = DatabaseConnection::open(live);
            connection->copyTo(copy);
            connection->close();
            const QString safety = root + QLatin1Char('/') + safetyCopyName();
            if (QFileInfo::exists(safety)) {
                const QString stamp =
                    clock_.now().toQDateTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
                QString earlier = safety + QLatin1Char('.') + stamp;
                for (int n = 2; QFileInfo::exists(earlier); ++n) {
                    earlier = safety + QLatin1Char('.') + stamp + QLatin1Char('_') + QString::number(n);
                }
                journal.move(safety, earlier);
            }
            journal.move(copy, safety);
        }
        // Out of the way: the database's side files, every file the archive replaces, the database.
        for (const QString& suffix : kSideSuffixes) {
            if (QFileInfo::exists(live + suffix)) {
                journal.move(live + suffix,
                             rollback.path() + QStringLiteral("/side/") + databaseName + suffix);
            }
        }
        for (const QString& name : plan.files) {
            const QString current = root + QLatin1Char('/') + name;
            if (name != databaseName && QFileInfo::exists(current)) {
                journal.move(current, rollback.path() + QStringLiteral("/files/") + name);
            }
        }
        if (QFileInfo::exists(live)) {
            journal.move(live, rollback.path() + QLatin1Char('/') + databaseName);
        }
        // In: the unpacked files, then the database under a temporary name and then its own.
        for (const QString& name : plan.files) {
            if (name != databaseName) {
                journal.move(staging + QLatin1Char('/') + name, root + QLatin1Char('/') + name);
            }
        }
        const QString incoming = live + QStringLiteral(".restoring");
        journal.move(staging + QLatin1Char('/') + databaseName, incoming);
        journal.move(incoming, live);
    } catch (...) {
        journal.rollBack();
        throw;
    }
}

void RestoreService::pruneEarlierCopies() const {
    const QString prefix = safetyCopyName() + QLatin1Char('.');
    QStringList earlier =
        QDir(paths_.root()).entryList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden, QDir::Name);
    while (earlier.size() > kKeptEarlierCopies) {
        paths_.removeFile(paths_.root() + QLatin1Char('/') + earlier.takeFirst());
    }
}

}  // namespace tobrin
