#pragma once

#include <QString>
#include <QStringList>

#include <optional>

#include "core/storage/app_paths.h"

namespace tobrin {

// The folders below the documents directory that hold one document's files:
//   documents/<id>            signature images
//   generated/<id>            generated PDFs
//   tobrin/documents/<id>     photos and their annotated copies
// A file of a document is read, written or removed only when it lies inside one of them, with no
// symbolic link on the way (AppPaths::isSafelyInside). A path that a row names elsewhere (the
// database, another document's PDF, a file outside the documents directory) is left alone. An id that
// cannot be a folder name has no folders, so nothing of it is touched.
class DocumentFolders {
public:
    DocumentFolders(const AppPaths& paths, const QString& documentId);

    // The three folders (absolute, not created); empty for an unsafe id or an unset root.
    const QStringList& all() const { return folders_; }
    // True when `absolutePath` is a file place of this document. `check` (when given) looks at each
    // folder on the way once for a whole pass over many files.
    bool contains(const QString& absolutePath, AppPaths::FolderCheck* check = nullptr) const;
    // `path` when it is set, not empty and a file place of this document; none otherwise (logged once
    // per path when it was set but refused).
    std::optional<QString> confine(const std::optional<QString>& path) const;

    // Removes a file of this document when it exists. A path outside the document's folders is not
    // touched and is logged once. Returns false when a file of the document could not be removed.
    bool removeFile(const std::optional<QString>& path) const;
    // Removes the three folders with everything in them (links inside are removed, never followed).
    void removeAll() const;

    // Writes one warning per distinct path for the life of the process.
    static void warnOnce(const QString& what, const QString& path);

private:
    const AppPaths& paths_;
    QString documentId_;
    QStringList folders_;
};

}  // namespace tobrin
