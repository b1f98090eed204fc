#pragma once

#include <QList>
#include <QString>

#include "core/sync/change_recorder.h"
#include "features/documents/domain/document_child_records.h"
#include "features/documents/domain/photo_annotation_element.h"

namespace tobrin {

class AppDatabase;
class Clock;
class Transaction;

// The editable marks of photos: one row of `photo_annotations` per element, its JSON form in `json_data`.
// Every write is one transaction with its change records; no document is touched here (the annotation
// service does that through the photo).
class PhotoAnnotationRepository {
  public:
    PhotoAnnotationRepository(AppDatabase& database, const Clock& clock, UuidGenerator uuids = randomUuidV4);

    // The live rows of the photo in the order they were saved (creation time, then insertion). A row that
    // cannot be read (no valid time) is logged and left out.
    QList<PhotoAnnotation> listRows(const QString& photoId) const;
    // The elements decoded from those rows. A row that is blank, not a JSON object or not an element is
    // skipped; the others still load.
    QList<PhotoAnnotationElement> listElements(const QString& photoId) const;
    // Soft-deletes the live rows of the photo and inserts one new row per element, in list order, all with
    // one creation time, in one transaction.
    void replaceElements(const QString& photoId, const QList<PhotoAnnotationElement>& elements);
    // Soft-deletes every live row of the photo in one transaction.
    void deleteForPhoto(const QString& photoId);

  private:
    void markLiveRowsDeleted(Transaction& transaction, const QString& photoId) const;

    AppDatabase& database_;
    const Clock& clock_;
    UuidGenerator uuids_;
    ChangeRecorder recorder_;
};

}  // namespace tobrin
