#include "features/pilot/restore_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QtDebug>

#include <fcntl.h>
#include <unistd.h>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "core/database/app_database.h"
#include "core/database/database_connection.h"
#include "core/database/database_error.h"
#include "core/database/database_schema.h"
#include "core/json/json_text.h"
#include "core/storage/app_paths.h"
#include "core/storage/content_hash.h"
#include "core/storage/file_tree.h"
#include "core/sync/deletions_made_here.h"
#include "core/sync/uuid_generator.h"
#include "core/time/clock.h"
#include "features/pilot/backup_service.h"
#include "features/pilot/maintenance_gate.h"
#include "features/sync/data/sync_config_store.h"
#include "platform/zip/zip_archive.h"

namespace tobrin {

namespace {

const QStringList kSideSuffixes = {QStringLiteral("-wal"), QStringLiteral("-shm"),
                                   QStringLiteral("-journal")};

// Runs `work` in one transaction on a connection of its own to the database file `path`, then closes it
// (also when `work` throws); the file's side files go.
template <typename Work>
void inDatabaseFile(const QString& path, Work&& work) {
    const std::shared_ptr<DatabaseConnection> connection = DatabaseConnection::open(path);
    try {
        connection->transaction([&](Transaction& transaction) { work(transaction); });
    } catch (...) {
        connection->close();
        throw;
    }
    connection->close();
    for (const QString& suffix : kSideSuffixes) {
        QFile::remove(path + suffix);
    }
}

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

// A folder below "tmp" removed with everything in it when the scope ends, unless a swap's journal is
// left (a failed undo): its files are then what the next start needs to settle the swap.
class ScratchFolder {
  public:
    ScratchFolder(const AppPaths& paths, const QString& prefix)
        : paths_(paths), path_(paths.pathIn({QStringLiteral("tmp"), prefix + randomUuidV4()})) {
        paths_.ensureDirectory(path_);
    }
    ~ScratchFolder() {
        if (QFileInfo::exists(RestoreService::journalPath(paths_))) {
            qWarning().noquote() << "A restore left its journal; kept for the next start:" << path_;
            return;
        }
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

// fsync(2) of a folder, so that renames inside it reach the disk; false with errno set.
bool syncFolder(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

bool exists(const QString& path) {
    return QFileInfo(path).exists() || QFileInfo(path).isSymLink();
}

// The renames of one swap, all planned before the first: written to the journal file before anything
// moves, so that a later start can tell what moved. Moves run in order, so the done ones are a prefix of
// the list. Whether move i is done, once move i-1 is, shows on a path only that move touches (its
// witness): its target when the target is a fresh name (a rollback folder, a time-suffixed copy), its
// source when the source is a name nothing else ever writes again (an unpacked file, the database's
// temporary name). A live path is useless as a witness: it is emptied by one move and filled by a later
// one. Undoing moves the done prefix back, last first. Paths are kept relative to the documents directory.
class SwapJournal {
  public:
    enum class Witness { TargetExists, SourceGone };

    SwapJournal(const AppPaths& paths, const DiskIo& io) : paths_(paths), io_(io) {}

    void plan(const QString& from, const QString& to, Witness witness) {
        moves_.push_back({relative(from), relative(to), witness});
        // The folders the move will create, outermost first.
        QStringList missing;
        for (QString folder = QFileInfo(to).absolutePath(); !QFileInfo(folder).isDir() && folder != paths_.root();
             folder = QFileInfo(folder).absolutePath()) {
            if (!folders_.contains(relative(folder))) {
                missing.prepend(relative(folder));
            }
        }
        folders_.append(missing);
    }

    // Writes the journal under a temporary name, flushed, and renames it into place.
    void write() const {
        Json moves = Json::array();
        for (const Move& move : moves_) {
            moves.push_back(Json::array({move.from.toStdString(), move.to.toStdString(),
                                         move.witness == Witness::TargetExists ? "target" : "source"}));
        }
        Json folders = Json::array();
        for (const QString& folder : folders_) {
            folders.push_back(folder.toStdString());
        }
        Json journal = Json::object();
        journal["moves"] = moves;
        journal["folders"] = folders;
        const QByteArray text = QByteArray::fromStdString(toJsonText(journal));
        const QString target = RestoreService::journalPath(paths_);
        const QString temporary = target + QStringLiteral(".new");
        paths_.ensureDirectory(QFileInfo(target).absolutePath());
        const int fd = ::open(QFile::encodeName(temporary).constData(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            throw StateError(DiskIo::lastErrorText(QStringLiteral("Cannot write the restore journal")));
        }
        const bool written = io_.writeAll(fd, text.constData(), text.size()) && ::fsync(fd) == 0;
        const int reason = errno;
        ::close(fd);
        if (!written) {
            QFile::remove(temporary);
            errno = reason;
            throw StateError(DiskIo::lastErrorText(QStringLiteral("Cannot write the restore journal")));
        }
        if (!io_.rename(temporary, target) || !syncFolder(QFileInfo(target).absolutePath())) {
            const QString error = DiskIo::lastErrorText(QStringLiteral("Cannot write the restore journal"));
            QFile::remove(temporary);
            QFile::remove(target);
            throw StateError(error);
        }
    }

    static SwapJournal read(const AppPaths& paths, const DiskIo& io) {
        SwapJournal journal(paths, io);
        QFile file(RestoreService::journalPath(paths));
        if (!file.open(QIODevice::ReadOnly)) {
            throw StateError(damagedText(paths, QStringLiteral("it cannot be read: ") + file.errorString()));
        }
        try {
            const Json root = parseJsonText(QString::fromUtf8(file.readAll()));
            for (const Json& move : root.at("moves")) {
                journal.moves_.push_back({checked(move.at(0)), checked(move.at(1)),
                                          jsonToQString(move.at(2)) == QLatin1String("target")
                                              ? Witness::TargetExists
                                              : Witness::SourceGone});
            }
            for (const Json& folder : root.at("folders")) {
                journal.folders_.append(checked(folder));
            }
        } catch (const std::exception& error) {
            throw StateError(damagedText(paths, errorText(error)));
        }
        return journal;
    }

    // What a person reads when the journal of an interrupted restore cannot be used: the file, the
    // folders the restore worked in, that nothing was touched, and what to do.
    static QString damagedText(const AppPaths& paths, const QString& detail) {
        const QString journal = RestoreService::journalPath(paths);
        const QString tmp = QFileInfo(journal).absolutePath();
        QStringList folders;
        for (const QString& name :
             QDir(tmp).entryList({QStringLiteral("tobrin_restore_*"), QStringLiteral("tobrin_rollback_*")},
                                 QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name)) {
            folders.append(tmp + QLatin1Char('/') + name);
        }
        return QStringLiteral(
                   "The restore journal %1 is damaged (%2), so an interrupted restore can be neither finished "
                   "nor undone. Nothing in the documents folder %3 was changed at this start. %4"
                   "To start with the files as they are now, move the journal%5 out of the documents folder "
                   "(to your home folder, for example) and start again. Then, if data is missing, choose "
                   "\"Restore from backup\" with a backup of your own.")
            .arg(journal, detail, paths.root(),
                 folders.isEmpty()
                     ? QString()
                     : QStringLiteral("The files the restore moved are in %1. ").arg(folders.join(QStringLiteral(", "))),
                 folders.isEmpty() ? QString() : QStringLiteral(" and those folders"));
    }

    // Carries out the planned moves in order; throws at the first that fails.
    void run() const {
        for (const Move& move : moves_) {
            const QString target = absolute(move.to);
            QDir().mkpath(QFileInfo(target).absolutePath());
            if (!io_.rename(absolute(move.from), target)) {
                throw StateError(DiskIo::lastErrorText(
                    QStringLiteral("Cannot move %1 to %2").arg(absolute(move.from), target)));
            }
        }
    }

    // How many moves are done (they are the first ones).
    std::size_t doneCount() const {
        std::size_t done = 0;
        while (done < moves_.size() && isDone(moves_[done])) {
            ++done;
        }
        return done;
    }

    // True when every planned move is done: the swap went through.
    bool finished() const { return doneCount() == moves_.size(); }

    // Moves back every done move, last first, and removes the folders the moves created (when empty).
    // Throws StateError when a move back fails; what could be moved back is.
    void undo() const {
        QString failure;
        for (std::size_t i = doneCount(); i-- > 0;) {
            const Move& move = moves_[i];
            const QString from = absolute(move.from);
            const QString to = absolute(move.to);
            QDir().mkpath(QFileInfo(from).absolutePath());
            if (!io_.rename(to, from) && !DiskIo::system().rename(to, from)) {
                failure = DiskIo::lastErrorText(
                    QStringLiteral("A restore could not move %1 back to %2").arg(to, from));
                qWarning().noquote() << failure;
            }
        }
        for (auto folder = folders_.rbegin(); folder != folders_.rend(); ++folder) {
            QDir().rmdir(absolute(*folder));
        }
        if (!failure.isEmpty()) {
            throw StateError(failure);
        }
    }

    // The swap is over (done or undone): the journal is retired in one rename, after the moves reached
    // the disk, and then deleted. Throws StateError when it cannot be retired.
    void remove() const {
        syncFolder(paths_.root());
        const QString path = RestoreService::journalPath(paths_);
        const QString retired = path + QStringLiteral(".done");
        if (!io_.rename(path, retired) && !DiskIo::system().rename(path, retired)) {
            throw StateError(DiskIo::lastErrorText(QStringLiteral("Cannot retire the restore journal")));
        }
        syncFolder(QFileInfo(path).absolutePath());
        QFile::remove(retired);
    }

  private:
    static QString checked(const Json& value) {
        const QString path = jsonToQString(value);
        if (!unsafeNameReason(path).isEmpty()) {
            throw StateError(QStringLiteral("The restore journal names an unsafe path: %1").arg(path));
        }
        return path;
    }

    struct Move {
        QString from;
        QString to;
        Witness witness;
    };

    bool isDone(const Move& move) const {
        return move.witness == Witness::TargetExists ? exists(absolute(move.to)) : !exists(absolute(move.from));
    }

    QString relative(const QString& path) const { return QDir(paths_.root()).relativeFilePath(path); }
    QString absolute(const QString& relative) const { return paths_.root() + QLatin1Char('/') + relative; }

    const AppPaths& paths_;
    const DiskIo& io_;
    std::vector<Move> moves_;
    QStringList folders_;
};

// The leading bytes of the image formats a photo is stored in.
bool looksLikeImage(const QByteArray& head) {
    static const QByteArray kPrefixes[] = {
        QByteArray("\xFF\xD8\xFF", 3),        // JPEG
        QByteArray("\x89PNG\r\n\x1A\n", 8),   // PNG
        QByteArray("GIF8"),                   // GIF
        QByteArray("BM"),                     // BMP
        QByteArray("II*\0", 4),               // TIFF
        QByteArray("MM\0*", 4),               // TIFF
    };
    for (const QByteArray& prefix : kPrefixes) {
        if (head.startsWith(prefix)) {
            return true;
        }
    }
    if (head.size() >= 12 && head.startsWith("RIFF") && head.mid(8, 4) == "WEBP") {
        return true;
    }
    return head.size() >= 12 && head.mid(4, 4) == "ftyp";  // HEIF and its kin
}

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

namespace {

// The names of the earlier copies in `root`, oldest first (the time suffix sorts by time).
QStringList earlierCopyNames(const QString& root) {
    const QString prefix = RestoreService::safetyCopyName() + QLatin1Char('.');
    QStringList names;
    for (const QString& name : QDir(root).entryList({prefix + QLatin1Char('*')},
                                                    QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
        if (std::none_of(kSideSuffixes.begin(), kSideSuffixes.end(),
                         [&name](const QString& suffix) { return name.endsWith(suffix); })) {
            names.append(name);
        }
    }
    return names;
}

}  // namespace

QStringList RestoreService::safetyCopies(const QString& root) {
    QStringList copies;
    if (root.isEmpty()) {
        return copies;
    }
    const QString newest = root + QLatin1Char('/') + safetyCopyName();
    if (exists(newest)) {
        copies.append(newest);
    }
    for (const QString& name : earlierCopyNames(root)) {
        copies.append(root + QLatin1Char('/') + name);
    }
    return copies;
}

QString RestoreService::journalPath(const AppPaths& paths) {
    return paths.pathIn({QStringLiteral("tmp"), QStringLiteral("tobrin_swap_journal.json")});
}

void RestoreService::restore(const QString& archivePath) {
    const Plan plan = inspect(archivePath);
    bool signedOut = false;
    bool movedOver = false;  // the live database became the safety copy
    {
        ScratchFolder staging(paths_, QStringLiteral("tobrin_restore_"));
        extract(archivePath, plan, staging.path());
        verifyDatabase(staging.path() + QLatin1Char('/') + DatabaseSchema::fileName());
        markForMergingSync(staging.path() + QLatin1Char('/') + DatabaseSchema::fileName());
        signedOut = signOutOfAnotherAccount(staging.path() + QLatin1Char('/') + DatabaseSchema::fileName(),
                                            signedInAccount(database_));
        if (!signedOut) {
            keepDeletionsMadeHere(staging.path() + QLatin1Char('/') + DatabaseSchema::fileName(), database_);
        }
        // What the first open would do to the file (its schema verified, the write-ahead log) is done
        // here, so that behind the gate it only needs to be opened.
        const bool prepared = database_.prepareFile(staging.path() + QLatin1Char('/') + DatabaseSchema::fileName());
        // The live files moved aside; removed once the hold is dropped (a stop before that leaves them to
        // the next start, which removes them).
        ScratchFolder rollback(paths_, QStringLiteral("tobrin_rollback_"));
        const std::unique_ptr<MaintenanceGate::Hold> hold = gate_.enter();
        movedOver = replaceLiveFiles(plan, staging.path(), rollback.path());
        // Its first open, which the window waits for, is only the open.
        if (prepared) {
            hold->filePrepared();
        }
    }
    if (movedOver) {
        detachSafetyCopy();
    }
    if (signedOut && endSession_) {
        endSession_();
    }
    pruneEarlierCopies();
}

void RestoreService::detachSafetyCopy() const {
    const QString safety = paths_.root() + QLatin1Char('/') + safetyCopyName();
    const QFileInfo info(safety);
    if (info.isSymLink() || !info.isFile()) {
        return;
    }
    // The switch to a rollback journal copies nothing: the log went into the file before it moved.
    sqlite3* handle = nullptr;
    const bool detached = sqlite3_open_v2(QFile::encodeName(safety).constData(), &handle,
                                          SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr) == SQLITE_OK &&
                          sqlite3_exec(handle, "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!detached) {
        qWarning().noquote() << "The copy from before the restore keeps its write-ahead log mode:" << safety
                             << QString::fromUtf8(sqlite3_errmsg(handle));
    }
    sqlite3_close_v2(handle);
}

RestoreService::Plan RestoreService::inspect(const QString& archivePath) const {
    std::vector<ZipReader::EntryInfo> entries;
    try {
        ZipReader reader(archivePath, BackupService::kManifestLimit);
        if (!BackupService::hasBackupManifest(reader)) {
            throw InvalidBackupArchive(QStringLiteral("the manifest or the database entry is missing or wrong"),
                                       InvalidBackupArchive::kNotABackup);
        }
        entries = reader.entries();
    } catch (const InvalidBackupArchive&) {
        throw;
    } catch (const std::exception& error) {
        throw InvalidBackupArchive(QStringLiteral("the file cannot be read as a ZIP archive: ") + errorText(error),
                                   InvalidBackupArchive::kNotABackup);
    }
    Plan plan;
    QSet<QString> seen;
    QSet<QString> files;
    const QString root = paths_.root();
    for (const ZipReader::EntryInfo& entry : entries) {
        if (entry.isSymlink) {
            throw InvalidBackupArchive(QStringLiteral("the entry %1 is a link").arg(entry.name),
                                       InvalidBackupArchive::kUnexpectedEntry);
        }
        const QString name = entry.isDirectory ? entry.name.chopped(1) : entry.name;
        if (const QString reason = unsafeNameReason(name); !reason.isEmpty()) {
            throw InvalidBackupArchive(reason, InvalidBackupArchive::kUnexpectedEntry);
        }
        if (seen.contains(name)) {
            throw InvalidBackupArchive(QStringLiteral("the entry %1 appears twice").arg(name),
                                       InvalidBackupArchive::kUnexpectedEntry);
        }
        seen.insert(name);
        if (entry.isDirectory || name == QLatin1String(BackupService::kManifestName) ||
            BackupService::isWorkingFile(name)) {
            continue;
        }
        if (!BackupService::isIncluded(name)) {
            throw InvalidBackupArchive(
                QStringLiteral("the entry %1 lies outside the folders a backup writes (%2)")
                    .arg(name, BackupService::dataFolders().join(QStringLiteral(", "))),
                InvalidBackupArchive::kUnexpectedEntry);
        }
        if (const QString reason = BackupService::entryRefusal(entry); !reason.isEmpty()) {
            throw InvalidBackupArchive(reason, InvalidBackupArchive::kUnexpectedEntry);
        }
        // The live file it replaces must lie inside the documents directory, no link on the way; it may
        // not take the place of a live folder, nor need a folder where a live file is.
        const QString live = paths_.requireInsideRoot(root + QLatin1Char('/') + name);
        if (QFileInfo(live).isDir()) {
            throw InvalidBackupArchive(
                QStringLiteral("the file %1 would replace a folder of the same name").arg(name),
                InvalidBackupArchive::kFolderClash);
        }
        const QStringList segments = name.split(QLatin1Char('/'));
        for (qsizetype depth = 1; depth < segments.size(); ++depth) {
            const QString folder = segments.mid(0, depth).join(QLatin1Char('/'));
            const QFileInfo info(root + QLatin1Char('/') + folder);
            if (info.exists() && !info.isDir()) {
                throw InvalidBackupArchive(
                    QStringLiteral("the file %1 needs a folder where the file %2 is").arg(name, folder),
                    InvalidBackupArchive::kFolderClash);
            }
        }
        files.insert(name);
        plan.files.append(name);
        plan.totalBytes += entry.declaredSize;
    }
    if (const QString reason = BackupService::archiveRefusal(entries, QFileInfo(archivePath).size());
        !reason.isEmpty()) {
        throw InvalidBackupArchive(reason, InvalidBackupArchive::kUnexpectedEntry);
    }
    // Inside the archive: no file may also be a folder of another entry.
    for (const QString& name : plan.files) {
        for (qsizetype slash = name.indexOf(QLatin1Char('/')); slash > 0;
             slash = name.indexOf(QLatin1Char('/'), slash + 1)) {
            if (files.contains(name.left(slash))) {
                throw InvalidBackupArchive(
                    QStringLiteral("the entry %1 is a file and a folder of %2").arg(name.left(slash), name),
                    InvalidBackupArchive::kFolderClash);
            }
        }
    }
    // The unpacked files and the copy of the live database (with what its write-ahead log holds) are on
    // the disk together before anything live moves.
    const qint64 available = io_.availableBytes(root);
    const qint64 needed = plan.totalBytes + liveDatabaseBytes();
    if (available >= 0 && needed > available) {
        throw NotEnoughSpaceForRestore(needed, available);
    }
    return plan;
}

qint64 RestoreService::liveDatabaseBytes() const {
    const QString live = paths_.root() + QLatin1Char('/') + DatabaseSchema::fileName();
    qint64 bytes = 0;
    for (const QString& suffix : {QString(), QStringLiteral("-wal")}) {
        const QFileInfo info(live + suffix);
        if (info.isFile()) {
            bytes += info.size();
        }
    }
    return bytes;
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
        const bool photo = BackupService::isPhotoEntry(name);
        try {
            std::unique_ptr<ZipReader::Entry> entry;
            try {
                entry = reader->open(name);
            } catch (const std::exception& error) {
                throw InvalidBackupArchive(errorText(error));
            }
            QByteArray head;
            for (bool first = true;; first = false) {
                QByteArray piece;
                try {
                    piece = entry->next();
                } catch (const std::exception& error) {
                    throw InvalidBackupArchive(errorText(error));
                }
                if (photo && first && !looksLikeImage(piece.left(16))) {
                    throw InvalidBackupArchive(QStringLiteral("the photo %1 is not an image").arg(name),
                                               InvalidBackupArchive::kUnexpectedEntry);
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

namespace {

// The tables and columns every version of this application's database has had; a database without
// them is another program's, whatever its user_version says.
const std::vector<std::pair<QString, QStringList>>& coreSchema() {
    static const std::vector<std::pair<QString, QStringList>> kCore = {
        {QStringLiteral("clients"), {"id", "name", "created_at", "updated_at"}},
        {QStringLiteral("equipment"), {"id", "client_id", "created_at", "updated_at"}},
        {QStringLiteral("documents"),
         {"id", "document_type", "document_number", "status", "language", "created_at", "updated_at"}},
        {QStringLiteral("defects"), {"id", "document_id", "number", "description"}},
        {QStringLiteral("inspection_stages"), {"id", "document_id", "number", "title"}},
    };
    return kCore;
}

// How much of the unpacked database its check reads through a memory map (SQLite caps it at its own limit).
constexpr qint64 kCheckMappedBytes = 1LL << 30;

// Why the database is not one of this application's; empty when it is.
QString foreignSchemaReason(DatabaseConnection& connection) {
    const qint64 version = connection.queryValue(QStringLiteral("PRAGMA user_version")).toInt64();
    if (version < 1) {
        return QStringLiteral("the database has no schema version of this application (user_version %1)")
            .arg(version);
    }
    for (const auto& [table, columns] : coreSchema()) {
        QSet<QString> present;
        for (const SqlRow& row :
             connection.query(QStringLiteral("SELECT name FROM pragma_table_info(?)"), {table})) {
            present.insert(row.text(QStringLiteral("name")));
        }
        if (present.isEmpty()) {
            return QStringLiteral("the database has no table %1").arg(table);
        }
        for (const QString& column : columns) {
            if (!present.contains(column)) {
                return QStringLiteral("the table %1 of the database has no column %2").arg(table, column);
            }
        }
    }
    return {};
}

}  // namespace

void RestoreService::verifyDatabase(const QString& path) const {
    if (!QFileInfo(path).isFile()) {
        throw FormatError("Backup database file is missing");
    }
    {
        QFile file(path);
        static const QByteArray kMagic("SQLite format 3\0", 16);
        if (!file.open(QIODevice::ReadOnly) || file.size() < 100 || file.read(16) != kMagic) {
            throw InvalidBackupArchive(QStringLiteral("the database entry is not a SQLite database"),
                                       InvalidBackupArchive::kForeignDatabase);
        }
    }
    QString problem;
    const char* key = InvalidBackupArchive::kDamaged;
    try {
        const std::shared_ptr<DatabaseConnection> connection = DatabaseConnection::open(path);
        // The check reads every page once: mapped, not a read call and a copy per page.
        connection->queryValue(QStringLiteral("PRAGMA mmap_size = %1").arg(kCheckMappedBytes));
        const std::vector<SqlRow> integrity = connection->query(QStringLiteral("PRAGMA integrity_check"));
        if (integrity.size() != 1 || integrity.front().at(0).toText() != QLatin1String("ok")) {
            problem = QStringLiteral("the database fails its integrity check");
        } else if (connection->queryValue(QStringLiteral("PRAGMA user_version")).toInt64() >
                   DatabaseSchema::kVersion) {
            problem = QStringLiteral("the database is of a newer schema version");
            key = InvalidBackupArchive::kNewerDatabase;
        } else if (const QString foreign = foreignSchemaReason(*connection); !foreign.isEmpty()) {
            problem = foreign;
            key = InvalidBackupArchive::kForeignDatabase;
        }
        connection->close();
    } catch (const std::exception& error) {
        problem = QStringLiteral("the database cannot be read: ") + errorText(error);
    }
    for (const QString& suffix : kSideSuffixes) {
        QFile::remove(path + suffix);
    }
    if (!problem.isEmpty()) {
        throw InvalidBackupArchive(problem, key);
    }
}

void RestoreService::markForMergingSync(const QString& path) const {
    // In the file before it moves in: no sync can run on the restored data without the marker. A
    // database older than the settings table gets the table as the schema has it (the upgrade that
    // would create it finds it there).
    inDatabaseFile(path, [&](Transaction& transaction) {
        transaction.execute(
            DatabaseSchema::createTableSql(DatabaseSchema::table(QStringLiteral("app_settings"))));
        transaction.execute(
            QStringLiteral("INSERT INTO app_settings (key, value, updated_at) VALUES (?, '1', ?) "
                           "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = "
                           "excluded.updated_at"),
            {QString::fromLatin1(SyncConfigStore::kRestoredFromBackupKey), clock_.now().toIsoString()});
        // The changes made from here on count under a mark of their own in the rows' knowledge: the restored
        // rows know fewer of this device's changes than it may already have sent, and counting on from them
        // would repeat counts other devices hold for other versions.
        transaction.execute(QStringLiteral(
            "DELETE FROM app_settings WHERE key IN ('change_device_mark', 'change_device_mark_place')"));
    });
}

void RestoreService::copyLiveDatabase(const std::function<void()>& copy, const QString& target) const {
    try {
        copy();
    } catch (const DatabaseError& error) {
        QFile::remove(target);
        if (error.primaryCode() == SQLITE_FULL) {
            // Said like the check before unpacking: how much the copy needs and what is free now.
            throw NotEnoughSpaceForRestore(liveDatabaseBytes(), io_.availableBytes(paths_.root()),
                                           error.message());
        }
        throw;
    }
}

bool RestoreService::replaceLiveFiles(const Plan& plan, const QString& staging,
                                      const QString& rollbackFolder) const {
    const QString root = paths_.root();
    const QString databaseName = DatabaseSchema::fileName();
    const QString live = root + QLatin1Char('/') + databaseName;
    SwapJournal journal(paths_, io_);
    // The closed database becomes the safety copy. Its last connection's close moved the write-ahead log
    // into the file and removed it, so the file holds all of it and moves over in one rename. A log or a
    // journal left beside it (a connection of another process still had the file open, a write cut off)
    // is read through a copy of what they hold together, and the file moves aside with the rest (so is a
    // link, which the copy reads through).
    bool fileIsTheCopy = false;
    if (QFileInfo(live).isFile()) {
        fileIsTheCopy = !QFileInfo(live).isSymLink() && !exists(live + QStringLiteral("-wal")) &&
                        !exists(live + QStringLiteral("-journal"));
        const QString copy = fileIsTheCopy ? live : rollbackFolder + QStringLiteral("/safety_copy.sqlite");
        if (!fileIsTheCopy) {
            const std::shared_ptr<DatabaseConnection> connection = DatabaseConnection::open(live);
            try {
                copyLiveDatabase([&] { return connection->copyTo(copy); }, copy);
            } catch (...) {
                connection->close();
                throw;
            }
            connection->close();
        }
        // An earlier safety copy stays under a time suffix.
        const QString safety = root + QLatin1Char('/') + safetyCopyName();
        if (QFileInfo::exists(safety)) {
            const QString stamp = clock_.now().toQDateTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
            QString earlier = safety + QLatin1Char('.') + stamp;
            for (int n = 2; QFileInfo::exists(earlier); ++n) {
                earlier = safety + QLatin1Char('.') + stamp + QLatin1Char('_') + QString::number(n);
            }
            journal.plan(safety, earlier, SwapJournal::Witness::TargetExists);
            // Side files of a copy that a put-back pre-migration copy set aside go with it.
            for (const QString& suffix : kSideSuffixes) {
                if (exists(safety + suffix)) {
                    journal.plan(safety + suffix, earlier + suffix, SwapJournal::Witness::TargetExists);
                }
            }
        }
        // The live path is filled again by a later move, so the live file's move shows on its target:
        // nothing else writes the safety copy's name once the earlier copy moved away.
        journal.plan(copy, safety,
                     fileIsTheCopy ? SwapJournal::Witness::TargetExists : SwapJournal::Witness::SourceGone);
    }
    // Out of the way: the database's side files, every file the archive replaces, the database.
    for (const QString& suffix : kSideSuffixes) {
        if (QFileInfo::exists(live + suffix)) {
            journal.plan(live + suffix, rollbackFolder + QStringLiteral("/side/") + databaseName + suffix,
                         SwapJournal::Witness::TargetExists);
        }
    }
    for (const QString& name : plan.files) {
        const QString current = root + QLatin1Char('/') + name;
        if (name != databaseName && QFileInfo::exists(current)) {
            journal.plan(current, rollbackFolder + QStringLiteral("/files/") + name,
                         SwapJournal::Witness::TargetExists);
        }
    }
    if (!fileIsTheCopy && QFileInfo::exists(live)) {
        journal.plan(live, rollbackFolder + QLatin1Char('/') + databaseName, SwapJournal::Witness::TargetExists);
    }
    // In: the unpacked files, then the database under a temporary name and then its own.
    for (const QString& name : plan.files) {
        if (name != databaseName) {
            journal.plan(staging + QLatin1Char('/') + name, root + QLatin1Char('/') + name,
                         SwapJournal::Witness::SourceGone);
        }
    }
    const QString incoming = live + QStringLiteral(".restoring");
    journal.plan(staging + QLatin1Char('/') + databaseName, incoming, SwapJournal::Witness::SourceGone);
    journal.plan(incoming, live, SwapJournal::Witness::SourceGone);

    journal.write();  // on disk before the first live change
    try {
        journal.run();
    } catch (...) {
        try {
            journal.undo();
        } catch (const std::exception& error) {
            // The journal stays: the next start tries again before it opens the database.
            qWarning().noquote() << "A failed restore could not be undone:" << errorText(error);
            throw;
        }
        journal.remove();
        throw;
    }
    journal.remove();
    return fileIsTheCopy;
}

bool RestoreService::finishInterruptedWork(const AppPaths& paths, const DiskIo& io) {
    if (!paths.hasRoot()) {
        return false;
    }
    const bool found = QFileInfo::exists(journalPath(paths));
    if (found) {
        const SwapJournal journal = SwapJournal::read(paths, io);
        if (journal.finished()) {
            qInfo().noquote() << "A restore that was interrupted after its last step is kept";
        } else {
            qWarning().noquote() << "A restore that was interrupted is undone";
            journal.undo();
        }
        journal.remove();
    }
    // Leftovers of interrupted work: staging and rollback folders, snapshots, unfinished archives.
    const auto removeMatching = [&paths](const QString& folder, const QStringList& patterns) {
        const QString base = paths.pathIn({folder});
        if (!QFileInfo(base).isDir()) {
            return;
        }
        for (const QFileInfo& info :
             QDir(base).entryInfoList(patterns, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            try {
                if (info.isDir() && !info.isSymLink()) {
                    paths.removeDirectory(info.absoluteFilePath());
                } else {
                    paths.removeFile(info.absoluteFilePath());
                }
            } catch (const std::exception& error) {
                qWarning().noquote() << "Cannot remove" << info.absoluteFilePath() << errorText(error);
            }
        }
    };
    removeMatching(QStringLiteral("tmp"),
                   {QStringLiteral("tobrin_restore_*"), QStringLiteral("tobrin_rollback_*"),
                    QStringLiteral("tobrin_snapshot_*"), QStringLiteral("tobrin_backup_check_*"),
                    QStringLiteral(".tobrin_backup_check_*"), QStringLiteral("tobrin_swap_journal.json.*")});
    removeMatching(QString::fromLatin1(BackupService::kFolder), {QStringLiteral(".*.part")});
    return found;
}

namespace {

// What one copy of the database names: stored file paths as its rows hold them, content hashes.
struct CopyNames {
    QStringList paths;
    QStringList hashes;
};

// The names of one copy, read-only; none when it cannot be read whole (a link, no database, a failing
// query). A copy of an older schema may lack a table or a column.
std::optional<CopyNames> readCopyNames(const QString& file) {
    const QFileInfo info(file);
    if (info.isSymLink() || !info.isFile()) {
        return std::nullopt;
    }
    static const char* const kQueries[] = {
        "SELECT content_hash, original_path, optimized_path, annotated_path FROM document_photos",
        "SELECT content_hash, signature_image_path FROM signatures",
        "SELECT content_hash, file_path FROM generated_files",
        "SELECT NULL, pdf_path FROM documents",
    };
    sqlite3* handle = nullptr;
    // Read-only: nothing is written beside the copy.
    if (sqlite3_open_v2(QFile::encodeName(file).constData(), &handle,
                        SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(handle);
        return std::nullopt;
    }
    CopyNames names;
    bool readable = true;
    for (const char* sql : kQueries) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(handle, sql, -1, &statement, nullptr) != SQLITE_OK) {
            const QString message = QString::fromUtf8(sqlite3_errmsg(handle));
            sqlite3_finalize(statement);
            if (message.startsWith(QLatin1String("no such table")) ||
                message.startsWith(QLatin1String("no such column"))) {
                continue;
            }
            readable = false;
            break;
        }
        int code = SQLITE_ROW;
        while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
            for (int column = 0; column < sqlite3_column_count(statement); ++column) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
                if (text == nullptr || *text == 0) {
                    continue;
                }
                (column == 0 ? names.hashes : names.paths).append(QString::fromUtf8(text));
            }
        }
        sqlite3_finalize(statement);
        if (code != SQLITE_DONE) {
            readable = false;
            break;
        }
    }
    sqlite3_close_v2(handle);
    return readable ? std::optional<CopyNames>(std::move(names)) : std::nullopt;
}

// The list of what pruned copies named: empty names when there is none, none when it cannot be read.
std::optional<CopyNames> readKeptList(const QString& file) {
    const QFileInfo info(file);
    if (!info.exists() && !info.isSymLink()) {
        return CopyNames{};
    }
    // Far more than the paths of every file a device holds: anything larger is not this list.
    constexpr qint64 kMaxBytes = 64LL * 1024 * 1024;
    QFile input(file);
    if (info.isSymLink() || !info.isFile() || info.size() > kMaxBytes || !input.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    try {
        const Json root = parseJsonText(QString::fromUtf8(input.readAll()));
        CopyNames names;
        for (const Json& path : root.at("paths")) {
            names.paths.append(QString::fromStdString(path.get<std::string>()));
        }
        for (const Json& hash : root.at("hashes")) {
            names.hashes.append(QString::fromStdString(hash.get<std::string>()));
        }
        return names;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

QString RestoreService::keptFilesName() {
    return safetyCopyName() + QStringLiteral("_files.json");
}

RestoreService::KeptFiles RestoreService::keptFiles(const AppPaths& paths) {
    KeptFiles kept;
    if (!paths.hasRoot()) {
        return kept;
    }
    const auto add = [&](const CopyNames& names) {
        for (const QString& stored : names.paths) {
            kept.paths.insert(AppPaths::normalize(paths.resolve(stored)));
        }
        for (const QString& hash : names.hashes) {
            kept.hashes.insert(hash);
        }
    };
    for (const QString& copy : safetyCopies(paths.root())) {
        const std::optional<CopyNames> names = readCopyNames(copy);
        if (!names) {
            qWarning().noquote() << "A copy from before a restore cannot be read:" << copy;
            kept.readable = false;
            return kept;
        }
        add(*names);
    }
    const QString list = paths.root() + QLatin1Char('/') + keptFilesName();
    const std::optional<CopyNames> listed = readKeptList(list);
    if (!listed) {
        qWarning().noquote() << "The list of files kept from earlier restores cannot be read:" << list;
        kept.readable = false;
        return kept;
    }
    add(*listed);
    return kept;
}

void RestoreService::pruneEarlierCopies() const {
    // The restore is done: what cannot be pruned now stays for the next one.
    try {
        const QString root = paths_.root();
        QStringList earlier = earlierCopyNames(root);
        while (earlier.size() > kKeptEarlierCopies) {
            const QString copy = root + QLatin1Char('/') + earlier.takeFirst();
            const QString list = root + QLatin1Char('/') + keptFilesName();
            const std::optional<CopyNames> names = readCopyNames(copy);
            const std::optional<CopyNames> listed = readKeptList(list);
            if (!names || !listed) {
                qWarning().noquote()
                    << "An earlier copy from before a restore stays, what it names cannot be "
                       "carried over:"
                    << copy;
                continue;
            }
            // What the copy named and is still on the device joins the list, then the copy goes.
            QStringList keptPaths;
            QStringList keptHashes;
            QSet<QString> seen;
            for (const QString& stored : listed->paths + names->paths) {
                if (!seen.contains(stored) && QFileInfo::exists(paths_.resolve(stored))) {
                    keptPaths.append(stored);
                }
                seen.insert(stored);
            }
            seen.clear();
            for (const QString& hash : listed->hashes + names->hashes) {
                if (!seen.contains(hash) && isContentHash(hash) &&
                    QFileInfo::exists(paths_.pathIn({QStringLiteral("sync_blobs"), hash}))) {
                    keptHashes.append(hash);
                }
                seen.insert(hash);
            }
            Json text = Json::object();
            text["paths"] = Json::array();
            for (const QString& path : keptPaths) {
                text["paths"].push_back(path.toStdString());
            }
            text["hashes"] = Json::array();
            for (const QString& hash : keptHashes) {
                text["hashes"].push_back(hash.toStdString());
            }
            paths_.writeFile(list, QByteArray::fromStdString(toJsonText(text)));
            for (const QString& suffix : kSideSuffixes) {
                paths_.removeFile(copy + suffix);
            }
            paths_.removeFile(copy);
        }
    } catch (const std::exception& error) {
        qWarning().noquote() << "Earlier copies from before a restore stay:" << errorText(error);
    }
}

namespace {

const QString kAccountEmailKey = QStringLiteral("sync_account_email");
const QString kDeviceOwnerKey = QStringLiteral("device_owner_account");

std::optional<QString> settingOf(SqlSession& session, const QString& key) {
    const SqlValue value = session.queryValue(QStringLiteral("SELECT value FROM app_settings WHERE key = ?"), {key});
    if (value.isNull() || value.toText().trimmed().isEmpty()) {
        return std::nullopt;
    }
    return value.toText().trimmed().toLower();
}

// Whether the database `backup` holds the data of another account than `signedIn` (none: nobody is signed
// in here, and no data are another's): whose data these are is the account signed in when the backup was
// made, else the device's owner.
bool ofAnotherAccount(SqlSession& backup, const std::optional<QString>& signedIn) {
    if (!signedIn) {
        return false;
    }
    std::optional<QString> account = settingOf(backup, kAccountEmailKey);
    if (!account) {
        account = settingOf(backup, kDeviceOwnerKey);
    }
    return account && *account != *signedIn;
}

// The live photos and signatures of a database that have a file, as "table|id" (a signature not yet
// drawn has none).
QSet<QString> photosAndSignatures(SqlSession& session) {
    QSet<QString> rows;
    const std::pair<QString, QString> tables[] = {
        {QStringLiteral("document_photos"), QStringLiteral("original_path")},
        {QStringLiteral("signatures"), QStringLiteral("signature_image_path")}};
    for (const auto& [table, file] : tables) {
        for (const SqlRow& row : session.query(
                 QStringLiteral("SELECT id FROM \"%1\" WHERE deleted_at IS NULL AND TRIM(COALESCE(\"%2\", '')) <> ''")
                     .arg(table, file))) {
            rows.insert(table + QLatin1Char('|') + row.text(QStringLiteral("id")));
        }
    }
    return rows;
}

}  // namespace

RestoreService::Outlook RestoreService::outlook(const QString& archivePath) const {
    const Plan plan = inspect(archivePath);
    const QString name = DatabaseSchema::fileName();
    if (!plan.files.contains(name)) {
        throw FormatError("Backup database file is missing");
    }
    Plan database;
    database.files = {name};
    database.totalBytes = plan.totalBytes;
    ScratchFolder staging(paths_, QStringLiteral("tobrin_restore_"));
    extract(archivePath, database, staging.path());
    const QString path = staging.path() + QLatin1Char('/') + name;
    verifyDatabase(path);
    const std::optional<QString> signedIn = signedInAccount(database_);
    Outlook outlook;
    QSet<QString> held;
    inDatabaseFile(path, [&](Transaction& transaction) {
        outlook.anotherAccount = ofAnotherAccount(transaction, signedIn);
        held = photosAndSignatures(transaction);
    });
    if (database_.isOpen()) {
        const QSet<QString> here = database_.instance()->withLease(
            [](SqlSession& session) { return photosAndSignatures(session); });
        outlook.filesAddedSince = std::any_of(here.begin(), here.end(),
                                              [&held](const QString& row) { return !held.contains(row); });
    }
    return outlook;
}

std::optional<QString> RestoreService::signedInAccount(AppDatabase& database) {
    // A database nobody opened has no session in use; it is not opened for this alone.
    if (!database.isOpen()) {
        return std::nullopt;
    }
    return database.instance()->withLease(
        [](SqlSession& session) { return settingOf(session, kAccountEmailKey); });
}

bool RestoreService::signOutOfAnotherAccount(const QString& path, const std::optional<QString>& signedIn) {
    if (!signedIn) {
        return false;
    }
    bool other = false;
    inDatabaseFile(path, [&](Transaction& transaction) {
        other = ofAnotherAccount(transaction, signedIn);
        if (!other) {
            return;
        }
        // The rows of the session, as a sign-out removes them (SyncConfigStore::clearSession); the
        // device owner stays: the data are still its.
        static const QStringList session = {
            QStringLiteral("sync_device_id"),      QStringLiteral("sync_org_id"),
            QStringLiteral("sync_user_id"),        QStringLiteral("sync_cursor"),
            kAccountEmailKey,                      QStringLiteral("sync_must_change_password"),
            QStringLiteral("sync_is_admin"),       QStringLiteral("sync_is_manager"),
            QStringLiteral("sync_logo_content_hash")};
        for (const QString& key : session) {
            transaction.execute(QStringLiteral("DELETE FROM app_settings WHERE key = ?"), {key});
        }
    });
    return other;
}

void RestoreService::keepDeletionsMadeHere(const QString& path, AppDatabase& database) {
    if (!database.isOpen()) {
        return;
    }
    const std::vector<SqlRow> made = database.instance()->withLease([](SqlSession& session) {
        return session.query(
            QStringLiteral("SELECT table_name, row_id, deleted_at FROM deletions_made_here"));
    });
    if (made.empty()) {
        return;
    }
    inDatabaseFile(path, [&](Transaction& transaction) {
        // A backup older than the record keeps none; its next opening makes the table.
        if (!transaction.queryOne(
                QStringLiteral("SELECT 1 AS found FROM sqlite_master WHERE type = 'table' "
                               "AND name = 'deletions_made_here'"))) {
            return;
        }
        for (const SqlRow& row : made) {
            DeletionsMadeHere::record(transaction, row.text(QStringLiteral("table_name")),
                                      row.text(QStringLiteral("row_id")), row.text(QStringLiteral("deleted_at")));
        }
    });
}

}  // namespace tobrin
