#pragma once

#include <QString>

#include <QtGlobal>

namespace tobrin {

// The file-system calls whose failures the backup and the restore must survive (a full disk, a rename
// refused half-way), behind one seam: the services take a DiskIo and tests hand in one that runs out of
// space or fails a chosen call, without filling a real disk. system() is the real one.
//
// Each call reports failure the POSIX way (false, or -1, with errno set) so callers build their message
// from strerror: a full disk reads "No space left on device".
class DiskIo {
  public:
    virtual ~DiskIo() = default;

    // Bytes an unprivileged writer may still put on the file system holding `path`; -1 when unknown.
    virtual qint64 availableBytes(const QString& path) const;
    // Writes all `size` bytes to `fd` at its offset; false with errno set when any write fails.
    virtual bool writeAll(int fd, const char* data, qint64 size) const;
    // rename(2): replaces `to` atomically; false with errno set.
    virtual bool rename(const QString& from, const QString& to) const;

    // The real file system.
    static const DiskIo& system();

    // "<what>: <strerror(errno)>" for a failed call.
    static QString lastErrorText(const QString& what);
};

}  // namespace tobrin
