#pragma once

#include <QList>
#include <QString>

#include <optional>

#include "features/documents/domain/photo_annotation_element.h"

namespace tobrin {

class AppPaths;
class FileLocator;
class PhotoAnnotationRepository;
class PhotoRepository;

// What the annotation editor calls: keeps a photo's marks as rows and as the flattened annotated copy
// "annotations/photo_<id>_annotated.jpg" beside the original, whose path it records on the photo.
//
// A save renders the new copy under a temporary name first and puts it in place only after the rows are
// committed, so a save that fails at any step before leaves the previous copy, rows and path as they were.
// Rendering decodes the whole photo: call save() from a background task.
class PhotoAnnotationService {
  public:
    PhotoAnnotationService(PhotoAnnotationRepository& annotations, PhotoRepository& photos,
                           const AppPaths& paths);

    QList<PhotoAnnotationElement> list(const QString& photoId) const;
    // Stores the marks of a live photo and returns the absolute path of its annotated copy; an empty list
    // resets the photo and returns none. ArgumentError("Photo not found ...") for a photo that is not live,
    // has no original or whose original or copy would lie outside the photo's document folders (or
    // behind a symbolic link); the renderer's errors for an original that is missing, not an image or
    // too large to decode.
    std::optional<QString> save(const QString& documentId, const QList<PhotoAnnotationElement>& elements,
                                const QString& photoId);
    // Removes the marks: rows soft-deleted, the copy removed (only from the photo's own document
    // folders), the path cleared.
    void reset(const QString& documentId, const QString& photoId);

    // The annotated copy's path for an original: its folder, "annotations", "photo_<safe id>_annotated.jpg"
    // (every character of the id outside A-Z, a-z, 0-9, "_", "." and "-" becomes "_").
    static QString targetPath(const QString& originalPath, const QString& photoId);
    // Where the marked copy of a photo goes on this device: beside the original when it lies in the
    // document's folders, else (an original that came by sync) in the document's photo folder.
    static QString copyPathFor(const FileLocator& locator, const QString& documentId, const QString& original,
                               const QString& photoId);
    // What a marked copy is drawn from: the original's content hash and the elements. A copy whose
    // stored stamp differs is out of date.
    static QString marksStamp(const std::optional<QString>& contentHash,
                              const QList<PhotoAnnotationElement>& elements);

  private:
    PhotoAnnotationRepository& annotations_;
    PhotoRepository& photos_;
    const AppPaths& paths_;
};

}  // namespace tobrin
