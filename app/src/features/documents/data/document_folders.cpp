/*
 * Builds a document's folder list once, in the constructor, and tests each path handed in against
 * it. Both confine and removeFile go through contains, so an empty list refuses every path and
 * gives removeAll nothing to do. Refused paths go to warnOnce, whose record is shared by all
 * instances in the process.
 */
#include "features/documents/data/document_folders.h"

#include <QDebug>
#include <QFileInfo>
#include <QSet>

#include <mutex>

#include "core/app_error.h"
#include "core/storage/app_paths.h"

namespace tobrin {

// Keeps a reference to `paths`, which must outlive this object.
DocumentFolders::DocumentFolders(const AppPaths& paths, const QString& documentId)
    : paths_(paths), documentId_(documentId) {
    if (AppPaths::isSafeSegment(documentId) && paths.hasRoot()) {
        // A safe id is its own photo folder name (photo storage changes only characters a safe id lacks).
        folders_ = {paths.pathIn({QStringLiteral("documents"), documentId}),
                    paths.pathIn({QStringLiteral("generated"), documentId}),
                    paths.pathIn({QStringLiteral("tobrin"), QStringLiteral("documents"), documentId})};
    }
}

void DocumentFolders::warnOnce(const QString& what, const QString& path) {
    static std::mutex mutex;
    static QSet<QString> warned;
    {
        std::lock_guard lock(mutex);
        // The key is the path alone, so a path refused by confine is not logged again by
        // removeFile. Once 10,001 paths are held, new ones are dropped silently, which bounds the
        // memory.
        if (warned.size() > 10'000 || warned.contains(path)) {
            return;
        }
        warned.insert(path);
    }
    qWarning().noquote() << what << path.left(200);
}

bool DocumentFolders::contains(const QString& absolutePath, AppPaths::FolderCheck* check) const {
    // A relative path is refused here, so callers resolve stored paths first.
    if (absolutePath.isEmpty() || !QFileInfo(absolutePath).isAbsolute()) {
        return false;
    }
    for (const QString& folder : folders_) {
        if (check != nullptr ? check->isSafelyInside(absolutePath, folder)
                             : paths_.isSafelyInside(absolutePath, folder)) {
            return true;
        }
    }
    return false;
}

std::optional<QString> DocumentFolders::confine(const std::optional<QString>& path) const {
    if (!path || path->isEmpty()) {
        return std::nullopt;
    }
    if (!contains(*path)) {
        warnOnce(QStringLiteral("Not using a file outside the folders of document %1:").arg(documentId_.left(80)),
                 *path);
        return std::nullopt;
    }
    return AppPaths::normalize(*path);
}

bool DocumentFolders::removeFile(const std::optional<QString>& path) const {
    if (!path || path->isEmpty()) {
        return true;
    }
    if (!contains(*path)) {
        warnOnce(QStringLiteral("Not removing a file outside the folders of document %1:").arg(documentId_.left(80)),
                 *path);
        // A refused path counts as success: false is kept for the document's own files that could
        // not be removed.
        return true;
    }
    try {
        return paths_.removeFile(*path);
    } catch (const AppError& error) {
        qWarning().noquote() << error.message();
        return false;
    }
}

void DocumentFolders::removeAll() const {
    for (const QString& folder : folders_) {
        // Caught per folder, so a failure in one does not keep the others from being removed.
        try {
            if (!paths_.removeDirectory(folder)) {
                qWarning().noquote() << "Could not remove everything in" << folder;
            }
        } catch (const AppError& error) {
            qWarning().noquote() << error.message();
        }
    }
}

}  // namespace tobrin
