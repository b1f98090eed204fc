/*
 * Keeps the application's files below one root directory: it converts between stored texts and
 * absolute paths, and creates, writes and deletes files there. A path is first compared with the
 * root as normalised text, then its components are looked at on disk from the root down, and a
 * symbolic link on the way is refused. FolderCheck does the same for a series of paths and
 * remembers the folders it found real. The root comes from the constructor or from init(), which
 * has to run before root() or anything that builds on it; a mutex guards it in init(), hasRoot()
 * and root().
 */
#include "core/storage/app_paths.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "core/app_error.h"
#include "core/storage/file_hashes.h"

namespace tobrin {

namespace {

QStringList componentsOf(const QString& normalized) {
    return normalized.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

bool existsOnDisk(const QString& path) { return QFileInfo::exists(path); }

enum class Kind { Missing, Link, Directory, File, Other };

// Uses lstat, which describes a link itself and not its target; with stat a link to a folder would
// pass as a folder. A failed lstat gives Missing, whatever the cause.
Kind kindOf(const QByteArray& path) {
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) {
        return Kind::Missing;
    }
    if (S_ISLNK(st.st_mode)) {
        return Kind::Link;
    }
    if (S_ISDIR(st.st_mode)) {
        return Kind::Directory;
    }
    return S_ISREG(st.st_mode) ? Kind::File : Kind::Other;
}

// True when normalised `inner` lies strictly below normalised `outer` (compared by components). Texts
// without empty components, as normalisation leaves them, are compared as text: `outer`, then a separator,
// then at least one more component; any other text is split into its components.
bool below(const QString& inner, const QString& outer) {
    const auto hasEmptyComponent = [](const QString& text) {
        return text.contains(QLatin1String("//")) || (text.size() > 1 && text.endsWith(QLatin1Char('/')));
    };
    // The component comparison also serves an empty `outer`, which has no components and so holds
    // every text with at least one. Roots such as "/" and "C:/" end with a separator by nature and
    // stay with the text comparison.
    if (outer.isEmpty() || hasEmptyComponent(inner) ||
        (outer.size() > 1 && outer.endsWith(QLatin1Char('/')) && !outer.endsWith(QLatin1String(":/"))) ||
        outer.contains(QLatin1String("//"))) {
        const QStringList innerParts = componentsOf(inner);
        const QStringList outerParts = componentsOf(outer);
        if (innerParts.size() <= outerParts.size()) {
            return false;
        }
        for (qsizetype i = 0; i < outerParts.size(); ++i) {
            if (innerParts[i] != outerParts[i]) {
                return false;
            }
        }
        return true;
    }
    if (!inner.startsWith(outer)) {
        return false;
    }
    // `outer` is a root ("/", "C:/") or the separator follows it; what remains names a component.
    const qsizetype rest = outer.endsWith(QLatin1Char('/')) ? outer.size() : outer.size() + 1;
    // The separator test keeps siblings with a common prefix apart. With `outer` "/a/b", `rest` is
    // 5: "/a/b/c" has "/" at index 4 and 6 characters, so it is below; "/a/bc" has "c" at index 4,
    // so it is not.
    return (rest == outer.size() || inner.at(outer.size()) == QLatin1Char('/')) && inner.size() > rest;
}

// The first component of `normalized` below `root` that is a symbolic link (up to and including the last
// component when `lastToo`), or an empty text. A missing component ends the walk: what follows it does
// not exist either and will be made as real folders.
QString firstLinkBelow(const QString& root, const QString& normalized, bool lastToo) {
    // Expects `normalized` to lie below `root`, since the root's components are dropped by count
    // and not compared. The root itself is not examined, so a root reached through a link is
    // accepted.
    const QStringList parts = componentsOf(normalized).mid(componentsOf(root).size());
    QString current = root;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        current += QLatin1Char('/') + parts[i];
        // Without `lastToo` the last component is left unexamined, which lets the remove methods
        // delete a link by its own name while links in the folders above it are still refused.
        if (!lastToo && i == parts.size() - 1) {
            break;
        }
        const Kind kind = kindOf(QFile::encodeName(current));
        if (kind == Kind::Missing) {
            break;
        }
        if (kind == Kind::Link) {
            return current;
        }
    }
    return {};
}

// Removes a file, a link (never what it points to) or a folder with its contents. Folders are opened
// without following links, so a link anywhere inside is removed as a link.
bool removeTree(const QByteArray& path) {
    const Kind kind = kindOf(path);
    if (kind == Kind::Missing) {
        return true;
    }
    if (kind != Kind::Directory) {
        // ENOENT counts as success here and at rmdir below: something else removed the entry
        // first, and it is gone as wanted.
        return ::unlink(path.constData()) == 0 || errno == ENOENT;
    }
    // O_NOFOLLOW makes the open fail if the folder was exchanged for a link after kindOf() looked
    // at it, so the contents of the link's target are not listed.
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return false;
    }
    bool ok = true;
    // The names are collected and the folder closed before the recursion, so a deep tree does not
    // hold one open descriptor per level and no entry is deleted while the listing runs.
    QList<QByteArray> children;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..") {
            children.append(path + '/' + name);
        }
    }
    ::closedir(dir);
    for (const QByteArray& child : children) {
        // The recursive call stands before `&& ok`, so the remaining children are still removed
        // after one has failed; the other order would skip them.
        ok = removeTree(child) && ok;
    }
    return ok && (::rmdir(path.constData()) == 0 || errno == ENOENT);
}


}  // namespace

// Leaves the root empty. Until init() has run, root() throws, while store() and resolve() hand
// their text back unchanged.
AppPaths::AppPaths() : fileHashes_(std::make_unique<FileHashes>(*this)) {}

AppPaths::~AppPaths() = default;

AppPaths::AppPaths(const QString& root) : fileHashes_(std::make_unique<FileHashes>(*this)) {
    if (root.isEmpty()) {
        throw ArgumentError("The documents directory must not be empty");
    }
    // A relative root is fixed against the current directory here, so a later change of that
    // directory does not move the files.
    root_ = normalize(QDir(root).absolutePath());
}

void AppPaths::init() {
    std::lock_guard guard(mutex_);
    // Makes repeated calls harmless and keeps a root given to the constructor.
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

// Works on the text alone and touches no disk, so the path need not exist and links go unnoticed.
// A directory is not inside itself, and ".." is resolved first: "/a/b/../c" is inside "/a" but not
// inside "/a/b".
bool AppPaths::isInside(const QString& path, const QString& directory) {
    if (QDir::isAbsolutePath(path) != QDir::isAbsolutePath(directory)) {
        return false;
    }
    return below(normalize(path), normalize(directory));
}

bool AppPaths::isInsideRoot(const QString& absolutePath) const {
    return hasRoot() && QDir::isAbsolutePath(absolutePath) && isInside(absolutePath, root());
}

// Gives the form to keep in storage, relative to the root so that it survives a move of the root:
// with root "/data/docs", "/data/docs/a/b.jpg" becomes "a/b.jpg". The root itself becomes an empty
// text, and a path outside stays absolute.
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
        // A relative text that climbs out of the root, such as "../x", gives an empty text instead
        // of a path.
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
    // An absolute path that no longer exists may date from another place of the root, so what
    // follows the root's folder name is tried below the present root. With root "/new/docs",
    // "/old/docs/a/b.jpg" is looked for at "/new/docs/a/b.jpg". The last occurrence of the name
    // counts, and a path ending in it leaves nothing to look for.
    const qsizetype found = rootName.isEmpty() ? -1 : parts.lastIndexOf(rootName);
    if (found < 0 || found == parts.size() - 1) {
        return stored;
    }
    const QString candidate = root + QLatin1Char('/') + parts.mid(found + 1).join(QLatin1Char('/'));
    // The moved path is returned only when it exists; otherwise the caller gets the stored text
    // back and can still report it.
    return existsOnDisk(candidate) ? candidate : stored;
}

std::optional<QString> AppPaths::resolveOrNull(const std::optional<QString>& stored) const {
    if (!stored || stored->isEmpty()) {
        return stored;
    }
    return resolve(*stored);
}

bool AppPaths::isSafeSegment(const QString& segment) {
    // The leading dot rule refuses "." and ".." along with hidden names. As the loop below admits
    // no separator, a segment adds exactly one component and cannot lead upwards.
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

// `directory` may be the root or a folder below it, and the path has to lie strictly below
// `directory`. Links are searched from the root, not from `directory`, so a linked folder above it
// is refused too, as is a path that is itself a link.
bool AppPaths::isSafelyInside(const QString& absolutePath, const QString& directory) const {
    if (!hasRoot() || !QDir::isAbsolutePath(absolutePath) || !QDir::isAbsolutePath(directory)) {
        return false;
    }
    const QString root = this->root();
    const QString folder = normalize(directory);
    if (folder != root && !isInside(folder, root)) {
        return false;
    }
    const QString path = normalize(absolutePath);
    return isInside(path, folder) && firstLinkBelow(root, path, true).isEmpty();
}

// The root is copied once, so a pass neither locks the mutex per path nor sees a root set later;
// made before init(), the check answers false to every path.
AppPaths::FolderCheck::FolderCheck(const AppPaths& paths)
    : root_(paths.hasRoot() ? paths.root() : QString()) {}

bool AppPaths::FolderCheck::isSafelyInside(const QString& absolutePath, const QString& directory) {
    // Cleared first, so that isFile() cannot answer from an earlier path when this call returns
    // early.
    lastPath_.clear();
    if (root_.isEmpty() || !QDir::isAbsolutePath(absolutePath) || !QDir::isAbsolutePath(directory)) {
        return false;
    }
    const QString folder = normalize(directory);
    if (folder != root_ && !below(folder, root_)) {
        return false;
    }
    const QString path = normalize(absolutePath);
    if (!below(path, folder)) {
        return false;
    }
    // The folders between the root and the file, each looked at unless already found real in this pass;
    // a missing one ends the walk as in firstLinkBelow (nothing below it exists).
    const auto folderIsSafe = [&](const QString& current) {
        // An empty optional means "go on to the next folder"; a value is the final answer for the
        // whole path. Only real folders are remembered, so a missing one is looked at again for
        // the next path and may have been created by then.
        if (realFolders_.contains(current)) {
            return std::optional<bool>();
        }
        const Kind kind = kindOf(QFile::encodeName(current));
        if (kind == Kind::Link) {
            return std::optional<bool>(false);
        }
        if (kind != Kind::Directory) {
            return std::optional<bool>(true);
        }
        realFolders_.insert(current);
        return std::optional<bool>();
    };
    // Index of the first character after the root and its separator: 6 for "/data", 1 for "/". For
    // "/data/a/b/c.jpg" the loop below then stops at the separators 7 and 9 and checks "/data/a"
    // and "/data/a/b"; the file itself is looked at after the loop.
    const qsizetype afterRoot = root_.endsWith(QLatin1Char('/')) ? root_.size() : root_.size() + 1;
    if (!path.contains(QLatin1String("//")) && path.startsWith(root_) && path.size() > afterRoot &&
        (afterRoot == root_.size() || path.at(root_.size()) == QLatin1Char('/'))) {
        // Each folder is the text of the path up to one of its separators.
        for (qsizetype slash = path.indexOf(QLatin1Char('/'), afterRoot); slash >= 0;
             slash = path.indexOf(QLatin1Char('/'), slash + 1)) {
            if (const std::optional<bool> answer = folderIsSafe(path.left(slash))) {
                return *answer;
            }
        }
    } else {
        const QStringList parts = componentsOf(path).mid(componentsOf(root_).size());
        QString current = root_;
        for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
            current += QLatin1Char('/') + parts[i];
            if (const std::optional<bool> answer = folderIsSafe(current)) {
                return *answer;
            }
        }
    }
    const Kind kind = kindOf(QFile::encodeName(path));
    if (kind == Kind::Link) {
        return false;
    }
    // Keeps the kind just found, so an isFile() call for the same path needs no second look at the
    // disk.
    lastPath_ = path;
    lastIsFile_ = kind == Kind::File;
    return true;
}

bool AppPaths::FolderCheck::isFile(const QString& absolutePath) const {
    if (!lastPath_.isEmpty() && (absolutePath == lastPath_ || normalize(absolutePath) == lastPath_)) {
        return lastIsFile_;
    }
    return QFileInfo(absolutePath).isFile();
}

// Returns the normalised path, and callers go on with that text, so the path used is the one
// checked. The root itself is refused, because it does not lie below itself.
QString AppPaths::requireInsideRoot(const QString& absolutePath) const {
    if (!isInsideRoot(absolutePath)) {
        throw ArgumentError(QStringLiteral("The path lies outside the documents directory: %1").arg(absolutePath));
    }
    const QString path = normalize(absolutePath);
    if (const QString link = firstLinkBelow(root(), path, true); !link.isEmpty()) {
        throw StateError(QStringLiteral("Refusing a path through the symbolic link %1").arg(link));
    }
    return path;
}

void AppPaths::ensureDirectory(const QString& absolutePath) const {
    const QString path = requireInsideRoot(absolutePath);
    if (!QDir().mkpath(path)) {
        throw StateError(QStringLiteral("Could not create the folder %1").arg(path));
    }
    // A link planted while the folders were made is caught here, before anything is written below it.
    requireInsideRoot(path);
}

void AppPaths::writeFile(const QString& absolutePath, const QByteArray& bytes) const {
    const QString path = requireInsideRoot(absolutePath);
    const QString parent = QFileInfo(path).absolutePath();
    // The root is skipped because ensureDirectory() would refuse it as not lying below itself.
    if (parent != root()) {
        ensureDirectory(parent);
    }
    // QSaveFile writes to a temporary file and puts it in place at commit(), so a failed or short
    // write leaves an existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        throw StateError(QStringLiteral("Could not write %1: %2").arg(path, file.errorString()));
    }
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        throw StateError(QStringLiteral("Could not write %1: %2").arg(path, file.errorString()));
    }
}

bool AppPaths::removeFile(const QString& absolutePath) const {
    if (!isInsideRoot(absolutePath)) {
        throw ArgumentError(QStringLiteral("The path lies outside the documents directory: %1").arg(absolutePath));
    }
    const QString path = normalize(absolutePath);
    // The last component is left out of the link search: a link at the path is deleted as a link
    // by unlink, and its target stays.
    if (const QString link = firstLinkBelow(root(), path, false); !link.isEmpty()) {
        throw StateError(QStringLiteral("Refusing a path through the symbolic link %1").arg(link));
    }
    const QByteArray native = QFile::encodeName(path);
    switch (kindOf(native)) {
        case Kind::Missing:
            return true;
        case Kind::Directory:
            // A folder is left untouched and reported as not removed; removeDirectory() is the
            // call for it.
            return false;
        case Kind::Link:
        case Kind::File:
        case Kind::Other:
            return ::unlink(native.constData()) == 0 || errno == ENOENT;
    }
    return false;
}

bool AppPaths::removeDirectory(const QString& absolutePath) const {
    if (!isInsideRoot(absolutePath)) {
        throw ArgumentError(QStringLiteral("The path lies outside the documents directory: %1").arg(absolutePath));
    }
    const QString path = normalize(absolutePath);
    if (const QString link = firstLinkBelow(root(), path, false); !link.isEmpty()) {
        throw StateError(QStringLiteral("Refusing a path through the symbolic link %1").arg(link));
    }
    // True also when nothing was there. A false result can leave the folder partly emptied, since
    // removal goes on past a child that fails. A file or link at this path is removed as well.
    return removeTree(QFile::encodeName(path));
}

}  // namespace tobrin
