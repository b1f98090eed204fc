/*
 * Writes backup archives and judges them. createBackup and createCheckBackup differ in where the
 * archive goes; both hand the target to writeArchive, which packs a database snapshot and the
 * files isIncluded accepts. validateBackup works the other way: it checks the manifest, then
 * inflates the entries to prove them whole. entryRefusal and archiveRefusal judge by the sizes an
 * archive declares, without inflating anything, and answer with a reason or an empty text. The
 * static checks need no service object, so other code can apply the same rules to an archive.
 */
#include "features/pilot/backup_service.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include "core/app_error.h"
#include "core/database/app_database.h"
#include "core/database/database_schema.h"
#include "core/json/json_report.h"
#include "core/json/json_text.h"
#include "core/storage/app_paths.h"
#include "core/storage/file_tree.h"
#include "core/sync/uuid_generator.h"
#include "core/time/clock.h"
#include "platform/zip/zip_archive.h"

namespace tobrin {

namespace {

// A file in "tmp" removed when the scope ends, whatever happened.
class TemporaryFile {
  public:
    TemporaryFile(const AppPaths& paths, const QString& name) : path_(paths.pathIn({QStringLiteral("tmp")})) {
        // `path_` is still the folder at this point; the file name is added once the folder
        // exists.
        paths.ensureDirectory(path_);
        path_ += QLatin1Char('/') + name;
    }
    ~TemporaryFile() {
        QFile::remove(path_);
        // SQLite keeps a rollback journal beside a database under this name, and an interrupted
        // copy can leave one. Removing a file that is not there merely returns false.
        QFile::remove(path_ + QStringLiteral("-journal"));
    }
    // Not copyable, because two objects with one path would each remove the file, the first while
    // the other still uses it.
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    const QString& path() const { return path_; }

  private:
    QString path_;
};

}  // namespace

BackupService::BackupService(AppDatabase& database, const AppPaths& paths, const Clock& clock,
                             const DiskIo& io)
    : database_(database), paths_(paths), clock_(clock), io_(io) {}

const QStringList& BackupService::dataFolders() {
    static const QStringList kFolders = {QStringLiteral("tobrin"),     QStringLiteral("documents"),
                                         QStringLiteral("generated"),  QStringLiteral("companies"),
                                         QStringLiteral("sync_blobs"), QStringLiteral("excel"),
                                         QStringLiteral("feedback"),   QStringLiteral("set_aside")};
    return kFolders;
}

// The whole top-level name is compared: "excel/a.xlsx" is included, "excel2/a.xlsx" is not. A bare
// "excel/" passes too, which writeArchive uses to test folders.
bool BackupService::isIncluded(const QString& relativePath) {
    const qsizetype slash = relativePath.indexOf(QLatin1Char('/'));
    if (slash < 0) {
        return relativePath == DatabaseSchema::fileName();
    }
    return dataFolders().contains(relativePath.left(slash));
}

// Not the opposite of isIncluded: a file such as "other/a.txt" is neither included nor a working
// file.
bool BackupService::isWorkingFile(const QString& relativePath) {
    const qsizetype slash = relativePath.indexOf(QLatin1Char('/'));
    if (slash < 0) {
        const QString database = DatabaseSchema::fileName();
        return relativePath != database && relativePath.startsWith(database);
    }
    static const QStringList kWorkingFolders = {QStringLiteral("backups"), QStringLiteral("diagnostics"),
                                                QStringLiteral("cache"), QStringLiteral("tmp")};
    return kWorkingFolders.contains(relativePath.left(slash));
}

ZipWriter::Method BackupService::methodFor(const QString& relativePath) {
    static const QStringList kStored = {QStringLiteral(".jpg"), QStringLiteral(".jpeg"), QStringLiteral(".png"),
                                        QStringLiteral(".pdf")};
    for (const QString& suffix : kStored) {
        if (relativePath.endsWith(suffix, Qt::CaseInsensitive)) {
            return ZipWriter::Method::Store;
        }
    }
    return ZipWriter::Method::Deflate;
}

bool BackupService::isPhotoEntry(const QString& relativePath) {
    const QStringList segments = relativePath.split(QLatin1Char('/'));
    // "tobrin/documents/7/photos/a.jpg" has five segments and passes; the folder
    // "tobrin/documents/7/photos" has four and does not. The size is tested first, so the indexes
    // below exist.
    return segments.size() > 4 && segments[0] == QLatin1String("tobrin") &&
           segments[1] == QLatin1String("documents") && segments[3] == QLatin1String("photos");
}

QString BackupService::entryRefusal(const ZipReader::EntryInfo& entry) {
    const bool database = entry.name == DatabaseSchema::fileName();
    const qint64 bound = database ? kMaxDatabaseBytes : isPhotoEntry(entry.name) ? kMaxPhotoBytes : kMaxFileBytes;
    if (entry.declaredSize > bound) {
        return QStringLiteral("the entry %1 declares %2 bytes, more than a backup holds (%3)")
            .arg(entry.name)
            .arg(entry.declaredSize)
            .arg(bound);
    }
    // With 2,000,000 bytes declared, 10,000 compressed bytes allow 1,000,000 and the entry is
    // refused, while 20,000 allow exactly 2,000,000 and it passes. The lower bound of 1 keeps an
    // entry with no compressed bytes from making the allowance zero. The database is exempt, since
    // it may shrink far more than other files.
    if (!database && entry.declaredSize > kRatioFloor &&
        entry.declaredSize > kMaxRatio * std::max<std::int64_t>(entry.compressedSize, 1)) {
        return QStringLiteral("the entry %1 inflates %2 bytes to %3, the ratio of a bomb")
            .arg(entry.name)
            .arg(entry.compressedSize)
            .arg(entry.declaredSize);
    }
    return {};
}

QString BackupService::archiveRefusal(const std::vector<ZipReader::EntryInfo>& entries, qint64 archiveBytes) {
    const QString database = DatabaseSchema::fileName();
    qint64 total = 0;
    qint64 files = 0;   // the database aside, which shrinks more than anything else a backup holds
    qint64 excess = 0;  // what the files inflate to beyond kMaxRatio times their own compressed bytes
    for (const ZipReader::EntryInfo& entry : entries) {
        // Directories and entries outside the backup's own folders do not count towards any of the
        // sums.
        if (entry.isDirectory || !isIncluded(entry.name)) {
            continue;
        }
        total += entry.declaredSize;
        if (entry.name != database) {
            files += entry.declaredSize;
            // compressed < declared / kMaxRatio keeps the product below the declared size
            const qint64 compressed = std::max<qint64>(entry.compressedSize, 0);
            if (compressed < entry.declaredSize / kMaxRatio) {
                // A file of 50,000,000 bytes carried by 100,000 may inflate to 10,000,000, so it
                // adds 40,000,000 to the excess, which alone is past kMaxExcessBytes. A file
                // within the ratio adds nothing and does not offset another's excess.
                excess += entry.declaredSize - kMaxRatio * compressed;
            }
        }
    }
    if (total > kMaxTotalBytes) {
        return QStringLiteral("the entries declare %1 bytes in all, more than a backup holds (%2)")
            .arg(total)
            .arg(kMaxTotalBytes);
    }
    if (files > kRatioFloor && files > kMaxRatio * std::max<qint64>(archiveBytes, 1)) {
        return QStringLiteral("the files of an archive of %1 bytes inflate to %2, the ratio of a bomb")
            .arg(archiveBytes)
            .arg(files);
    }
    // The check against the archive's size can be met by a large database or many photos that make
    // the archive big. The excess is measured file by file, so such bulk does not hide files that
    // inflate too far.
    if (excess > kMaxExcessBytes) {
        return QStringLiteral(
                   "the files inflate to %1 bytes more than %2 times what carries them, the ratio "
                   "of a bomb")
            .arg(excess)
            .arg(kMaxRatio);
    }
    return {};
}

BackupResult BackupService::createBackup() {
    const LocalDateTime now = clock_.now();
    const QString folder = paths_.pathIn({QString::fromLatin1(kFolder)});
    paths_.ensureDirectory(folder);
    // writeArchive reads the clock again for "created_at", so that time can be slightly later than
    // the one in the name.
    return writeArchive(folder + QStringLiteral("/Tobrin_backup_") + fileTimeStamp(now) +
                        QStringLiteral(".zip"));
}

BackupResult BackupService::createCheckBackup() {
    const QString folder = paths_.pathIn({QStringLiteral("tmp")});
    paths_.ensureDirectory(folder);
    // The random part keeps checks made at the same time from sharing a file. As "tmp" is not a
    // data folder, a check archive is not packed into a backup.
    return writeArchive(folder + QStringLiteral("/tobrin_backup_check_") + randomUuidV4() +
                        QStringLiteral(".zip"));
}

BackupResult BackupService::writeArchive(const QString& target) {
    const LocalDateTime now = clock_.now();
    const QString databaseName = DatabaseSchema::fileName();
    const std::shared_ptr<DatabaseConnection> connection = database_.instance();

    // One consistent state of the database, commits of the write-ahead log included.
    TemporaryFile snapshot(paths_,
                           QStringLiteral("tobrin_snapshot_") + randomUuidV4() + QStringLiteral(".sqlite"));
    // Must finish before the writer reads the snapshot below. The snapshot is declared ahead of
    // the writer and so is destroyed after it, also when an exception ends the function.
    connection->copyTo(snapshot.path());

    Json manifest = Json::object();
    manifest["app"] = "Tobrin";
    manifest["type"] = "backup";
    manifest["version"] = "v0.010";
    manifest["created_at"] = now.toIsoString().toStdString();
    manifest["database"] = databaseName.toStdString();

    ZipWriter writer(target, io_, kDeflateLevel);
    writer.addBytes(QString::fromLatin1(kManifestName), QByteArray::fromStdString(toJsonText(manifest)));
    // The snapshot enters under the live database's name, which is the name the manifest gives and
    // hasBackupManifest looks for.
    writer.addFile(databaseName, snapshot.path(), ZipWriter::Method::Deflate);
    // The live database file is skipped, since its snapshot is already in the archive. The folder
    // test adds "/" because isIncluded takes a name without one for a top-level file: "excel"
    // would be turned down, "excel/" passes.
    walkRegularFiles(
        paths_.root(),
        [&](const QString& relative, const QFileInfo& info) {
            if (relative != databaseName && isIncluded(relative)) {
                writer.addFile(relative, info.absoluteFilePath(), methodFor(relative));
            }
        },
        [](const QString& folder) { return isIncluded(folder + QStringLiteral("/")); });
    // The archive gets its final name here, so its size can be read from `target` only afterwards.
    writer.commit();
    return BackupResult{target, QFileInfo(target).size()};
}

bool BackupService::hasBackupManifest(ZipReader& reader) {
    const QString databaseName = DatabaseSchema::fileName();
    const QString manifestName = QString::fromLatin1(kManifestName);
    if (!reader.contains(manifestName) || !reader.contains(databaseName)) {
        return false;
    }
    Json manifest;
    try {
        manifest = parseJsonText(QString::fromUtf8(reader.readAll(manifestName)));
    } catch (const FormatError&) {
        // Text that does not parse as JSON means the archive is not a backup, which is an answer
        // and not a failure.
        return false;
    }
    // The object test comes first because a manifest that is a list or a number has no members to
    // look up.
    return manifest.is_object() && jsonToQString(manifest.value("app", Json())) == QLatin1String("Tobrin") &&
           jsonToQString(manifest.value("type", Json())) == QLatin1String("backup") &&
           jsonToQString(manifest.value("database", Json())) == databaseName;
}

bool BackupService::validateBackup(const QString& path) const {
    try {
        std::vector<ZipReader::EntryInfo> entries;
        {
            // The first reader may inflate no more than a manifest needs, so a foreign archive is
            // turned down before its contents are unpacked. It is closed before the second one
            // opens the file; the entry list is kept.
            ZipReader probe(path, kManifestLimit);
            if (!hasBackupManifest(probe)) {
                return false;
            }
            entries = probe.entries();
        }
        // Every entry must inflate to the size and checksum its header gives; nothing is kept.
        std::int64_t declared = 0;
        for (const ZipReader::EntryInfo& entry : entries) {
            declared += entry.declaredSize;
        }
        // The second reader's limit is the sum of the declared sizes: entries of 300 and 700 bytes
        // give 1,000.
        ZipReader reader(path, declared);
        for (const ZipReader::EntryInfo& entry : entries) {
            if (entry.isDirectory) {
                continue;
            }
            const std::unique_ptr<ZipReader::Entry> data = reader.open(entry.name);
            // An empty block marks the end of the entry. Reading up to it matters, as a checksum
            // can be compared only once all the data has been inflated.
            while (!data->next().isEmpty()) {
            }
        }
        return true;
    } catch (...) {
        // A file that cannot be opened, a damaged entry and a failed read all give the same
        // answer, so the caller learns that the backup is unusable but not why.
        return false;
    }
}

}  // namespace tobrin
