#include "core/storage/app_paths.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include "core/app_error.h"

namespace tobrin {

namespace {

QStringList componentsOf(const QString& normalized) {
    return normalized.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

bool existsOnDisk(const QString& path) { return QFileInfo::exists(path); }

}  // namespace

AppPaths::AppPaths(const QString& root) {
    if (root.isEmpty()) {
        throw ArgumentError("The documents directory must not be empty");
    }
    root_ = normalize(QDir(root).absolutePath());
}

void AppPaths::init() {
    std::lock_guard guard(mutex_);
    if (!root_.isEmpty()) {
        return;
    }
    const QString location = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (location.isEmpty() || !QDir().mkpath(location)) {
        throw StateError("The application documents directory is not available");
    }
    root_ = normalize(QDir(location).absolutePath());
}

bool AppPaths::hasRoot() const {
    std::lock_guard guard(mutex_);
    return !root_.isEmpty();
}

QString AppPaths::root() const {
    std::lock_guard guard(mutex_);
    if (root_.isEmpty()) {
        throw StateError("AppPaths.init() has not run yet");
    }
    return root_;
}

QString AppPaths::normalize(const QString& path) { return QDir::cleanPath(path); }

bool AppPaths::isInside(const QString& path, const QString& directory) {
    const QStringList inner = componentsOf(normalize(path));
    const QStringList outer = componentsOf(normalize(directory));
    const bool bothAbsolute = QDir::isAbsolutePath(path) == QDir::isAbsolutePath(directory);
    if (!bothAbsolute || inner.size() <= outer.size()) {
        return false;
    }
    for (int i = 0; i < outer.size(); ++i) {
        if (inner[i] != outer[i]) {
            return false;
        }
    }
    return true;
}

bool AppPaths::isInsideRoot(const QString& absolutePath) const {
    return hasRoot() && QDir::isAbsolutePath(absolutePath) && isInside(absolutePath, root());
}

QString AppPaths::store(const QString& path) const {
    if (!hasRoot()) {
        return path;
    }
    const QString root = this->root();
    const QString normalized = normalize(path);
    if (normalized == root) {
        return QString(QLatin1String(""));
    }
    if (!isInside(normalized, root)) {
        return normalized;
    }
    return componentsOf(normalized).mid(componentsOf(root).size()).join(QLatin1Char('/'));
}

QString AppPaths::resolve(const QString& stored) const {
    if (stored.isEmpty() || !hasRoot()) {
        return stored;
    }
    const QString root = this->root();
    if (QDir::isRelativePath(stored)) {
        const QString joined = normalize(root + QLatin1Char('/') + stored);
        if (joined != root && !isInside(joined, root)) {
            return QString(QLatin1String(""));
        }
        return joined;
    }
    if (existsOnDisk(stored)) {
        return stored;
    }
    const QStringList rootParts = componentsOf(root);
    const QString rootName = rootParts.isEmpty() ? QString() : rootParts.last();
    const QStringList parts = componentsOf(normalize(stored));
    const qsizetype found = rootName.isEmpty() ? -1 : parts.lastIndexOf(rootName);
    if (found < 0 || found == parts.size() - 1) {
        return stored;
    }
    const QString candidate = root + QLatin1Char('/') + parts.mid(found + 1).join(QLatin1Char('/'));
    return existsOnDisk(candidate) ? candidate : stored;
}

std::optional<QString> AppPaths::resolveOrNull(const std::optional<QString>& stored) const {
    if (!stored || stored->isEmpty()) {
        return stored;
    }
    return resolve(*stored);
}

bool AppPaths::isSafeSegment(const QString& segment) {
    if (segment.isEmpty() || segment.size() > 200 || segment.startsWith(QLatin1Char('.'))) {
        return false;
    }
    for (const QChar c : segment) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' ||
                        u == '_' || u == '.';
        if (!ok) {
            return false;
        }
    }
    return true;
}

QString AppPaths::requireSafeSegment(const QString& segment) {
    if (!isSafeSegment(segment)) {
        throw ArgumentError(QStringLiteral("Unsafe path segment: %1").arg(segment.left(80)));
    }
    return segment;
}

QString AppPaths::pathIn(const QStringList& segments) const {
    QString path = root();
    for (const QString& segment : segments) {
        path += QLatin1Char('/') + requireSafeSegment(segment);
    }
    return path;
}

QString AppPaths::requireInsideRoot(const QString& absolutePath) const {
    if (!isInsideRoot(absolutePath)) {
        throw ArgumentError(QStringLiteral("The path lies outside the documents directory: %1").arg(absolutePath));
    }
    return normalize(absolutePath);
}

void AppPaths::ensureDirectory(const QString& absolutePath) const {
    const QString path = requireInsideRoot(absolutePath);
    if (!QDir().mkpath(path)) {
        throw StateError(QStringLiteral("Could not create the folder %1").arg(path));
    }
}

void AppPaths::writeFile(const QString& absolutePath, const QByteArray& bytes) const {
    const QString path = requireInsideRoot(absolutePath);
    const QString parent = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(parent)) {
        throw StateError(QStringLiteral("Could not create the folder %1").arg(parent));
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        throw StateError(QStringLiteral("Could not write %1: %2").arg(path, file.errorString()));
    }
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        throw StateError(QStringLiteral("Could not write %1: %2").arg(path, file.errorString()));
    }
}

bool AppPaths::removeFile(const QString& absolutePath) const {
    const QString path = requireInsideRoot(absolutePath);
    QFileInfo info(path);
    if (!info.exists() && !info.isSymLink()) {
        return true;
    }
    if (info.isDir() && !info.isSymLink()) {
        return false;
    }
    return QFile::remove(path);
}

bool AppPaths::removeDirectory(const QString& absolutePath) const {
    const QString path = requireInsideRoot(absolutePath);
    QDir dir(path);
    if (!dir.exists()) {
        return true;
    }
    return dir.removeRecursively();
}

}  // namespace tobrin
