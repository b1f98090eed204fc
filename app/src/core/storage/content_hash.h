#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tobrin {

// True for 64 lowercase hexadecimal digits (the only form a content hash may take on the wire or on disk).
bool isContentHash(const QString& value);

// SHA-256 of bytes as 64 lowercase hexadecimal digits; identifies file contents for synchronisation.
QString sha256OfBytes(const QByteArray& bytes);

// SHA-256 of a file's content (the path is used as given, normally from AppPaths::resolve), or none when
// no file is there or it cannot be read. Never throws. Reads the file in chunks.
std::optional<QString> sha256OfFile(const QString& path);

}  // namespace tobrin
