#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace tobrin {

// The copy of the database file set taken before a migration, and putting it back. For the database
// path P the live set is P, P-wal, P-shm; the copy is P.pre_migration, P.pre_migration-wal,
// P.pre_migration-shm; a restore keeps the live set it replaces as P.before_restore(-wal, -shm).
// Copies are written under temporary names and renamed into place only when every file of the set was
// copied, so a failure never leaves a mixed set. These are file operations only: the caller makes sure
// no connection holds the file (AppDatabase does).
class PreMigrationBackup {
public:
    // "", "-wal", "-shm": the database and its companions, always in this order.
    static const QStringList& suffixes();
    static QString backupPath(const QString& databasePath);  // P.pre_migration
    static QString asidePath(const QString& databasePath);   // P.before_restore

    // SQLite's user_version from bytes 60..63 of the file header (unsigned, big-endian), without opening
    // the database: none when no file exists, 0 when the file is shorter than 64 bytes. Throws StateError
    // when the file cannot be read (for example a folder in its place).
    static std::optional<quint32> onDiskUserVersion(const QString& databasePath);

    // Copies the live set over the pre-migration set when the file's version is above 0 and below 30 and
    // no rollback journal of an interrupted write lies beside it.
    // Never throws; on failure the earlier pre-migration set stays as it was (or, if the failure came
    // while renaming, no pre-migration set is left rather than a mixed one).
    static void backupBeforeMigration(const QString& databasePath);

    static bool hasBackup(const QString& databasePath);

    // Puts the pre-migration set in place of the live set, keeping the live set aside; a set aside earlier
    // (P.before_restore, also a backup restore's copy) stays as P.before_restore.<`now` as
    // yyyy-MM-dd_HH-mm-ss>. False when there is no copy or anything fails (the live set is then back as it
    // was when that is possible). Never throws.
    static bool restore(const QString& databasePath, const QDateTime& now);
};

}  // namespace tobrin
