#include "core/storage/content_hash.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

namespace tobrin {

bool isContentHash(const QString& value) {
    if (value.size() != 64) {
        return false;
    }
    for (const QChar c : value) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
              (c >= QLatin1Char('a') && c <= QLatin1Char('f')))) {
            return false;
        }
    }
    return true;
}

QString sha256OfBytes(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

std::optional<QString> sha256OfFile(const QString& path) {
    try {
        const QFileInfo info(path);
        if (path.isEmpty() || !info.isFile()) {
            return std::nullopt;
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            return std::nullopt;
        }
        QCryptographicHash hash(QCryptographicHash::Sha256);
        if (!hash.addData(&file) || file.error() != QFileDevice::NoError) {
            return std::nullopt;
        }
        return QString::fromLatin1(hash.result().toHex());
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace tobrin
