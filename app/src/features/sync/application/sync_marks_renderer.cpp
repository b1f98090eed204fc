/*
 * Brings the drawn copy of each photo in line with its marks. One query picks the candidate
 * photos, then each is handled on its own: the copy is dropped when no marks are left, kept when
 * its stamp still matches, and otherwise drawn to a temporary file, moved into place and recorded
 * in the row. A failure ends the work on that photo only and becomes a note, written to the logger
 * after the loop.
 */
#include "features/sync/application/sync_marks_renderer.h"

#include <QFileInfo>
#include <QUuid>

#include <filesystem>

#include "core/database/app_database.h"
#include "core/storage/app_paths.h"
#include "features/documents/data/annotation_render_service.h"
#include "features/documents/data/document_folders.h"
#include "features/documents/data/file_locator.h"
#include "features/documents/data/photo_annotation_service.h"

namespace tobrin {

SyncMarksRenderer::SyncMarksRenderer(AppDatabase& database, const AppPaths& paths)
    : database_(database), paths_(paths) {}

void SyncMarksRenderer::setPhotoAnnotations(PhotoAnnotationService* annotations) {
    std::lock_guard lock(mutex_);
    annotations_ = annotations;
}

int SyncMarksRenderer::renderMissing(const SyncLogger& logger) {
    PhotoAnnotationService* annotations = nullptr;
    {
        // Only the pointer is read under the lock, so setPhotoAnnotations() does not wait for a
        // whole run; the service itself must outlive the run.
        std::lock_guard lock(mutex_);
        annotations = annotations_;
    }
    if (annotations == nullptr) {
        return 0;
    }
    SyncNotes notes;
    const FileLocator locator(paths_);
    auto connection = database_.instance();
    // A recorded copy qualifies a photo even without live marks, since that is how copies left
    // over from removed marks are found.
    const auto photos = connection->query(
        QStringLiteral("SELECT p.id, p.document_id, p.original_path, p.annotated_path, p.content_hash FROM "
                       "document_photos p WHERE p.deleted_at IS NULL AND (p.annotated_path IS NOT NULL OR "
                       "EXISTS (SELECT 1 FROM photo_annotations a WHERE a.photo_id = p.id AND "
                       "a.deleted_at IS NULL))"));
    int rendered = 0;
    for (const SqlRow& photo : photos) {
        const QString id = photo.text(QStringLiteral("id"));
        const QString documentId = photo.text(QStringLiteral("document_id"));
        const std::optional<QString> hash = photo.optionalText(QStringLiteral("content_hash"));
        const SqlValue storedCopy = photo.value(QStringLiteral("annotated_path"));
        // The copy is written only while the row still names the original and the copy this run read.
        const auto setCopy = [&](const SqlValue& path) {
            // IS also matches NULL: for a photo without a copy yet, "annotated_path = NULL" would
            // match no row and the new copy would never be recorded. False means the row changed
            // or went since it was read.
            return connection->execute(
                       QStringLiteral("UPDATE document_photos SET annotated_path = ? WHERE id = ? AND "
                                      "content_hash IS ? AND annotated_path IS ?"),
                       {path, id, hash ? SqlValue(*hash) : SqlValue(), storedCopy}) > 0;
        };
        QString staged;
        try {
            const QList<PhotoAnnotationElement> elements = annotations->list(id);
            const std::optional<QString> copy =
                locator.locateDerived(documentId, photo.optionalText(QStringLiteral("annotated_path")));
            if (elements.isEmpty()) {
                // The marks were removed on another device: the copy goes with them.
                if (setCopy(SqlValue()) && copy) {
                    // Reached only once the row has stopped naming the copy, so a file that a
                    // changed row may still use is left alone.
                    DocumentFolders(paths_, documentId).removeFile(copy);
                }
                continue;
            }
            const std::optional<QString> original =
                locator.locate(documentId, photo.optionalText(QStringLiteral("original_path")), hash);
            if (!original) {
                continue;  // its file has not arrived yet
            }
            const QString stamp = PhotoAnnotationService::marksStamp(hash, elements);
            // The stamp is built from the original's hash and the marks, so a match means that the
            // copy needs no drawing.
            if (copy && AnnotationRenderService::stampOf(*copy) == stamp) {
                continue;
            }
            const QString target = PhotoAnnotationService::copyPathFor(locator, documentId, *original, id);
            if (target.isEmpty() || !DocumentFolders(paths_, documentId).contains(target)) {
                continue;
            }
            paths_.ensureDirectory(QFileInfo(target).absolutePath());
            // Staged beside the target under a unique name: the rename stays within one directory,
            // and a half-drawn picture never stands under the final name.
            staged = QStringLiteral("%1.%2.tmp").arg(target, QUuid::createUuid().toString(QUuid::Id128));
            AnnotationRenderService::renderToFile(elements, *original, staged, stamp);
            std::filesystem::rename(staged.toStdString(), target.toStdString());
            // From here the temporary file no longer exists, so a failure while recording leaves
            // the handler nothing to remove.
            staged.clear();
            // The copy belongs to this device: no edit time, no change record.
            if (setCopy(paths_.store(target))) {
                ++rendered;
            }
        } catch (const std::exception& error) {
            if (!staged.isEmpty()) {
                // The error_code overload keeps a failed removal from throwing out of the handler
                // and ending the run for the remaining photos.
                std::error_code ignored;
                std::filesystem::remove(staged.toStdString(), ignored);
            }
            notes.add(
                QStringLiteral("Marks of photo %1 not drawn: %2").arg(id, QString::fromUtf8(error.what())));
        }
    }
    notes.flush(logger);
    return rendered;
}

}  // namespace tobrin
