#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QFileDevice>
#include <QString>

#include <memory>
#include <optional>

namespace tobrin {

// True for 64 lowercase hexadecimal digits (the only form a content hash may take on the wire or on disk).
bool isContentHash(const QString& value);

// SHA-256 taken piece by piece, for bytes that stream through (a file being written or sent): the hash is
// ready when the last piece has passed, so the bytes are never read a second time. Uses the process's
// OpenSSL (several times faster than a portable implementation). Not copyable; one per stream.
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void addData(QByteArrayView bytes);
    // The digest as 64 lowercase hexadecimal digits; the object then starts over empty.
    QString hexResult();

  private:
    struct Context;
    std::unique_ptr<Context> context_;
};

// Bytes that stream in small pieces (a download hands over a few kilobytes at a time) written to an open
// file in large ones, one system call per kPiece bytes, with the SHA-256 of everything written. The caller
// opens and closes the file; flush() writes what is held.
class HashedFileOutput {
  public:
    static constexpr qsizetype kPiece = 512 * 1024;

    explicit HashedFileOutput(QFileDevice& file) : file_(file) {}
    HashedFileOutput(const HashedFileOutput&) = delete;
    HashedFileOutput& operator=(const HashedFileOutput&) = delete;

    // False when the file did not take the bytes.
    bool write(const char* data, qint64 size);
    bool flush();
    // The digest of every byte written; the object then starts over empty.
    QString hexResult() { return sha_.hexResult(); }

  private:
    QFileDevice& file_;
    Sha256 sha_;
    QByteArray held_;
};

// SHA-256 of bytes as 64 lowercase hexadecimal digits; identifies file contents for synchronisation.
QString sha256OfBytes(QByteArrayView bytes);

// SHA-256 of a file's content (the path is used as given, normally from AppPaths::resolve), or none when
// no file is there or it cannot be read. Never throws. Reads the file in large chunks.
std::optional<QString> sha256OfFile(const QString& path);

}  // namespace tobrin
