#pragma once

#include <QList>
#include <QString>

#include <optional>

#include "features/documents/data/ordered_child_table.h"
#include "features/documents/domain/document_child_records.h"

namespace tobrin {

class PhotoRepository;

// The defects of a defect report, numbered 1..n per document.
class DefectRepository {
public:
    DefectRepository(AppDatabase& database, DocumentRepository& documents, const Clock& clock,
                     UuidGenerator uuids = randomUuidV4);

    QList<Defect> list(const QString& documentId) const { return table_.list(documentId); }
    std::optional<Defect> byId(const QString& id) const { return table_.byId(id); }
    // Saves a new defect at the end of the list, or edits the live defect with `id` in place.
    QString save(const QString& documentId, const QString& description, const std::optional<QString>& category,
                 const std::optional<QString>& comment, const std::optional<QString>& objectGroup,
                 const std::optional<QString>& recommendation, const std::optional<QString>& severity,
                 const std::optional<QString>& id = std::nullopt);
    // Soft-deletes the defect and renumbers the others. The caller removes its photos first.
    void remove(const QString& documentId, const QString& id) { table_.remove(documentId, id); }
    // Soft-deletes the defect with its photos and their annotations and renumbers the others, all in one
    // transaction; the photo files are removed after the commit. A failure changes nothing.
    void removeWithPhotos(const QString& documentId, const QString& id, PhotoRepository& photos);
    // Moves the defect by `offset` places (-1 up, +1 down).
    void move(const QString& documentId, const QString& id, int offset) { table_.move(documentId, id, offset); }

private:
    OrderedChildTable<Defect> table_;
};

}  // namespace tobrin
