/*
 * Turns the path and content hash stored with a row into a file that can be used, or into nothing.
 * A stored path is first resolved and normalised by absolute(), then has to pass isFilePlace(),
 * and only after that is the disk asked for a file there and, through holds(), for fitting
 * content. An empty QString or nullopt stands for "no such file", so callers test the result. The
 * object keeps a reference to AppPaths, which has to outlive it and also supplies the file hashes.
 */
#include "features/documents/data/file_locator.h"

#include <QDir>
#include <QFileInfo>

#include "core/storage/app_paths.h"
#include "core/storage/content_hash.h"
#include "core/storage/file_hashes.h"
#include "features/documents/data/document_folders.h"

namespace tobrin {
FileLocator::FileLocator(const AppPaths& paths) : paths_(paths) {}

QString FileLocator::blobFolder() const {
    return paths_.hasRoot() ? paths_.pathIn({QStringLiteral("sync_blobs")}) : QString();
}

// The hash is checked before it becomes a path segment, so a text like "../x" never reaches
// pathIn(). The result is only a name; whether a file exists there is left to the caller.
QString FileLocator::blobFile(const QString& hash) const {
    if (!isContentHash(hash) || !paths_.hasRoot()) {
        return {};
    }
    return paths_.pathIn({QStringLiteral("sync_blobs"), hash});
}

bool FileLocator::isBlobFile(const QString& absolutePath, AppPaths::FolderCheck* check) const {
    const QString folder = blobFolder();
    if (folder.isEmpty() || absolutePath.isEmpty()) {
        return false;
    }
    const QString normalized = AppPaths::normalize(absolutePath);
    // The prefix alone would also accept "sync_blobs_old/x"; the slash required right after the
    // folder name rules that out. The size test before it keeps at() within the text.
    if (!normalized.startsWith(folder) || normalized.size() <= folder.size() ||
        normalized.at(folder.size()) != QLatin1Char('/')) {
        return false;  // not below the blob folder, by its text
    }
    const QFileInfo info(normalized);
    // Comparing the parent folder refuses a file one level deeper, such as
    // "sync_blobs/sub/<hash>", which the prefix test lets through.
    return AppPaths::normalize(info.absolutePath()) == folder && isContentHash(info.fileName()) &&
           (check != nullptr ? check->isSafelyInside(normalized, folder)
                             : paths_.isSafelyInside(normalized, folder));
}

bool FileLocator::isFilePlace(const QString& documentId, const QString& absolutePath,
                              AppPaths::FolderCheck* check) const {
    // The blob folder is shared, so `documentId` plays no part in the first test: a blob file is a
    // place for any document.
    return isBlobFile(absolutePath, check) ||
           DocumentFolders(paths_, documentId).contains(AppPaths::normalize(absolutePath), check);
}

QString FileLocator::absolute(const std::optional<QString>& stored) const {
    if (!stored || stored->isEmpty() || !paths_.hasRoot()) {
        return {};
    }
    const QString path = AppPaths::normalize(paths_.resolve(*stored));
    return !path.isEmpty() && paths_.isInsideRoot(path) ? path : QString();
}

std::optional<QString> FileLocator::locate(const QString& documentId, const std::optional<QString>& stored,
                                           const std::optional<QString>& contentHash, Check check) const {
    const QString path = absolute(stored);
    const bool hashed = contentHash && !contentHash->isEmpty();
    // The order matters: a path is looked up and hashed only once it is known to be a file place.
    // A file with other content does not end the search but falls through to the blob.
    if (!path.isEmpty() && isFilePlace(documentId, path) && QFileInfo(path).isFile() &&
        (!hashed || holds(path, *contentHash, check))) {
        return path;
    }
    if (!hashed) {
        return std::nullopt;
    }
    const QString blob = blobFile(*contentHash);
    // `blob != path` avoids a second look at a stored path that is itself the blob and has just
    // failed.
    if (!blob.isEmpty() && blob != path && isBlobFile(blob) && QFileInfo(blob).isFile() &&
        holds(blob, *contentHash, check)) {
        return blob;
    }
    return std::nullopt;
}

bool FileLocator::holds(const QString& absolutePath, const QString& hash, Check check) const {
    if (check == Check::Content) {
        return contentMatches(absolutePath, hash);
    }
    const std::optional<QString> known = paths_.fileHashes().knownHash(absolutePath);
    // A file without a recorded hash passes; only a recorded hash that differs turns it down.
    return !known || *known == hash;
}

std::optional<QString> FileLocator::locateDerived(const QString& documentId,
                                                  const std::optional<QString>& stored,
                                                  AppPaths::FolderCheck* check) const {
    const QString path = absolute(stored);
    // With a check, the file is looked at once: the look that found it in its place says what it is.
    if (!path.isEmpty() && isFilePlace(documentId, path, check) &&
        (check != nullptr ? check->isFile(path) : QFileInfo(path).isFile())) {
        return path;
    }
    return std::nullopt;
}

DocumentPhoto FileLocator::located(const DocumentPhoto& photo, Check check) const {
    DocumentPhoto inside = photo;
    inside.originalPath = locate(photo.documentId, photo.originalPath, photo.contentHash, check);
    // The photo's hash describes the original, so the two copies are tested for place and
    // existence only, and `check` does not affect them.
    inside.optimizedPath = locateDerived(photo.documentId, photo.optimizedPath);
    inside.annotatedPath = locateDerived(photo.documentId, photo.annotatedPath);
    return inside;
}

bool FileLocator::contentMatches(const QString& absolutePath, const QString& hash) const {
    const std::optional<QString> actual = paths_.fileHashes().hashOf(absolutePath);
    return actual && *actual == hash;
}

std::optional<QString> FileLocator::findInDocumentFolders(const QString& documentId, const QString& contentHash,
                                                          std::optional<qint64> size) const {
    if (contentHash.isEmpty()) {
        return std::nullopt;
    }
    const DocumentFolders folders(paths_, documentId);
    for (const QString& folder : folders.all()) {
        const QFileInfo info(folder);
        // A document folder that is missing or is itself a link is passed over, and the search
        // goes on with the next one.
        if (!info.isDir() || info.isSymLink() || !paths_.isSafelyInside(folder, paths_.root())) {
            continue;
        }
        // Sorting by name makes the result repeatable: of two files with the same content in one
        // folder, the first by name is returned.
        for (const QFileInfo& file :
             QDir(folder).entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::Name)) {
            if (size && file.size() != *size) {
                continue;
            }
            const QString path = file.absoluteFilePath();
            if (folders.contains(path) && contentMatches(path, contentHash)) {
                return path;
            }
        }
    }
    return std::nullopt;
}

QString FileLocator::photoFolder(const QString& documentId) const {
    if (!AppPaths::isSafeSegment(documentId) || !paths_.hasRoot()) {
        return {};
    }
    return paths_.pathIn({QStringLiteral("tobrin"), QStringLiteral("documents"), documentId});
}

}  // namespace tobrin
