/*
 * Keeps a photo's marks as soft-deletable rows and never edits a mark in place: a save marks the
 * photo's live rows deleted and inserts fresh ones in the same transaction. Reading runs in two
 * stages, rows first and then elements decoded from their JSON, and a bad row is dropped at the
 * stage where it fails. Both write paths share one helper for the deletion, and each row they
 * change goes through the change recorder inside that transaction.
 */
#include "features/documents/data/photo_annotation_repository.h"

#include <QDebug>

#include "core/app_error.h"
#include "core/database/app_database.h"
#include "core/time/clock.h"

namespace tobrin {
namespace {

const QString kTable = QStringLiteral("photo_annotations");

}  // namespace

// An empty generator falls back to randomUuidV4. The recorder is built from the member uuids_, not
// the moved-from parameter, which works because uuids_ is declared before recorder_.
PhotoAnnotationRepository::PhotoAnnotationRepository(AppDatabase& database, const Clock& clock,
                                                     UuidGenerator uuids)
    : database_(database),
      clock_(clock),
      uuids_(uuids ? std::move(uuids) : UuidGenerator(randomUuidV4)),
      recorder_(clock, uuids_) {}

QList<PhotoAnnotation> PhotoAnnotationRepository::listRows(const QString& photoId) const {
    // rowid keeps the saved order among the rows of one save, which share their creation time.
    const auto rows = database_.instance()->query(
        "SELECT * FROM photo_annotations WHERE photo_id = ? AND deleted_at IS NULL ORDER BY created_at ASC, "
        "rowid ASC",
        {photoId});
    QList<PhotoAnnotation> annotations;
    annotations.reserve(static_cast<qsizetype>(rows.size()));
    for (const SqlRow& row : rows) {
        try {
            annotations.append(PhotoAnnotation::fromMap(row));
        } catch (const FormatError& error) {
            qWarning().noquote() << "Skipping unreadable row of photo_annotations" << row.text("id") << ":"
                                 << error.message();
        }
    }
    return annotations;
}

QList<PhotoAnnotationElement> PhotoAnnotationRepository::listElements(const QString& photoId) const {
    QList<PhotoAnnotationElement> elements;
    for (const PhotoAnnotation& row : listRows(photoId)) {
        if (!row.jsonData || row.jsonData->trimmed().isEmpty()) {
            continue;
        }
        try {
            elements.append(PhotoAnnotationElement::fromJson(parseJsonText(*row.jsonData)));
        } catch (const AppError&) {
            // A row another device wrote in a form this version does not know: the other marks still load.
        } catch (const Json::exception&) {
        }
    }
    return elements;
}

void PhotoAnnotationRepository::replaceElements(const QString& photoId,
                                                const QList<PhotoAnnotationElement>& elements) {
    // Read once, so all rows of this save carry the same created_at and only rowid orders them on
    // reading.
    const QString now = clock_.now().toIsoString();
    database_.instance()->transaction([&](Transaction& tx) {
        // Must come before the inserts: run afterwards, it would find the new rows live and mark
        // them deleted too.
        markLiveRowsDeleted(tx, photoId);
        for (const PhotoAnnotationElement& element : elements) {
            const QString id = uuids_();
            // A generated id that already exists takes over that row and makes it live again by
            // clearing deleted_at, instead of failing the save.
            tx.execute(
                "INSERT INTO photo_annotations (id, photo_id, annotation_type, json_data, created_at, "
                "updated_at) "
                "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET photo_id = excluded.photo_id, "
                "annotation_type = excluded.annotation_type, json_data = excluded.json_data, "
                "created_at = excluded.created_at, updated_at = excluded.updated_at, deleted_at = NULL",
                {id, photoId, photoAnnotationToolName(element.tool()), element.toJsonText(), now, now});
            recorder_.markUpsert(tx, kTable, id);
        }
    });
}

void PhotoAnnotationRepository::deleteForPhoto(const QString& photoId) {
    database_.instance()->transaction([&](Transaction& tx) { markLiveRowsDeleted(tx, photoId); });
}

void PhotoAnnotationRepository::markLiveRowsDeleted(Transaction& tx, const QString& photoId) const {
    // The ids are collected first because deletions are recorded row by row. A photo without live
    // rows yields an empty list and records nothing.
    const auto rows = tx.query(
        "SELECT id FROM photo_annotations WHERE photo_id = ? AND deleted_at IS NULL ORDER BY "
        "created_at ASC, rowid ASC",
        {photoId});
    for (const SqlRow& row : rows) {
        recorder_.markDelete(tx, kTable, row.text("id"));
    }
}

}  // namespace tobrin
