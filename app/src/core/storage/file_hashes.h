#pragma once

#include <QHash>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

namespace tobrin {

class AppPaths;

// What identifies one state of a file on disk: a file whose size, modification time (nanoseconds) and
// inode are unchanged is taken to hold the bytes it held then.
struct FileStamp {
    qint64 size = 0;
    qint64 modifiedNs = 0;
    qint64 inode = 0;

    bool operator==(const FileStamp&) const = default;
};

// The stamp of a regular file at `path` (links followed), or none.
std::optional<FileStamp> fileStampOf(const QString& path);

// Where known hashes outlive the process (the database's "file_hashes" table). Calls never throw; a store
// that cannot answer simply knows nothing.
class FileHashStore {
  public:
    struct Entry {
        FileStamp stamp;
        QString hash;
    };
    virtual ~FileHashStore() = default;
    // `storedPath` is the path relative to the documents directory.
    virtual std::optional<Entry> find(const QString& storedPath) = 0;
    virtual void save(const QString& storedPath, const Entry& entry) = 0;
};

// The content hashes of the files in the documents directory, each taken once: when the file is written
// (the writer hands over the hash it took while the bytes went out) or, for a file nobody announced, the
// first time it is asked about. A hash counts only while the file's stamp is the one it had then, so a
// changed or replaced file is read again. Known hashes are kept in memory and, once a store is attached,
// in the database, so a new process does not read every file again.
//
// Thread-safe; the store is never called while this object's own lock is held.
class FileHashes {
  public:
    explicit FileHashes(const AppPaths& paths);
    ~FileHashes();
    FileHashes(const FileHashes&) = delete;
    FileHashes& operator=(const FileHashes&) = delete;

    void setStore(std::shared_ptr<FileHashStore> store);
    // Drops the store when it is `store` (its owner goes away).
    void detachStore(const FileHashStore* store);

    // The SHA-256 of the file at `absolutePath`: the known one while the stamp agrees, else read and
    // hashed now (and remembered). None when there is no readable regular file.
    std::optional<QString> hashOf(const QString& absolutePath);
    // The known hash while the stamp agrees; never reads the file.
    std::optional<QString> knownHash(const QString& absolutePath);
    // Records that the file now at `absolutePath` has `hash` (call after the file is in its place).
    void remember(const QString& absolutePath, const QString& hash);

    // How many files were read to be hashed since construction (tests and benchmarks).
    qint64 filesRead() const;

  private:
    std::optional<QString> lookup(const QString& path, const FileStamp& stamp);
    void keep(const QString& path, const FileStamp& stamp, const QString& hash);

    static constexpr qsizetype kMaxEntries = 50'000;

    const AppPaths& paths_;
    mutable std::mutex mutex_;
    QHash<QString, FileHashStore::Entry> entries_;
    std::shared_ptr<FileHashStore> store_;
    qint64 filesRead_ = 0;
};

}  // namespace tobrin
