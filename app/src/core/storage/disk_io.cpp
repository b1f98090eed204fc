/*
 * Carries out the DiskIo calls on the real file system. A failure leaves its reason in errno,
 * which lastErrorText() reads, so that must be called before another call can change errno.
 */
#include "core/storage/disk_io.h"

#include <QFile>

#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tobrin {

qint64 DiskIo::availableBytes(const QString& path) const {
    struct statvfs info {};
    if (::statvfs(QFile::encodeName(path).constData(), &info) != 0) {
        return -1;
    }
    // Blocks are counted in f_frsize units: 1000 free blocks of 4096 bytes give 4,096,000.
    return static_cast<qint64>(info.f_bavail) * static_cast<qint64>(info.f_frsize);
}

bool DiskIo::writeAll(int fd, const char* data, qint64 size) const {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(size));
        if (written < 0) {
            // A signal came before any byte was written, so the same bytes are tried again.
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (written == 0) {
            // A write that takes nothing sets no errno, and retrying it could loop forever.
            errno = ENOSPC;
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

bool DiskIo::rename(const QString& from, const QString& to) const {
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

const DiskIo& DiskIo::system() {
    static const DiskIo real;
    return real;
}

QString DiskIo::lastErrorText(const QString& what) {
    return what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

}  // namespace tobrin
