#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

#include "core/sync/change_recorder.h"
#include "core/sync/uuid_generator.h"
#include "features/documents/data/photo_storage_service.h"
#include "features/documents/domain/document_child_records.h"

namespace tobrin {

class AppDatabase;
class AppPaths;
class Clock;
class DocumentRepository;
class SqlSession;
class Transaction;

// The photos of a document (table `document_photos`) and their files. A photo belongs to the general
// photos of its document, to one defect, or to one inspection stage. Files are written before and
// removed after the database write; a copy whose row could not be written is removed again. Every write
// is one transaction with its change records and ends with a touch of the document.
//
// Synchronous and thread-safe: adding and replacing decode and hash the picture, so the screens call
// them from a background task.
class PhotoRepository {
  public:
    PhotoRepository(AppDatabase& database, DocumentRepository& documents, const AppPaths& paths,
                    const Clock& clock, UuidGenerator uuids = randomUuidV4);

    // The live photos of one group by sort order, then creation time. Without owner ids: the general
    // photos. A row that cannot be read is logged and skipped.
    QList<DocumentPhoto> list(const QString& documentId,
                              const std::optional<QString>& defectId = std::nullopt,
                              const std::optional<QString>& inspectionStageId = std::nullopt) const;
    std::optional<DocumentPhoto> byId(const QString& id) const;
    // Owner id -> number of live photos; owners without photos are absent.
    QHash<QString, qint64> countsByDefect(const QString& documentId) const;
    QHash<QString, qint64> countsByStage(const QString& documentId) const;

    // Copies the picture into the group's folder and adds it at the end of the group. Returns the new id.
    // ArgumentError "sourcePath: File not found" for a missing file, FormatError for a file that is not a
    // complete image; in both cases nothing is written.
    QString addFromPath(const std::optional<QString>& defectId, const QString& documentId,
                        const std::optional<QString>& inspectionStageId,
                        const std::optional<QString>& photoType, const QString& sourcePath);
    // A new picture for a live photo, keeping its id, group, order, type, comment and annotation rows; the
    // optimized and annotated copies are dropped and the old files removed afterwards.
    void replace(const QString& documentId, const QString& photoId, const QString& sourcePath);
    // Sets (or, with none, clears) the annotated copy of a photo.
    void updateAnnotatedPath(const QString& documentId, const QString& photoId,
                             const std::optional<QString>& path);
    // Soft-deletes the photo and its annotation rows in one transaction, then removes its files.
    void remove(const QString& documentId, const QString& photoId);
    void removeForDefect(const QString& documentId, const QString& defectId);
    void removeForStage(const QString& documentId, const QString& stageId);
    // Inside the caller's transaction: soft-deletes the live photos of one defect or stage (never the
    // general photos) with their annotation rows and returns them, so the caller removes their files
    // with removeFiles() after the commit.
    QList<DocumentPhoto> removeOwnedIn(Transaction& tx, const QString& documentId,
                                       const std::optional<QString>& defectId,
                                       const std::optional<QString>& inspectionStageId);
    void removeFiles(const QList<DocumentPhoto>& photos) const;

    const PhotoStorageService& storage() const { return storage_; }

  private:
    QList<DocumentPhoto> listIn(SqlSession& session, const QString& documentId,
                                const std::optional<QString>& defectId,
                                const std::optional<QString>& inspectionStageId) const;
    QHash<QString, qint64> countsByColumn(const QString& documentId, const QString& column) const;
    // Soft-deletes the live marks of a photo deleted in `tx`, with the photo's deletion time.
    void removeAnnotationsWith(Transaction& tx, const QString& photoId);

    AppDatabase& database_;
    DocumentRepository& documents_;
    const AppPaths& paths_;
    const Clock& clock_;
    UuidGenerator uuids_;
    PhotoStorageService storage_;
    ChangeRecorder recorder_;
};

}  // namespace tobrin
