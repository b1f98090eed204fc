#include "features/documents/data/photo_annotation_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

#include <filesystem>
#include <system_error>

#include "core/app_error.h"
#include "core/storage/app_paths.h"
#include "core/storage/content_hash.h"
#include "features/documents/data/annotation_render_service.h"
#include "features/documents/data/document_folders.h"
#include "features/documents/data/file_locator.h"
#include "features/documents/data/photo_annotation_repository.h"
#include "features/documents/data/photo_repository.h"

namespace tobrin {
namespace {

[[noreturn]] void throwPhotoNotFound(const QString& photoId) {
    throw ArgumentError(QStringLiteral("Photo not found (photoId: %1)").arg(photoId.left(80)));
}

// Removes a file and swallows what the file system says (the copy is derived data).
void removeQuietly(const QString& path) {
    std::error_code ignored;
    std::filesystem::remove(std::filesystem::path(path.toStdString()), ignored);
}

}  // namespace

PhotoAnnotationService::PhotoAnnotationService(PhotoAnnotationRepository& annotations,
                                               PhotoRepository& photos, const AppPaths& paths)
    : annotations_(annotations), photos_(photos), paths_(paths) {}

QList<PhotoAnnotationElement> PhotoAnnotationService::list(const QString& photoId) const {
    return annotations_.listElements(photoId);
}

QString PhotoAnnotationService::targetPath(const QString& originalPath, const QString& photoId) {
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9_.\\-]"));
    QString safeId = photoId;
    safeId.replace(unsafe, QStringLiteral("_"));
    const QString folder = QFileInfo(originalPath).absolutePath();
    return QDir(folder).filePath(QStringLiteral("annotations/photo_%1_annotated.jpg").arg(safeId));
}

QString PhotoAnnotationService::copyPathFor(const FileLocator& locator, const QString& documentId,
                                            const QString& original, const QString& photoId) {
    if (!locator.isBlobFile(original)) {
        return targetPath(original, photoId);
    }
    const QString folder = locator.photoFolder(documentId);
    return folder.isEmpty() ? QString() : targetPath(folder + QStringLiteral("/photos/received"), photoId);
}

QString PhotoAnnotationService::marksStamp(const std::optional<QString>& contentHash,
                                           const QList<PhotoAnnotationElement>& elements) {
    QByteArray text = contentHash.value_or(QString()).toUtf8();
    for (const PhotoAnnotationElement& element : elements) {
        text.append('\n');
        text.append(element.toJsonText().toUtf8());
    }
    return sha256OfBytes(text);
}

std::optional<QString> PhotoAnnotationService::save(const QString& documentId,
                                                    const QList<PhotoAnnotationElement>& elements,
                                                    const QString& photoId) {
    if (elements.isEmpty()) {
        reset(documentId, photoId);
        return std::nullopt;
    }
    const auto photo = photos_.byId(photoId);
    if (!photo || !photo->originalPath || photo->originalPath->isEmpty()) {
        throwPhotoNotFound(photoId);
    }
    // Only the file the locator finds for the photo is read (its document folders or the blob of its
    // content), and the copy is written only into the document's folders, never through a symbolic link.
    const FileLocator locator(paths_);
    const DocumentFolders folders(paths_, photo->documentId);
    std::optional<QString> original =
        locator.locate(photo->documentId, photo->originalPath, photo->contentHash);
    if (!original) {
        // A file of the document's own that is gone: the renderer names what is missing.
        original = folders.confine(photo->originalPath);
        if (!original || QFileInfo::exists(*original)) {
            throwPhotoNotFound(photoId);
        }
    }
    const QString target = copyPathFor(locator, photo->documentId, *original, photoId);
    if (!folders.contains(target)) {
        throwPhotoNotFound(photoId);
    }
    paths_.ensureDirectory(QFileInfo(target).absolutePath());

    // Rendered beside the target under a temporary name; the previous copy stays until the rows are in.
    const QString staged =
        QStringLiteral("%1.%2.tmp").arg(target, QUuid::createUuid().toString(QUuid::Id128));
    try {
        AnnotationRenderService::renderToFile(elements, *original, staged,
                                              marksStamp(photo->contentHash, elements));
        annotations_.replaceElements(photoId, elements);
    } catch (...) {
        removeQuietly(staged);
        throw;
    }
    std::error_code error;
    std::filesystem::rename(std::filesystem::path(staged.toStdString()),
                            std::filesystem::path(target.toStdString()), error);
    if (error) {
        removeQuietly(staged);
        throw StateError(
            QStringLiteral("Could not write %1: %2").arg(target, QString::fromStdString(error.message())));
    }
    photos_.updateAnnotatedPath(documentId, photoId, target);
    return target;
}

void PhotoAnnotationService::reset(const QString& documentId, const QString& photoId) {
    const auto photo = photos_.byId(photoId);
    annotations_.deleteForPhoto(photoId);
    if (!photo) {
        return;  // no live photo to clear a path on (and no change record for a row that is not there)
    }
    // The copy goes only from the photo's own document folders; a path elsewhere is left alone.
    DocumentFolders(paths_, photo->documentId).removeFile(photo->annotatedPath);
    photos_.updateAnnotatedPath(documentId, photoId, std::nullopt);
}

}  // namespace tobrin
