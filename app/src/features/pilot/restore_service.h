#pragma once

#include <QString>
#include <QStringList>

#include "core/app_error.h"
#include "core/storage/disk_io.h"

namespace tobrin {

class AppDatabase;
class AppPaths;
class BackupService;
class Clock;
class MaintenanceGate;

// The archive is not a backup this application can restore; `reason()` says why (for the log).
class InvalidBackupArchive : public FormatError {
  public:
    explicit InvalidBackupArchive(QString reason)
        : FormatError("Invalid Tobrin backup archive"), reason_(std::move(reason)) {}
    const QString& reason() const { return reason_; }

  private:
    QString reason_;
};

// Puts the contents of a backup archive in place of the local data, all or nothing.
//
// Before anything live changes, the archive is checked and unpacked into "tmp/tobrin_restore_<uuid>"
// (the same file system as the live files): entries with an absolute name, "..", ".", empty segments, a
// backslash or NUL, duplicate names and links are refused, a declared total above the free space is
// refused, an entry that inflates past its header or fails its checksum is refused, and the database
// must be SQLite, pass integrity_check and be of schema version 30 or older. Entries a backup never holds
// (the database's side files, the top-level working folders) are skipped.
//
// Then, behind the maintenance gate: the live database is copied with SQLite's backup API (what its
// write-ahead log holds included) to "tobrin_v0_001.sqlite.before_restore" (an earlier copy is kept under
// a time suffix; the three newest of those stay), every live file the archive replaces and the
// database's "-wal", "-shm" and "-journal" move into a rollback folder, and the unpacked files move in,
// the database last, under a temporary name and then its own. A failure at any of these steps moves
// everything back, so the live files are as they were. Files the archive does not hold stay.
//
// Blocking: run it off the UI thread (which must keep its event loop running; see MaintenanceGate).
// Failures: InvalidBackupArchive, FormatError("Backup database file is missing"), StateError for the
// file system (a full disk reads "No space left on device" or "Not enough space ...").
class RestoreService {
  public:
    static constexpr int kKeptEarlierCopies = 3;

    RestoreService(AppDatabase& database, const AppPaths& paths, const Clock& clock, BackupService& backups,
                   const MaintenanceGate& gate, const DiskIo& io = DiskIo::system());

    void restore(const QString& archivePath);

    // "tobrin_v0_001.sqlite.before_restore"
    static QString safetyCopyName();

  private:
    struct Plan;
    Plan inspect(const QString& archivePath) const;
    void extract(const QString& archivePath, const Plan& plan, const QString& staging) const;
    void verifyDatabase(const QString& path) const;
    void replaceLiveFiles(const Plan& plan, const QString& staging) const;
    void pruneEarlierCopies() const;

    AppDatabase& database_;
    const AppPaths& paths_;
    const Clock& clock_;
    BackupService& backups_;
    const MaintenanceGate& gate_;
    const DiskIo& io_;
};

}  // namespace tobrin
