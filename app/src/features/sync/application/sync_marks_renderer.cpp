#include "features/sync/application/sync_marks_renderer.h"

#include <QFileInfo>
#include <QUuid>

#include <filesystem>

#include "core/database/app_database.h"
#include "core/storage/app_paths.h"
#include "features/documents/data/annotation_render_service.h"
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
        std::lock_guard lock(mutex_);
        annotations = annotations_;
    }
    if (annotations == nullptr) {
        return 0;
    }
    const auto inside = [this](const std::optional<QString>& stored) -> QString {
        if (!stored || stored->isEmpty()) {
            return {};
        }
        const QString absolute = AppPaths::normalize(paths_.resolve(*stored));
        return !absolute.isEmpty() && paths_.isInsideRoot(absolute) && QFileInfo(absolute).isFile()
                   ? absolute
                   : QString();
    };
    auto connection = database_.instance();
    const auto photos =
        connection->query(QStringLiteral("SELECT p.id, p.original_path, p.annotated_path FROM "
                                         "document_photos p WHERE p.deleted_at IS NULL AND "
                                         "p.original_path IS NOT NULL AND EXISTS (SELECT 1 FROM "
                                         "photo_annotations a WHERE a.photo_id = p.id AND "
                                         "a.deleted_at IS NULL)"));
    int rendered = 0;
    for (const SqlRow& photo : photos) {
        const QString id = photo.text(QStringLiteral("id"));
        if (!inside(photo.optionalText(QStringLiteral("annotated_path"))).isEmpty()) {
            continue;
        }
        const QString original = inside(photo.optionalText(QStringLiteral("original_path")));
        if (original.isEmpty()) {
            continue;  // its file has not arrived yet
        }
        QString staged;
        try {
            const QList<PhotoAnnotationElement> elements = annotations->list(id);
            if (elements.isEmpty()) {
                continue;
            }
            const QString target = paths_.requireInsideRoot(PhotoAnnotationService::targetPath(original, id));
            paths_.ensureDirectory(QFileInfo(target).absolutePath());
            staged = QStringLiteral("%1.%2.tmp").arg(target, QUuid::createUuid().toString(QUuid::Id128));
            AnnotationRenderService::renderToFile(elements, original, staged);
            std::filesystem::rename(staged.toStdString(), target.toStdString());
            staged.clear();
            // The copy belongs to this device: no edit time, no change record.
            connection->execute(QStringLiteral("UPDATE document_photos SET annotated_path = ? WHERE id = ?"),
                                {paths_.store(target), id});
            ++rendered;
        } catch (const std::exception& error) {
            if (!staged.isEmpty()) {
                std::error_code ignored;
                std::filesystem::remove(staged.toStdString(), ignored);
            }
            if (logger) {
                logger(QStringLiteral("Marks of photo %1 not drawn: %2")
                           .arg(id, QString::fromUtf8(error.what())));
            }
        }
    }
    return rendered;
}

}  // namespace tobrin
