/*
 * Answers for a file's hash from memory, then from the attached store, and reads the file only
 * when neither has a hash for its present stamp. The public calls normalise the path first, so
 * different spellings of one path share an entry. mutex_ guards the entries, the store pointer and
 * the counter; the store is called through a shared_ptr copied under the lock, so a detach
 * meanwhile cannot destroy it during the call.
 */
#include "core/storage/file_hashes.h"

#include <QFile>

#include <sys/stat.h>

#include "core/storage/app_paths.h"
#include "core/storage/content_hash.h"

namespace tobrin {

std::optional<FileStamp> fileStampOf(const QString& path) {
    if (path.isEmpty()) {
        return std::nullopt;
    }
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    // Seconds and nanoseconds become one number: 5 s and 20 ns give 5,000,000,020.
    return FileStamp{static_cast<qint64>(st.st_size),
                     static_cast<qint64>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                     static_cast<qint64>(st.st_ino)};
}

FileHashes::FileHashes(const AppPaths& paths) : paths_(paths) {}

FileHashes::~FileHashes() = default;

void FileHashes::setStore(std::shared_ptr<FileHashStore> store) {
    std::lock_guard lock(mutex_);
    store_ = std::move(store);
}

void FileHashes::detachStore(const FileHashStore* store) {
    std::lock_guard lock(mutex_);
    // A store attached since then by someone else stays in place.
    if (store_.get() == store) {
        store_.reset();
    }
}

qint64 FileHashes::filesRead() const {
    std::lock_guard lock(mutex_);
    return filesRead_;
}

std::optional<QString> FileHashes::lookup(const QString& path, const FileStamp& stamp) {
    std::shared_ptr<FileHashStore> store;
    {
        std::lock_guard lock(mutex_);
        const auto found = entries_.constFind(path);
        if (found != entries_.constEnd() && found->stamp == stamp) {
            return found->hash;
        }
        store = store_;
    }
    // Files outside the root are known in memory only, as the store's keys are paths relative to
    // the root.
    if (!store || !paths_.isInsideRoot(path)) {
        return std::nullopt;
    }
    const std::optional<FileHashStore::Entry> stored = store->find(paths_.store(path));
    if (!stored || stored->stamp != stamp || !isContentHash(stored->hash)) {
        return std::nullopt;
    }
    std::lock_guard lock(mutex_);
    // At 50,000 entries the whole map is dropped; hashes the store holds are found there again
    // without reading the files.
    if (entries_.size() >= kMaxEntries) {
        entries_.clear();
    }
    entries_.insert(path, *stored);
    return stored->hash;
}

void FileHashes::keep(const QString& path, const FileStamp& stamp, const QString& hash) {
    std::shared_ptr<FileHashStore> store;
    {
        std::lock_guard lock(mutex_);
        if (entries_.size() >= kMaxEntries) {
            entries_.clear();
        }
        entries_.insert(path, FileHashStore::Entry{stamp, hash});
        store = store_;
    }
    if (store && paths_.isInsideRoot(path)) {
        store->save(paths_.store(path), FileHashStore::Entry{stamp, hash});
    }
}

std::optional<QString> FileHashes::knownHash(const QString& absolutePath) {
    const QString path = AppPaths::normalize(absolutePath);
    const std::optional<FileStamp> stamp = fileStampOf(path);
    return stamp ? lookup(path, *stamp) : std::nullopt;
}

std::optional<QString> FileHashes::hashOf(const QString& absolutePath) {
    const QString path = AppPaths::normalize(absolutePath);
    const std::optional<FileStamp> before = fileStampOf(path);
    if (!before) {
        return std::nullopt;
    }
    if (std::optional<QString> known = lookup(path, *before)) {
        return known;
    }
    const std::optional<QString> hash = sha256OfFile(path);
    {
        std::lock_guard lock(mutex_);
        // Counted even when the read failed.
        ++filesRead_;
    }
    if (!hash) {
        return std::nullopt;
    }
    // A file that changed while it was read gives a hash of no state it ever had: not kept.
    if (fileStampOf(path) == before) {
        keep(path, *before, *hash);
    }
    return hash;
}

void FileHashes::remember(const QString& absolutePath, const QString& hash) {
    const QString path = AppPaths::normalize(absolutePath);
    if (!isContentHash(hash)) {
        return;
    }
    // The stamp is taken now, not handed in: before the new file is in its place, this would tie
    // the new hash to the old file's stamp.
    if (const std::optional<FileStamp> stamp = fileStampOf(path)) {
        keep(path, *stamp, hash);
    }
}

}  // namespace tobrin
