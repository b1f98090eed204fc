#pragma once

#include <QString>
#include <QStringList>

#include <vector>

#include <QtGlobal>

#include "core/storage/disk_io.h"
#include "platform/zip/zip_archive.h"

namespace tobrin {

class AppDatabase;
class ZipReader;
class AppPaths;
class Clock;

struct BackupResult {
    QString path;          // absolute path of the archive
    qint64 sizeBytes = 0;  // its length as written
};

// Packs the local data into one ZIP archive: "manifest.json" first, then the database, then every regular
// file below the documents directory by its relative path (links not followed), less the working folders
// and the database's side files (isIncluded). The database goes in as a snapshot taken with SQLite's
// online backup into "tmp" (a few hundred pages per step, the connection free for other work between
// steps), so the archive holds one consistent state even while other threads write. Files are streamed
// into the archive (mode 0644; JPEG, PNG and PDF files stored as they are, since they do not shrink, the
// rest with Deflate), which is written under a temporary name and renamed: a failed backup leaves no
// archive and an earlier archive of the same name as it was (a killed one leaves its temporary archive
// and snapshot, which RestoreService::finishInterruptedWork removes at the next start). Blocking: run it off the
// UI thread. Failures reach the caller; a full disk reads "No space left on device" or SQLite's
// "database or disk is full".
class BackupService {
  public:
    static constexpr const char* kManifestName = "manifest.json";
    static constexpr const char* kFolder = "backups";
    static constexpr int kDeflateLevel = 1;  // photos and PDFs hardly shrink; speed wins
    static constexpr qint64 kManifestLimit = 1024 * 1024;  // what reading the manifest may inflate
    // What a backup can hold: the database, a photo and any other file up to these sizes, and no entry
    // above kRatioFloor that inflates more than kMaxRatio times its stored size (photos, PDFs and
    // spreadsheets shrink a little; only runs of one byte shrink a thousandfold).
    static constexpr qint64 kMaxDatabaseBytes = 16LL * 1024 * 1024 * 1024;
    static constexpr qint64 kMaxPhotoBytes = 256LL * 1024 * 1024;
    static constexpr qint64 kMaxFileBytes = 2LL * 1024 * 1024 * 1024;
    static constexpr qint64 kRatioFloor = 1024 * 1024;
    static constexpr qint64 kMaxRatio = 100;
    // All entries together: never more than this, and the files other than the database never more than
    // kMaxRatio times the archive's own size (small entries below kRatioFloor add up). Wherever the files
    // stand, what they inflate to beyond kMaxRatio times the compressed bytes that carry each of them
    // adds up to at most kMaxExcessBytes: one well-compressed file is no bomb, many are.
    static constexpr qint64 kMaxTotalBytes = 64LL * 1024 * 1024 * 1024;
    static constexpr qint64 kMaxExcessBytes = 16LL * 1024 * 1024;

    BackupService(AppDatabase& database, const AppPaths& paths, const Clock& clock,
                  const DiskIo& io = DiskIo::system());

    // "backups/Tobrin_backup_<yyyy-MM-dd_HH-mm>.zip", replacing an archive of the same minute.
    BackupResult createBackup();
    // The same archive written to a new temporary file under "tmp" instead of "backups", for a check that
    // a backup can be made (the caller deletes it).
    BackupResult createCheckBackup();
    // True when the file is a complete, undamaged archive (every entry inflates to its size and checksum)
    // whose manifest names this application, the type "backup" and the database, and which holds the
    // database entry. Never throws.
    bool validateBackup(const QString& path) const;

    // The first checks of validateBackup: the archive holds the database entry and a manifest naming this
    // application, the type "backup" and the database ("version" and "created_at" are not examined).
    // Throws FormatError when the archive cannot be read.
    static bool hasBackupManifest(ZipReader& reader);

    // The top-level folders this application keeps its data in ("tobrin", "documents", "generated",
    // "companies", "sync_blobs", "excel", "feedback", and "set_aside", where the unsent work of another
    // account waits to be brought back).
    static const QStringList& dataFolders();
    // Whether a file at `relativePath` ("/"-separated, below the documents directory) belongs in a backup:
    // the database file, or a file below one of dataFolders(). Nothing else is written or restored.
    static bool isIncluded(const QString& relativePath);
    // Whether the file is one of the working files a backup leaves out and a restore skips: below the
    // top-level folders "backups", "diagnostics", "cache" or "tmp", or a top-level file named like the
    // database with anything after it ("-wal", ".before_restore", ...).
    static bool isWorkingFile(const QString& relativePath);

    // Stored for files that are compressed already (".jpg", ".jpeg", ".png", ".pdf"), Deflate otherwise.
    static ZipWriter::Method methodFor(const QString& relativePath);
    // Whether the entry lies in a document's photo folder ("tobrin/documents/<id>/photos/..."), where a
    // backup holds images only.
    static bool isPhotoEntry(const QString& relativePath);
    // Why an archive entry is not what a backup writes (its size past the bound for its kind, or the
    // ratio of a bomb); empty when it may be.
    static QString entryRefusal(const ZipReader::EntryInfo& entry);
    // Why the entries a restore would unpack together are not what a backup writes (their total past
    // kMaxTotalBytes, the files inflating past kMaxRatio times the archive's size, or past kMaxRatio times
    // their own compressed bytes by more than kMaxExcessBytes in all); empty when they may.
    static QString archiveRefusal(const std::vector<ZipReader::EntryInfo>& entries, qint64 archiveBytes);

  private:
    BackupResult writeArchive(const QString& target);

    AppDatabase& database_;
    const AppPaths& paths_;
    const Clock& clock_;
    const DiskIo& io_;
};

}  // namespace tobrin
