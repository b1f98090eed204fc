#include "features/documents/data/file_locator.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>

#include <mutex>

#include "core/storage/app_paths.h"
#include "core/storage/content_hash.h"
#include "features/documents/data/document_folders.h"

namespace tobrin {
namespace {

// Hashes of files already read, by path; an entry counts only while size and modification time agree.
class CheckedFiles {
  public:
    std::optional<QString> hashOf(const QString& path) {
        const QFileInfo info(path);
        if (!info.isFile()) {
            return std::nullopt;
        }
        const qint64 size = info.size();
        const qint64 modified = info.lastModified().toMSecsSinceEpoch();
        {
            std::lock_guard lock(mutex_);
            const auto found = entries_.constFind(path);
            if (found != entries_.constEnd() && found->size == size && found->modified == modified) {
                return found->hash;
            }
        }
        const std::optional<QString> hash = sha256OfFile(path);
        if (!hash) {
            return std::nullopt;
        }
        std::lock_guard lock(mutex_);
        if (entries_.size() >= kMaxEntries) {
            entries_.clear();
        }
        entries_.insert(path, Entry{size, modified, *hash});
        return hash;
    }

  private:
    static constexpr qsizetype kMaxEntries = 50'000;
    struct Entry {
        qint64 size;
        qint64 modified;
        QString hash;
    };
    std::mutex mutex_;
    QHash<QString, Entry> entries_;
};

CheckedFiles& checkedFiles() {
    static CheckedFiles files;
    return files;
}

}  // namespace

FileLocator::FileLocator(const AppPaths& paths) : paths_(paths) {}

QString FileLocator::blobFolder() const {
    return paths_.hasRoot() ? paths_.pathIn({QStringLiteral("sync_blobs")}) : QString();
}

QString FileLocator::blobFile(const QString& hash) const {
    if (!isContentHash(hash) || !paths_.hasRoot()) {
        return {};
    }
    return paths_.pathIn({QStringLiteral("sync_blobs"), hash});
}

bool FileLocator::isBlobFile(const QString& absolutePath) const {
    const QString folder = blobFolder();
    if (folder.isEmpty() || absolutePath.isEmpty()) {
        return false;
    }
    const QString normalized = AppPaths::normalize(absolutePath);
    const QFileInfo info(normalized);
    return AppPaths::normalize(info.absolutePath()) == folder && isContentHash(info.fileName()) &&
           paths_.isSafelyInside(normalized, folder);
}

bool FileLocator::isFilePlace(const QString& documentId, const QString& absolutePath) const {
    return isBlobFile(absolutePath) ||
           DocumentFolders(paths_, documentId).contains(AppPaths::normalize(absolutePath));
}

QString FileLocator::absolute(const std::optional<QString>& stored) const {
    if (!stored || stored->isEmpty() || !paths_.hasRoot()) {
        return {};
    }
    const QString path = AppPaths::normalize(paths_.resolve(*stored));
    return !path.isEmpty() && paths_.isInsideRoot(path) ? path : QString();
}

std::optional<QString> FileLocator::locate(const QString& documentId, const std::optional<QString>& stored,
                                           const std::optional<QString>& contentHash) const {
    const QString path = absolute(stored);
    const bool hashed = contentHash && !contentHash->isEmpty();
    if (!path.isEmpty() && isFilePlace(documentId, path) && QFileInfo(path).isFile() &&
        (!hashed || contentMatches(path, *contentHash))) {
        return path;
    }
    if (!hashed) {
        return std::nullopt;
    }
    const QString blob = blobFile(*contentHash);
    if (!blob.isEmpty() && blob != path && isBlobFile(blob) && contentMatches(blob, *contentHash)) {
        return blob;
    }
    return std::nullopt;
}

std::optional<QString> FileLocator::locateDerived(const QString& documentId,
                                                  const std::optional<QString>& stored) const {
    const QString path = absolute(stored);
    if (!path.isEmpty() && isFilePlace(documentId, path) && QFileInfo(path).isFile()) {
        return path;
    }
    return std::nullopt;
}

DocumentPhoto FileLocator::located(const DocumentPhoto& photo) const {
    DocumentPhoto inside = photo;
    inside.originalPath = locate(photo.documentId, photo.originalPath, photo.contentHash);
    inside.optimizedPath = locateDerived(photo.documentId, photo.optimizedPath);
    inside.annotatedPath = locateDerived(photo.documentId, photo.annotatedPath);
    return inside;
}

bool FileLocator::contentMatches(const QString& absolutePath, const QString& hash) const {
    const std::optional<QString> actual = checkedFiles().hashOf(AppPaths::normalize(absolutePath));
    return actual && *actual == hash;
}

QString FileLocator::photoFolder(const QString& documentId) const {
    if (!AppPaths::isSafeSegment(documentId) || !paths_.hasRoot()) {
        return {};
    }
    return paths_.pathIn({QStringLiteral("tobrin"), QStringLiteral("documents"), documentId});
}

}  // namespace tobrin
