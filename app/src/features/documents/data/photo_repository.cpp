/*
 * Stores photos as a row plus files on disk and keeps the two in step although only the row can be
 * rolled back. New files are therefore written before the transaction and deleted again if it
 * fails, while old files are deleted only after the commit. Row changes are recorded for sync in
 * the transaction that makes them, and the single-photo writes then touch the document. Deleting a
 * photo also deletes its marks, which take over its deletion time.
 */
#include "features/documents/data/photo_repository.h"

#include "features/sync/data/sync_blob_files.h"

#include <QDebug>
#include <QFileInfo>

#include "core/app_error.h"
#include "core/database/app_database.h"
#include "core/database/database_schema.h"
#include "core/storage/app_paths.h"
#include "core/time/clock.h"
#include "features/documents/data/document_repository.h"
#include "features/documents/data/row_statements.h"

namespace tobrin {

namespace {

const QString kTable = QStringLiteral("document_photos");

// Null and the empty string both count as "no value", matching the SQL conditions below that
// accept NULL or ''.
bool hasText(const std::optional<QString>& value) {
    return value && !value->isEmpty();
}

// The condition on one owner column: equal to the id, or empty when there is none.
QString ownerCondition(const QString& column, const std::optional<QString>& id, SqlParams& params) {
    // A value is appended only in this branch, so callers must build the conditions in the order
    // their placeholders appear in the SQL. For defect "d1" and no stage, the defect condition is
    // "defect_id = ?", the stage condition tests for NULL or '', and params holds the document id
    // followed by "d1".
    if (hasText(id)) {
        params.push_back(*id);
        return column + QStringLiteral(" = ?");
    }
    return QStringLiteral("(%1 IS NULL OR %1 = '')").arg(column);
}

// Called before anything is stored, so a bad path leaves neither a file nor a row behind. A
// directory is refused as well.
void requireSourceFile(const QString& sourcePath) {
    if (!QFileInfo(sourcePath).isFile()) {
        throw ArgumentError(QStringLiteral("sourcePath: File not found: %1").arg(sourcePath));
    }
}

}  // namespace

PhotoRepository::PhotoRepository(AppDatabase& database, DocumentRepository& documents, const AppPaths& paths,
                                 const Clock& clock, UuidGenerator uuids)
    : database_(database),
      documents_(documents),
      paths_(paths),
      clock_(clock),
      uuids_(uuids ? std::move(uuids) : UuidGenerator(randomUuidV4)),
      storage_(paths, clock),
      recorder_(clock, uuids_) {}

// Takes the session from the caller, so it can run under a read lease or inside an open
// transaction. A missing owner is a condition, not a wildcard: with neither id given, only photos
// that belong to no defect and no stage are returned, not all photos of the document. Equal
// sort_order values are ordered by creation time.
QList<DocumentPhoto> PhotoRepository::listIn(SqlSession& session, const QString& documentId,
                                             const std::optional<QString>& defectId,
                                             const std::optional<QString>& inspectionStageId) const {
    SqlParams params{documentId};
    const QString defect = ownerCondition(QStringLiteral("defect_id"), defectId, params);
    const QString stage = ownerCondition(QStringLiteral("inspection_stage_id"), inspectionStageId, params);
    const auto rows =
        session.query(QStringLiteral("SELECT * FROM document_photos WHERE document_id = ? AND %1 AND %2 "
                                     "AND deleted_at IS NULL ORDER BY sort_order ASC, created_at ASC")
                          .arg(defect, stage),
                      params);
    QList<DocumentPhoto> photos;
    photos.reserve(static_cast<qsizetype>(rows.size()));
    for (const SqlRow& row : rows) {
        try {
            photos.append(DocumentPhoto::fromMap(row, paths_));
        } catch (const FormatError& error) {
            qWarning().noquote() << "Skipping unreadable photo" << row.value("id").toText() << ":"
                                 << error.message();
        }
    }
    return photos;
}

QList<DocumentPhoto> PhotoRepository::list(const QString& documentId, const std::optional<QString>& defectId,
                                           const std::optional<QString>& inspectionStageId) const {
    return database_.instance()->withLease(
        [&](SqlSession& session) { return listIn(session, documentId, defectId, inspectionStageId); });
}

// Finds live photos only. Unlike the list, it does not catch FormatError, so an unreadable row
// throws to the caller.
std::optional<DocumentPhoto> PhotoRepository::byId(const QString& id) const {
    const auto row = database_.instance()->queryOne(
        QStringLiteral("SELECT * FROM document_photos WHERE id = ? AND deleted_at IS NULL LIMIT 1"), {id});
    if (!row) {
        return std::nullopt;
    }
    return DocumentPhoto::fromMap(*row, paths_);
}

QHash<QString, qint64> PhotoRepository::countsByColumn(const QString& documentId,
                                                       const QString& column) const {
    // A column name cannot be bound as a parameter, so it is quoted and placed into the SQL text.
    // Owners without live photos form no group and are absent from the result: read a missing key
    // as zero.
    const QString quoted = DatabaseSchema::quoted(column);  // one of the two owner columns
    const auto rows = database_.instance()->query(
        QStringLiteral("SELECT %1 AS owner, COUNT(*) AS photos FROM document_photos WHERE document_id = ? "
                       "AND %1 IS NOT NULL AND %1 <> '' AND deleted_at IS NULL GROUP BY %1")
            .arg(quoted),
        {documentId});
    QHash<QString, qint64> counts;
    for (const SqlRow& row : rows) {
        counts.insert(row.text("owner"), row.int64("photos"));
    }
    return counts;
}

QHash<QString, qint64> PhotoRepository::countsByDefect(const QString& documentId) const {
    return countsByColumn(documentId, QStringLiteral("defect_id"));
}

QHash<QString, qint64> PhotoRepository::countsByStage(const QString& documentId) const {
    return countsByColumn(documentId, QStringLiteral("inspection_stage_id"));
}

// The file is copied into storage first, then the row is written with the measurements and hash of
// that copy. The document is touched only once the row is committed.
QString PhotoRepository::addFromPath(const std::optional<QString>& defectId, const QString& documentId,
                                     const std::optional<QString>& inspectionStageId,
                                     const std::optional<QString>& photoType, const QString& sourcePath) {
    requireSourceFile(sourcePath);
    const QString id = uuids_();
    const StoredPhotoFile stored = storage_.saveOriginal(defectId, documentId, inspectionStageId, sourcePath);
    const LocalDateTime now = clock_.now();

    DocumentPhoto photo;
    photo.id = id;
    photo.documentId = documentId;
    photo.defectId = hasText(defectId) ? defectId : std::nullopt;
    photo.inspectionStageId = hasText(inspectionStageId) ? inspectionStageId : std::nullopt;
    // A given type wins, even over the owner. Otherwise a defect comes before a stage: with both
    // ids set the type is "defect", with neither it is "general".
    photo.photoType = photoType                    ? *photoType
                      : hasText(defectId)          ? QStringLiteral("defect")
                      : hasText(inspectionStageId) ? QStringLiteral("inspection_stage")
                                                   : QStringLiteral("general");
    photo.originalPath = stored.path;
    photo.width = stored.metadata.width;
    photo.height = stored.metadata.height;
    photo.fileSize = stored.metadata.fileSize;
    photo.createdAt = now;
    photo.updatedAt = now;

    try {
        database_.instance()->transaction([&](Transaction& tx) {
            // Counted inside the writing transaction, so two adds to one group never share a place.
            SqlParams params{documentId};
            const QString defect = ownerCondition(QStringLiteral("defect_id"), defectId, params);
            const QString stage =
                ownerCondition(QStringLiteral("inspection_stage_id"), inspectionStageId, params);
            // Places count from 1 within the group: with three live photos there, the new one gets
            // 4. Deleted photos are not counted.
            photo.sortOrder =
                tx.queryValue(QStringLiteral("SELECT COUNT(*) FROM document_photos WHERE document_id = ? "
                                             "AND %1 AND %2 AND deleted_at IS NULL")
                                  .arg(defect, stage),
                              params)
                    .toInt64() +
                1;
            RowMap row = photo.toMap(paths_);
            // The hash was not set on the photo object above, so it goes straight into the row.
            row.set(QStringLiteral("content_hash"), stored.contentHash);
            rowsql::upsert(tx, kTable, row);
            recorder_.markUpsert(tx, kTable, id);
        });
    } catch (...) {
        // The rollback covers only the database, so the copied file has to be removed by hand
        // before the error goes on to the caller.
        storage_.deleteIfExists(documentId, stored.path);
        throw;
    }
    documents_.touch(documentId);
    return id;
}

// Swaps the picture under an existing photo: id, owner, type and place stay, and only the file
// columns change. The old files stay on disk until the update is committed, so a failure leaves
// the photo as it was.
void PhotoRepository::replace(const QString& documentId, const QString& photoId, const QString& sourcePath) {
    requireSourceFile(sourcePath);
    const std::optional<DocumentPhoto> old = byId(photoId);
    if (!old) {
        throw ArgumentError(QStringLiteral("id: Photo not found: %1").arg(photoId));
    }
    const StoredPhotoFile stored =
        storage_.saveOriginal(old->defectId, documentId, old->inspectionStageId, sourcePath);
    try {
        database_.instance()->transaction([&](Transaction& tx) {
            // The optimized and annotated copies were made from the previous picture, so their
            // paths are cleared together with the change of original.
            tx.execute(QStringLiteral(
                           "UPDATE document_photos SET original_path = ?, optimized_path = NULL, "
                           "annotated_path = NULL, width = ?, height = ?, file_size = ?, content_hash = ?, "
                           "blob_status = 'local', updated_at = ? WHERE id = ?"),
                       {paths_.store(stored.path), stored.metadata.width, stored.metadata.height,
                        stored.metadata.fileSize, stored.contentHash, clock_.now().toIsoString(), photoId});
            recorder_.markUpsert(tx, kTable, photoId);
        });
    } catch (...) {
        storage_.deleteIfExists(documentId, stored.path);
        throw;
    }
    // The old files go only from the photo's own document folders.
    for (const std::optional<QString>& path : {old->originalPath, old->optimizedPath, old->annotatedPath}) {
        // Paths are compared in normalized form, so a new file stored under an old path is not
        // deleted right after it was saved.
        if (hasText(path) && AppPaths::normalize(*path) != AppPaths::normalize(stored.path)) {
            storage_.deleteIfExists(old->documentId, path);
        }
    }
    documents_.touch(documentId);
}

// A null or empty path stores NULL. The UPDATE does not fail when no row matches, yet a change is
// still recorded, so callers must first check that the photo exists.
void PhotoRepository::updateAnnotatedPath(const QString& documentId, const QString& photoId,
                                          const std::optional<QString>& path) {
    database_.instance()->transaction([&](Transaction& tx) {
        tx.execute(
            QStringLiteral("UPDATE document_photos SET annotated_path = ?, updated_at = ? WHERE id = ?"),
            {hasText(path) ? SqlValue(paths_.store(*path)) : SqlValue(), clock_.now().toIsoString(),
             photoId});
        recorder_.markUpsert(tx, kTable, photoId);
    });
    documents_.touch(documentId);
}

void PhotoRepository::remove(const QString& documentId, const QString& photoId) {
    // Read before the deletion, because byId finds live rows only and the file paths would be out
    // of reach afterwards. If the photo is not live, the deletion is still recorded but no files
    // are removed.
    const std::optional<DocumentPhoto> photo = byId(photoId);
    database_.instance()->transaction([&](Transaction& tx) {
        // The photo has to be marked first: the next call reads its deleted_at to stamp the marks.
        recorder_.markDelete(tx, kTable, photoId);
        removeAnnotationsWith(tx, photoId);
    });
    if (photo) {
        // A downloaded file of the blob folder may be shared with other photos of the same content.
        for (const std::optional<QString>& path : {photo->originalPath, photo->optimizedPath, photo->annotatedPath}) {
            // A true result ends the work on this path; false passes it on to the removal from the
            // document's own folders.
            if (!removeBlobFileIfUnused(database_, paths_, path)) {
                storage_.deleteIfExists(photo->documentId, path);
            }
        }
    }
    documents_.touch(documentId);
}

void PhotoRepository::removeAnnotationsWith(Transaction& tx, const QString& photoId) {
    // The marks go with their photo, deleted before them in this transaction, and take its deletion time.
    const SqlValue deletedAt =
        tx.queryValue(QStringLiteral("SELECT deleted_at FROM document_photos WHERE id = ?"), {photoId});
    const auto annotations = tx.query(
        QStringLiteral("SELECT id FROM photo_annotations WHERE photo_id = ? AND deleted_at IS NULL"), {photoId});
    for (const SqlRow& row : annotations) {
        // With a photo deleted at time T, each of its live marks is also recorded as deleted at T.
        // Without a stored deletion time the recorder sets its own.
        if (deletedAt.isText()) {
            recorder_.markDeleteAt(tx, QStringLiteral("photo_annotations"), row.text("id"), deletedAt.toText());
        } else {
            recorder_.markDelete(tx, QStringLiteral("photo_annotations"), row.text("id"));
        }
    }
}

// Runs in the caller's transaction and changes rows only. The removed photos are returned so that
// the caller can pass them to removeFiles after the commit; deleting files here could not be
// undone by a rollback.
QList<DocumentPhoto> PhotoRepository::removeOwnedIn(Transaction& tx, const QString& documentId,
                                                   const std::optional<QString>& defectId,
                                                   const std::optional<QString>& inspectionStageId) {
    // Without this check, listIn would select the photos that have no owner, and they would all be
    // deleted.
    if (!hasText(defectId) && !hasText(inspectionStageId)) {
        return {};
    }
    // The photos go with their defect or stage, deleted before them in this transaction: they take its
    // deletion time, which marks them as deleted with it.
    const SqlValue deletedAt = tx.queryValue(
        QStringLiteral("SELECT deleted_at FROM %1 WHERE id = ?")
            .arg(hasText(defectId) ? QStringLiteral("defects") : QStringLiteral("inspection_stages")),
        {hasText(defectId) ? *defectId : *inspectionStageId});
    // Read before the loop marks anything, while the photos are still live. With both ids given, a
    // photo must match both, and the deletion time comes from the defect.
    const QList<DocumentPhoto> photos = listIn(tx, documentId, defectId, inspectionStageId);
    for (const DocumentPhoto& photo : photos) {
        if (deletedAt.isText()) {
            recorder_.markDeleteAt(tx, kTable, photo.id, deletedAt.toText());
        } else {
            recorder_.markDelete(tx, kTable, photo.id);
        }
        // Comes after the photo is marked, so its marks pick up the same deletion time, passed
        // down from the defect or stage.
        removeAnnotationsWith(tx, photo.id);
    }
    return photos;
}

// Meant for photos whose rows are already deleted. Each path is tried on its own: a failure is
// logged and the remaining files are still handled, since a leftover file must not make a finished
// deletion fail.
void PhotoRepository::removeFiles(const QList<DocumentPhoto>& photos) const {
    for (const DocumentPhoto& photo : photos) {
        for (const std::optional<QString>& path : {photo.originalPath, photo.optimizedPath, photo.annotatedPath}) {
            try {
                if (removeBlobFileIfUnused(database_, paths_, path)) {
                    continue;  // a downloaded file: removed only when no other photo still shows it
                }
                storage_.deleteIfExists(photo.documentId, path);
            } catch (const std::exception& error) {
                qWarning().noquote() << "A removed photo's file stays:" << errorText(error);
            }
        }
    }
}

// Each photo is removed in its own transaction, so an error midway leaves the earlier ones
// deleted. The id must not be empty, as an empty one would select the photos without an owner.
// Photos that also carry a stage id are not matched.
void PhotoRepository::removeForDefect(const QString& documentId, const QString& defectId) {
    for (const DocumentPhoto& photo : list(documentId, defectId, std::nullopt)) {
        remove(documentId, photo.id);
    }
}

// The counterpart for stages, under the same rules: a non-empty id, one transaction per photo, and
// only photos without a defect id.
void PhotoRepository::removeForStage(const QString& documentId, const QString& stageId) {
    for (const DocumentPhoto& photo : list(documentId, std::nullopt, stageId)) {
        remove(documentId, photo.id);
    }
}

}  // namespace tobrin
