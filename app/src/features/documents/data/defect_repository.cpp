/*
 * Keeps a document's defects by handing each operation to one ordered child table and supplying
 * only what is particular to defects: how a record is filled in, and how photos go along with a
 * removal. Numbering, sort order and timestamps come back from that table as a placement.
 */
#include "features/documents/data/defect_repository.h"

#include "features/documents/data/photo_repository.h"

namespace tobrin {

DefectRepository::DefectRepository(AppDatabase& database, DocumentRepository& documents, const Clock& clock,
                                   UuidGenerator uuids)
    : table_(database, documents, clock, std::move(uuids), QStringLiteral("defects")) {}

QString DefectRepository::save(const QString& documentId, const QString& description,
                               const std::optional<QString>& category, const std::optional<QString>& comment,
                               const std::optional<QString>& objectGroup,
                               const std::optional<QString>& recommendation, const std::optional<QString>& severity,
                               const std::optional<QString>& id) {
    // The record is built afresh from the arguments and the placement, and nothing is read from
    // the stored defect. An edit therefore has to pass all texts again, not just the changed one.
    return table_.save(documentId, id, [&](const ChildPlacement& placement) {
        Defect defect;
        defect.id = placement.id;
        defect.documentId = documentId;
        defect.number = placement.number;
        defect.objectGroup = objectGroup;
        defect.category = category;
        defect.description = description;
        defect.severity = severity;
        defect.recommendation = recommendation;
        defect.comment = comment;
        defect.sortOrder = placement.sortOrder;
        defect.createdAt = placement.createdAt;
        defect.updatedAt = placement.updatedAt;
        return defect.toMap();
    });
}

void DefectRepository::removeWithPhotos(const QString& documentId, const QString& id, PhotoRepository& photos) {
    // Declared outside the callback because the list is filled inside the transaction but needed
    // after it.
    QList<DocumentPhoto> removed;
    table_.remove(documentId, id,
                  [&](Transaction& tx) { removed = photos.removeOwnedIn(tx, documentId, id, std::nullopt); });
    // Not reached when the removal throws, so the files stay as long as their rows do.
    photos.removeFiles(removed);
}

}  // namespace tobrin
