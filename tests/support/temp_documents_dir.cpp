/*
 * Gives a test real files in a throwaway folder: relative names are resolved against that folder,
 * and every call goes to the disk.
 */
#include "support/temp_documents_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tobrin::test {

TempDocumentsDir::TempDocumentsDir() : dir_(QDir::tempPath() + QStringLiteral("/tobrin-test-XXXXXX")) {}

QString TempDocumentsDir::writeFile(const QString& relative, const QByteArray& bytes) const {
    const QString path = filePath(relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // An empty path reports a failed open; an existing file is replaced, not appended to.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return {};
    }
    file.write(bytes);
    return path;
}

QByteArray TempDocumentsDir::readFile(const QString& relative) const {
    QFile file(filePath(relative));
    if (!file.open(QIODevice::ReadOnly)) {
        // An unreadable file and an empty one look alike here.
        return {};
    }
    return file.readAll();
}

bool TempDocumentsDir::exists(const QString& relative) const { return QFileInfo::exists(filePath(relative)); }

}  // namespace tobrin::test
