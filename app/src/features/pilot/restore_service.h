#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "core/app_error.h"
#include "core/storage/disk_io.h"

namespace tobrin {

class AppDatabase;
class AppPaths;
class BackupService;
class Clock;
class MaintenanceGate;

// The archive is not a backup this application can restore. `reason()` says why in a line for the log
// (what() carries it too), `messageKey()` names the text the user reads for this kind of refusal.
class InvalidBackupArchive : public FormatError {
  public:
    static constexpr const char* kNotABackup = "restore_refused_not_backup";
    static constexpr const char* kDamaged = "restore_refused_damaged";
    static constexpr const char* kForeignDatabase = "restore_refused_foreign_database";
    static constexpr const char* kNewerDatabase = "restore_refused_newer_database";
    static constexpr const char* kUnexpectedEntry = "restore_refused_unexpected_entry";
    static constexpr const char* kFolderClash = "restore_refused_folder_clash";

    explicit InvalidBackupArchive(QString reason, const char* messageKey = kDamaged)
        : FormatError(QStringLiteral("Invalid Tobrin backup archive: ") + reason),
          reason_(std::move(reason)),
          messageKey_(QString::fromLatin1(messageKey)) {}
    const QString& reason() const { return reason_; }
    const QString& messageKey() const { return messageKey_; }

  private:
    QString reason_;
    QString messageKey_;
};

// The restore needs more free space than the disk holds: `neededBytes` in all, `freeBytes` free when it
// was found out (the text says both, in bytes, for the log).
class NotEnoughSpaceForRestore : public StateError {
  public:
    NotEnoughSpaceForRestore(qint64 neededBytes, qint64 freeBytes, const QString& detail = {})
        : StateError(QStringLiteral("Not enough space to restore the backup: it needs %1 bytes, %2 are free%3")
                         .arg(neededBytes)
                         .arg(freeBytes)
                         .arg(detail.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(detail))),
          neededBytes_(neededBytes),
          freeBytes_(freeBytes) {}
    qint64 neededBytes() const { return neededBytes_; }
    qint64 freeBytes() const { return freeBytes_; }

  private:
    qint64 neededBytes_;
    qint64 freeBytes_;
};

// Puts the contents of a backup archive in place of the local data, all or nothing.
//
// Before anything live changes, the archive is checked and unpacked into "tmp/tobrin_restore_<uuid>"
// (the same file system as the live files): entries with an absolute name, "..", ".", empty segments, a
// backslash or NUL, duplicate names and links are refused; so is an entry that is not what a backup
// writes (an entry outside BackupService::dataFolders(), BackupService::entryRefusal: past the size
// bounds, a bomb's ratio, a photo that is no image; BackupService::archiveRefusal: small entries that add
// up past what the archive's size or a backup allows, or that together inflate far more than their own
// compressed bytes carry, at whatever depth they stand; sizes and ratios are checked from the central
// directory before a byte is unpacked, a photo's first bytes as it is unpacked),
// an entry that would put a file where a live folder is or a folder where a live file is (or clashes so
// inside the archive), a declared total (with the copy of the live database) above the free space
// (NotEnoughSpaceForRestore), an entry that inflates past its header or
// fails its checksum. The database must be SQLite, pass integrity_check, be of schema version 1 to 30 and
// hold this application's core tables and columns. Entries a backup never holds (the database's side
// files, the top-level working folders, BackupService::isWorkingFile) are skipped.
//
// The unpacked database is marked (SyncConfigStore::kRestoredFromBackupKey): its unsent changes were made
// on versions the server may have replaced since, so its first sync merges them with the server's later
// versions before it sends anything. Then what its first open would do to it is done (AppDatabase::
// prepareFile: the schema verified and repaired, the write-ahead log), so that the open behind the gate is
// only the open; a database of an older schema version is upgraded by its first open, as at a start.
//
// Then, behind the maintenance gate: the closed live database (its write-ahead log moved into it by its
// close) becomes "tobrin_v0_001.sqlite.before_restore" (an earlier copy is kept under a time suffix; the
// three newest of those stay, and what an older one named goes to keptFilesName() before it is removed);
// when a log or journal stays beside it, a copy of both with SQLite's backup API takes that name instead.
// Every live file the archive replaces and the
// database's "-wal", "-shm" and "-journal" move into a rollback folder, and the unpacked files move in,
// the database last, under a temporary name and then its own. Every one of these steps is a rename; the
// whole list is written to a journal ("tmp/tobrin_swap_journal.json", flushed to disk) before the first
// of them. A failure at any step moves everything back, so the live files are as they were; a process
// that dies part-way leaves the journal, and finishInterruptedWork() at the next start either keeps the
// finished swap (its last rename was done) or moves everything back. Files the archive does not hold stay.
// The live files moved aside are removed once the gate is open again (a stop before that leaves them to
// the next start, which removes them).
//
// Blocking: run it off the UI thread (which must keep its event loop running; see MaintenanceGate).
// Failures: InvalidBackupArchive, FormatError("Backup database file is missing"), StateError for the
// file system (a full disk reads "No space left on device"; NotEnoughSpaceForRestore, "Not enough space
// ...", when the free space is known to be short, the copy of the live database included).
class RestoreService {
  public:
    static constexpr int kKeptEarlierCopies = 3;

    RestoreService(AppDatabase& database, const AppPaths& paths, const Clock& clock, BackupService& backups,
                   const MaintenanceGate& gate, const DiskIo& io = DiskIo::system());

    void restore(const QString& archivePath);

    // What a restore of the archive would do that the user must know before it starts, decided as the
    // restore decides it: whether the backup holds another account's data (the restore then signs the
    // device out, see setEndSession), and whether photos or signatures live here that the backup does not
    // hold (they leave the documents). The archive is checked as the restore checks it (the same
    // failures) and only its database is unpacked, into a scratch folder that goes afterwards. Blocking.
    struct Outlook {
        bool anotherAccount = false;
        bool filesAddedSince = false;
    };
    Outlook outlook(const QString& archivePath) const;

    // A backup of another account than the one signed in here holds that account's data: it comes in
    // signed out (the account's rows of the session leave the restored database before it moves in, and
    // `endSession` then ends the session of this device, token included), so that nothing of it is sent
    // under the account signed in here. That account's next sign-in takes the device over as any other
    // (DeviceOwner: refused while the other account's work waits, until it is set aside).
    void setEndSession(std::function<void()> endSession) { endSession_ = std::move(endSession); }
    // Whether the restored database `path` is of another account than `signedIn` (the account signed in
    // here, none when signed out); if so its session rows go. True when they went.
    static bool signOutOfAnotherAccount(const QString& path, const std::optional<QString>& signedIn);
    // The deletions the user made on this device (DeletionsMadeHere) stay this device's over a restored
    // database `path` of the same account: a backup from before one of them does not know it, and an edit
    // of the restored row that then gives way to it is told as a deletion made here, not elsewhere.
    static void keepDeletionsMadeHere(const QString& path, AppDatabase& database);

    // "tobrin_v0_001.sqlite.before_restore"
    static QString safetyCopyName();
    // The copies of the database from before a restore in the documents directory `root`, absolute: the
    // newest ("tobrin_v0_001.sqlite.before_restore") when it is there, then the earlier ones kept under a
    // time suffix, oldest first (SQLite's side files of a copy are not copies). Links are listed too:
    // whoever reads the copies must treat them as unreadable.
    static QStringList safetyCopies(const QString& root);
    // "tobrin_v0_001.sqlite.before_restore_files.json": what the earlier copies that made room for newer
    // ones named, {"paths": [stored paths], "hashes": [content hashes]}, so that the files a restore
    // left out stay on the device (a working file: never backed up, skipped in an archive).
    static QString keptFilesName();

    // What every copy from before a restore names, and what pruned copies named: the files that must
    // stay on the device. `readable` is false when a copy or the list exists but cannot be read whole
    // (then nobody may decide a document file is unused).
    struct KeptFiles {
        bool readable = true;
        QSet<QString> paths;   // absolute, normalised
        QSet<QString> hashes;  // content hashes of file rows
    };
    static KeptFiles keptFiles(const AppPaths& paths);
    // "tmp/tobrin_swap_journal.json" below the documents directory.
    static QString journalPath(const AppPaths& paths);

    // What start-up runs before the database opens: a restore whose process died mid-swap is finished
    // or undone by its journal (the journal then goes), and the leftovers of interrupted work go:
    // "tmp/tobrin_restore_*", "tmp/tobrin_rollback_*", a backup's snapshot "tmp/tobrin_snapshot_*" and
    // check archives "tmp/tobrin_backup_check_*", and unfinished archives ".*.part" in "backups".
    // Returns true when a journal was found and handled. Throws StateError when the journal cannot be
    // read or a move back fails: then nothing is removed and the journal stays for the next try (the
    // caller must not open the database over a half-swapped folder).
    static bool finishInterruptedWork(const AppPaths& paths, const DiskIo& io = DiskIo::system());

  private:
    // The account signed in here (its e-mail, lower-cased), none when signed out.
    static std::optional<QString> signedInAccount(AppDatabase& database);
    struct Plan;
    Plan inspect(const QString& archivePath) const;
    void extract(const QString& archivePath, const Plan& plan, const QString& staging) const;
    void verifyDatabase(const QString& path) const;
    // Marks the unpacked database so that its first sync merges its unsent changes with the server's
    // later versions before it sends them (SyncConfigStore::kRestoredFromBackupKey).
    void markForMergingSync(const QString& path) const;
    // `rollbackFolder`: where the live files move aside. True when the live database file itself became
    // the safety copy.
    bool replaceLiveFiles(const Plan& plan, const QString& staging, const QString& rollbackFolder) const;
    // The safety copy moved over from the live database made a file of its own: its header still says
    // write-ahead log, which a reader without write access cannot open without leaving side files.
    void detachSafetyCopy() const;
    // Runs `copy` (a copy of the live database to `target`); a full disk reads NotEnoughSpaceForRestore.
    void copyLiveDatabase(const std::function<void()>& copy, const QString& target) const;
    void pruneEarlierCopies() const;
    qint64 liveDatabaseBytes() const;

    AppDatabase& database_;
    const AppPaths& paths_;
    const Clock& clock_;
    BackupService& backups_;
    const MaintenanceGate& gate_;
    const DiskIo& io_;
    std::function<void()> endSession_;
};

}  // namespace tobrin
