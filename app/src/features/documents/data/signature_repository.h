#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

#include "core/sync/change_recorder.h"
#include "core/sync/uuid_generator.h"
#include "core/time/local_date_time.h"
#include "features/documents/data/signature_storage_service.h"
#include "features/documents/domain/document_child_records.h"

namespace tobrin {

class AppDatabase;
class AppPaths;
class Clock;
class DocumentRepository;
class SqlSession;

// The signatures of a document (table `signatures`, one row per signing party) and their PNG images.
// Every write is one transaction with its change record; saves write only the record's own columns, so
// the sync and blob columns of an existing row stay (a new picture marks its file as not yet uploaded).
// Thread-safe.
class SignatureRepository {
  public:
    // What `save` writes. The image path, signed time and hash keep the stored values when none is given.
    struct SaveRequest {
        QString documentId;
        QString personName;
        std::optional<QString> personPosition;
        QString signatureType;
        std::optional<QString> id;
        std::optional<QString> signatureImagePath;
        std::optional<LocalDateTime> signedAt;
        std::optional<QString> contentHash;
        bool touchDocument = true;
    };

    SignatureRepository(AppDatabase& database, DocumentRepository& documents, const AppPaths& paths,
                        const Clock& clock, UuidGenerator uuids = randomUuidV4);

    // The live signatures of the document, oldest first. A row that cannot be read is logged and skipped.
    QList<Signature> list(const QString& documentId) const;
    std::optional<Signature> byId(const QString& id) const;

    // Creates or edits a signature and returns its id.
    QString save(const SaveRequest& request);
    // Stores the drawn picture of a live signature (StateError "Signature not found" otherwise, and no
    // file is written), with signed time now and the SHA-256 of the bytes.
    void saveImage(const QString& signatureId, const QByteArray& png);
    // Removes the picture and clears path, signed time and hash. A file that cannot be removed throws and
    // the row keeps its picture. An unknown signature is left alone.
    void clearImage(const QString& signatureId);
    // Soft-deletes the signature, then removes its picture (a file error then reaches the caller and the
    // document is not touched).
    void remove(const QString& documentId, const QString& signatureId);

    // The live signatures of the document followed by each default party it has no row of, as it would be
    // made from the document now, unsaved (empty id; withDerivedDefaultSigners). Writes nothing: what the
    // screens and the PDF show. Only the stored rows for a document that is not live.
    QList<Signature> listWithDefaults(const QString& documentId) const;
    // The user acts on a default party ("executor" or "customer") that has no row: the row is made now from
    // the document's names, without marking the document changed, and its id returned. A live row of that
    // side (one that arrived meanwhile) is returned instead; the check and the insert share one
    // transaction. StateError "Document not found" for a document that is not live, ArgumentError for
    // another party.
    QString ensureDefaultParty(const QString& documentId, const QString& party);

    const SignatureStorageService& storage() const { return storage_; }

  private:
    QList<Signature> listIn(SqlSession& session, const QString& documentId) const;
    QString saveIn(Transaction& tx, const SaveRequest& request) const;

    AppDatabase& database_;
    DocumentRepository& documents_;
    const AppPaths& paths_;
    const Clock& clock_;
    UuidGenerator uuids_;
    SignatureStorageService storage_;
    ChangeRecorder recorder_;
};

}  // namespace tobrin
