/*
 * Copies a SQLite database and its companion files before a schema upgrade, and later swaps that
 * copy back in. Both directions first copy to temporary names, where a failure costs nothing, and
 * then rename the files to their final names. The helpers at the top throw StateError, which sends
 * either operation into its catch block. There the lists filled along the way say what has to be
 * undone, so the moment an entry is added to a list matters as much as the step it records.
 */
#include "core/database/pre_migration_backup.h"

#include <QFile>
#include <QFileInfo>

#include <utility>
#include <vector>

#include "core/app_error.h"
#include "core/database/database_schema.h"

namespace tobrin {

namespace {

bool exists(const QString& path) { return QFileInfo::exists(path); }

void removeIfExists(const QString& path) {
    if (exists(path) && !QFile::remove(path)) {
        throw StateError(QStringLiteral("Could not delete %1").arg(path));
    }
}

// QFile::copy does not overwrite, so an existing target is deleted first. If the copy then fails,
// the old target is already gone, which is why callers pass a temporary name here.
void copyFile(const QString& from, const QString& to) {
    removeIfExists(to);
    QFile source(from);
    if (!source.copy(to)) {
        throw StateError(QStringLiteral("Could not copy %1: %2").arg(from, source.errorString()));
    }
}

// QFile::rename refuses a name that is taken, so the target is deleted first; a failure after that
// leaves nothing under the target name.
void renameFile(const QString& from, const QString& to) {
    removeIfExists(to);
    if (!QFile::rename(from, to)) {
        throw StateError(QStringLiteral("Could not rename %1").arg(from));
    }
}

// Meant for the catch blocks: a failed delete is ignored, because a throw from there would leave
// the function.
void removeQuietly(const QString& path) {
    if (exists(path)) {
        QFile::remove(path);
    }
}

}  // namespace

const QStringList& PreMigrationBackup::suffixes() {
    static const QStringList list = {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")};
    return list;
}

QString PreMigrationBackup::backupPath(const QString& databasePath) {
    return databasePath + QStringLiteral(".pre_migration");
}

QString PreMigrationBackup::asidePath(const QString& databasePath) {
    return databasePath + QStringLiteral(".before_restore");
}

std::optional<quint32> PreMigrationBackup::onDiskUserVersion(const QString& databasePath) {
    const QFileInfo info(databasePath);
    if (!info.exists()) {
        return std::nullopt;
    }
    QFile file(databasePath);
    if (info.isDir() || !file.open(QIODevice::ReadOnly)) {
        throw StateError(QStringLiteral("Could not read the database file %1").arg(databasePath));
    }
    // An empty or cut-short file counts as version 0, so backupBeforeMigration takes no copy of
    // it.
    if (file.size() < 64 || !file.seek(60)) {
        return 0;
    }
    const QByteArray bytes = file.read(4);
    if (bytes.size() < 4) {
        return 0;
    }
    // The cast through unsigned char stops a byte of 0x80 or more from being sign-extended where
    // char is signed. The bytes 00 00 00 1D give version 29.
    const auto byte = [&](int i) { return static_cast<quint32>(static_cast<unsigned char>(bytes[i])); };
    return (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
}

void PreMigrationBackup::backupBeforeMigration(const QString& databasePath) {
    const QString target = backupPath(databasePath);
    std::vector<std::pair<QString, QString>> staged;  // temporary copy -> final name
    // Tells the catch block whether the earlier copy may already be partly replaced.
    bool renaming = false;
    try {
        const std::optional<quint32> version = onDiskUserVersion(databasePath);
        if (!version || *version == 0 || *version >= static_cast<quint32>(DatabaseSchema::kVersion)) {
            return;
        }
        // A rollback journal left by an interrupted write means the file itself may hold half of that
        // write until SQLite rolls it back; a copy of it would not be the genuine old database, so the
        // earlier copy is kept instead.
        if (QFileInfo(databasePath + QStringLiteral("-journal")).size() > 0) {
            return;
        }
        for (const QString& suffix : suffixes()) {
            const QString source = databasePath + suffix;
            if (exists(source)) {
                const QString temporary = target + suffix + QStringLiteral(".partial");
                // Listed before the copy starts, so that a half-written temporary file is removed
                // too.
                staged.emplace_back(temporary, target + suffix);
                copyFile(source, temporary);
            }
        }
        renaming = true;
        for (const QString& suffix : suffixes()) {
            bool copied = false;
            for (const auto& [temporary, destination] : staged) {
                if (destination == target + suffix) {
                    renameFile(temporary, destination);
                    copied = true;
                }
            }
            // The new set has no such companion, so the one of the earlier copy must go: an old
            // -wal beside the new main file would belong to another database state.
            if (!copied) {
                removeIfExists(target + suffix);
            }
        }
    } catch (...) {
        for (const auto& entry : staged) {
            removeQuietly(entry.first);
        }
        if (renaming) {
            for (const QString& suffix : suffixes()) {
                removeQuietly(target + suffix);
            }
        }
    }
}

bool PreMigrationBackup::hasBackup(const QString& databasePath) {
    try {
        // A folder under the backup name does not count, and the companions are not looked at.
        return !databasePath.isEmpty() && QFileInfo(backupPath(databasePath)).isFile();
    } catch (...) {
        return false;
    }
}

bool PreMigrationBackup::restore(const QString& databasePath, const QDateTime& now) {
    const QString source = backupPath(databasePath);
    const QString aside = asidePath(databasePath);
    std::vector<std::pair<QString, QString>> staged;  // temporary copy -> live name
    QStringList movedAside;                            // suffixes whose live file was moved aside
    QStringList placed;                                // live names written from the copy
    std::vector<std::pair<QString, QString>> keptEarlier;  // an earlier aside file -> its suffixed name
    try {
        if (!QFileInfo(source).isFile()) {
            return false;
        }
        // 1. Copy the pre-migration set beside the live set; the live set is untouched if this fails.
        for (const QString& suffix : suffixes()) {
            if (exists(source + suffix)) {
                const QString temporary = databasePath + suffix + QStringLiteral(".restoring");
                staged.emplace_back(temporary, databasePath + suffix);
                copyFile(source + suffix, temporary);
            }
        }
        // 2. Keep the live set aside (a companion the copy lacks is thereby gone from the live set). A set
        //    aside by an earlier restore stays under a time suffix: its rows name files that must stay.
        if (exists(aside)) {
            const QString stamp = now.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
            QString earlier = aside + QLatin1Char('.') + stamp;
            // A second restore within the same second finds the stamped name taken and gets the
            // ending _2, the next one _3.
            for (int n = 2; exists(earlier); ++n) {
                earlier = aside + QLatin1Char('.') + stamp + QLatin1Char('_') + QString::number(n);
            }
            for (const QString& suffix : suffixes()) {
                if (exists(aside + suffix)) {
                    renameFile(aside + suffix, earlier + suffix);
                    keptEarlier.emplace_back(aside + suffix, earlier + suffix);
                }
            }
        }
        // Companions without a main aside file skip the block above; they are deleted here so that
        // they do not mix with the live set about to arrive.
        for (const QString& suffix : suffixes()) {
            removeIfExists(aside + suffix);
        }
        for (const QString& suffix : suffixes()) {
            if (exists(databasePath + suffix)) {
                renameFile(databasePath + suffix, aside + suffix);
                // Noted only after the rename worked, so the undo below does not delete a live
                // file that was not moved.
                movedAside.append(suffix);
            }
        }
        // 3. Put the copy in place.
        for (const auto& [temporary, live] : staged) {
            renameFile(temporary, live);
            placed.append(live);
        }
        return true;
    } catch (...) {
        for (const auto& entry : staged) {
            removeQuietly(entry.first);
        }
        // This also removes a companion that the copy had and the live set lacked, which the next
        // loop would not reach.
        for (const QString& live : placed) {
            removeQuietly(live);
        }
        for (const QString& suffix : movedAside) {
            removeQuietly(databasePath + suffix);
            QFile::rename(aside + suffix, databasePath + suffix);
        }
        for (const auto& [was, moved] : keptEarlier) {
            // If the live file could not be moved back, it still holds the aside name; the earlier
            // file then keeps its stamped name rather than taking its place.
            if (!exists(was)) {
                QFile::rename(moved, was);
            }
        }
        return false;
    }
}

}  // namespace tobrin
