#pragma once

#include <atomic>
#include <cerrno>
#include <csignal>

#include "core/storage/disk_io.h"

namespace tobrin::test {

// The real file system with faults on request: a free-space figure of the test's choosing, a disk that
// fills after a number of bytes (ENOSPC), one chosen rename that fails (EIO), and a process that dies
// (SIGKILL) just before a chosen rename or once it has written a number of bytes. Counts what it did.
class FaultyDiskIo : public DiskIo {
  public:
    static constexpr qint64 kReal = -2;

    std::atomic<qint64> freeBytes{kReal};   // what availableBytes() answers; kReal asks the disk
    std::atomic<qint64> writableBytes{-1};  // bytes written before ENOSPC; -1: no limit
    std::atomic<int> failRenameNumber{0};   // the 1-based rename that fails once; 0: none
    std::atomic<int> killAtRename{0};       // the 1-based rename before which the process dies; 0: none
    std::atomic<qint64> killAfterBytes{-1}; // the process dies once this many bytes are written; -1: never
    mutable std::atomic<int> renames{0};
    mutable std::atomic<qint64> written{0};

    qint64 availableBytes(const QString& path) const override {
        const qint64 figure = freeBytes.load();
        return figure == kReal ? DiskIo::availableBytes(path) : figure;
    }

    bool writeAll(int fd, const char* data, qint64 size) const override {
        const qint64 limit = writableBytes.load();
        if (limit >= 0 && written.load() + size > limit) {
            errno = ENOSPC;
            return false;
        }
        const bool done = DiskIo::writeAll(fd, data, size);
        written += size;
        const qint64 kill = killAfterBytes.load();
        if (kill >= 0 && written.load() >= kill) {
            ::raise(SIGKILL);
        }
        return done;
    }

    bool rename(const QString& from, const QString& to) const override {
        const int number = ++renames;
        if (number == killAtRename.load()) {
            ::raise(SIGKILL);
        }
        if (number == failRenameNumber.load()) {
            errno = EIO;
            return false;
        }
        return DiskIo::rename(from, to);
    }
};

}  // namespace tobrin::test
