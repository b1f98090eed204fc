/*
 * Saves and deletes the inspection stages of a document through the shared ordered table, which
 * runs the transaction, numbers the rows and touches the document afterwards.
 */
#include "features/documents/data/inspection_stage_repository.h"

#include "features/documents/data/photo_repository.h"

namespace tobrin {

InspectionStageRepository::InspectionStageRepository(AppDatabase& database, DocumentRepository& documents,
                                                     const Clock& clock, UuidGenerator uuids)
    : table_(database, documents, clock, std::move(uuids), QStringLiteral("inspection_stages")) {}

QString InspectionStageRepository::save(const QString& documentId, const QString& title,
                                        const std::optional<QString>& comment,
                                        const std::optional<QString>& conclusion, const std::optional<QString>& id) {
    // The callback runs inside the transaction, once the placement is known: saving stage 2 again
    // keeps number 2, while a new stage after three live ones gets 4.
    return table_.save(documentId, id, [&](const ChildPlacement& placement) {
        InspectionStage stage;
        stage.id = placement.id;
        stage.documentId = documentId;
        stage.number = placement.number;
        stage.title = title;
        stage.comment = comment;
        stage.conclusion = conclusion;
        stage.sortOrder = placement.sortOrder;
        stage.createdAt = placement.createdAt;
        stage.updatedAt = placement.updatedAt;
        return stage.toMap();
    });
}

void InspectionStageRepository::removeWithPhotos(const QString& documentId, const QString& id, PhotoRepository& photos) {
    QList<DocumentPhoto> removed;
    table_.remove(documentId, id,
                  [&](Transaction& tx) { removed = photos.removeOwnedIn(tx, documentId, std::nullopt, id); });
    // Files go only after the transaction has returned. If it throws, this line is not reached,
    // and the photo rows that stay still have their files.
    photos.removeFiles(removed);
}

}  // namespace tobrin
