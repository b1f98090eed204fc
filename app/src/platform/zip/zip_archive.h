#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/storage/disk_io.h"

struct zip;
struct zip_file;
struct zip_source;

namespace tobrin {

// Writes a ZIP archive entry by entry, in the order they are added, into a temporary file beside the
// target; commit() flushes it to disk and renames it over the target, so a reader never sees a
// half-written archive and an existing file stays as it was until the new one is complete. Entries are
// regular files (Unix mode 0644, Deflate, or stored as they are when the caller asks) that come from bytes
// held until the commit or are streamed from files on disk at the commit (large files never sit in memory). Every write and the rename go through
// the DiskIo seam. Dropping the writer without commit() removes the temporary file. Failures throw
// StateError with the system's reason ("No space left on device").
class ZipWriter {
  public:
    // Deflate level 1 to 9; 0 keeps libzip's default.
    explicit ZipWriter(const QString& targetPath, const DiskIo& io = DiskIo::system(), int deflateLevel = 0);
    ~ZipWriter();

    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    enum class Method { Deflate, Store };

    void addBytes(const QString& entryName, QByteArray bytes, Method method = Method::Deflate);
    // The file is read when the archive is committed; it must stay in place until then.
    void addFile(const QString& entryName, const QString& sourcePath, Method method = Method::Deflate);
    // Writes the archive and puts it in place of the target.
    void commit();

    QString targetPath() const { return target_; }

  private:
    struct Output;

    void addSource(const QString& entryName, ::zip_source* source, Method method);
    void discard();

    QString target_;
    QString temporary_;
    const DiskIo& io_;
    int level_;
    std::unique_ptr<Output> output_;
    ::zip* archive_ = nullptr;
    std::vector<std::unique_ptr<QByteArray>> held_;  // bytes libzip reads at the commit
};

// Reads entries of a ZIP archive with a budget on what may be inflated: every byte read out of any entry
// counts, whatever the entry's header claims, and reading stops with FormatError as soon as the total
// passes the limit. An entry that inflates to more or less than its header says is damaged. The archive's
// structure is checked when it is opened (ZIP_CHECKCONS); a damaged entry (bad CRC, cut data) fails when it
// is read. Failures throw FormatError naming the cause.
class ZipReader {
  public:
    static constexpr std::int64_t kDefaultInflateLimit = 256LL * 1024 * 1024;

    // What several readers of one archive have inflated together (readers on other threads share it).
    using Budget = std::shared_ptr<std::atomic<std::int64_t>>;

    explicit ZipReader(const QString& path, std::int64_t inflateLimit = kDefaultInflateLimit,
                       Budget shared = {});
    ~ZipReader();

    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    bool contains(const QString& entryName) const;
    QStringList entryNames() const;

    // What the central directory says of one entry (nothing is inflated to learn it).
    struct EntryInfo {
        QString name;
        std::int64_t declaredSize = 0;    // the uncompressed size the header claims
        std::int64_t compressedSize = 0;  // what the entry takes in the archive
        bool isDirectory = false;       // a name ending in "/"
        bool isSymlink = false;         // Unix mode of a symbolic link in the external attributes
    };
    std::vector<EntryInfo> entries() const;

    // One entry read piece by piece: next() gives the following bytes, an empty array at the end.
    class Entry {
      public:
        ~Entry();
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;
        QByteArray next();
        QString name() const { return name_; }

      private:
        friend class ZipReader;
        Entry(ZipReader& reader, const QString& name, ::zip_file* file, std::int64_t declaredSize);
        ZipReader& reader_;
        QString name_;
        ::zip_file* file_;
        std::int64_t declaredSize_;
        std::int64_t read_ = 0;
        bool finished_ = false;
    };

    // Throws FormatError("... not found") when there is no such entry.
    std::unique_ptr<Entry> open(const QString& entryName);
    // The whole entry (small entries only; the budget applies).
    QByteArray readAll(const QString& entryName);

    std::int64_t inflatedBytes() const { return inflated_->load(); }
    // The budget, for another reader of the same archive that must count against it.
    Budget budget() const { return inflated_; }
    std::int64_t inflateLimit() const { return limit_; }

  private:
    ::zip* archive_ = nullptr;
    QString path_;
    std::int64_t limit_;
    Budget inflated_;
};

}  // namespace tobrin
