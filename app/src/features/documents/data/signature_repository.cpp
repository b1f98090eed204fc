#include "features/documents/data/signature_repository.h"

#include "features/sync/data/sync_blob_files.h"

#include <QDebug>

#include "core/app_error.h"
#include "core/database/app_database.h"
#include "core/storage/app_paths.h"
#include "core/storage/content_hash.h"
#include "core/time/clock.h"
#include "features/documents/data/document_repository.h"
#include "features/documents/data/row_statements.h"
#include "features/documents/domain/default_signers.h"
#include "features/documents/domain/document_record.h"

namespace tobrin {

namespace {

const QString kTable = QStringLiteral("signatures");

std::optional<Signature> liveSignature(SqlSession& session, const QString& id, const AppPaths& paths) {
    const auto row = session.queryOne(
        QStringLiteral("SELECT * FROM signatures WHERE id = ? AND deleted_at IS NULL LIMIT 1"), {id});
    if (!row) {
        return std::nullopt;
    }
    return Signature::fromMap(*row, paths);
}

}  // namespace

SignatureRepository::SignatureRepository(AppDatabase& database, DocumentRepository& documents,
                                         const AppPaths& paths, const Clock& clock, UuidGenerator uuids)
    : database_(database),
      documents_(documents),
      paths_(paths),
      clock_(clock),
      uuids_(uuids ? std::move(uuids) : UuidGenerator(randomUuidV4)),
      storage_(paths),
      recorder_(clock, uuids_) {}

QList<Signature> SignatureRepository::listIn(SqlSession& session, const QString& documentId) const {
    const auto rows = session.query(QStringLiteral("SELECT * FROM signatures WHERE document_id = ? AND "
                                                   "deleted_at IS NULL ORDER BY created_at ASC, rowid ASC"),
                                    {documentId});
    QList<Signature> signatures;
    signatures.reserve(static_cast<qsizetype>(rows.size()));
    for (const SqlRow& row : rows) {
        try {
            signatures.append(Signature::fromMap(row, paths_));
        } catch (const FormatError& error) {
            qWarning().noquote() << "Skipping unreadable signature" << row.value("id").toText() << ":"
                                 << error.message();
        }
    }
    return signatures;
}

QList<Signature> SignatureRepository::list(const QString& documentId) const {
    return database_.instance()->withLease([&](SqlSession& session) { return listIn(session, documentId); });
}

std::optional<Signature> SignatureRepository::byId(const QString& id) const {
    return database_.instance()->withLease(
        [&](SqlSession& session) { return liveSignature(session, id, paths_); });
}

QString SignatureRepository::saveIn(Transaction& tx, const SaveRequest& request) const {
    const LocalDateTime now = clock_.now();
    const std::optional<Signature> existing =
        request.id ? liveSignature(tx, *request.id, paths_) : std::optional<Signature>();

    Signature signature;
    signature.id = request.id ? *request.id : uuids_();
    signature.documentId = request.documentId;
    signature.signatureType = request.signatureType;
    signature.personName = request.personName;
    signature.personPosition = request.personPosition;
    signature.signatureImagePath = request.signatureImagePath ? request.signatureImagePath
                                   : existing                 ? existing->signatureImagePath
                                                              : std::nullopt;
    signature.signedAt = request.signedAt ? request.signedAt : existing ? existing->signedAt : std::nullopt;
    signature.contentHash = request.contentHash ? request.contentHash
                            : existing          ? existing->contentHash
                                                : std::nullopt;
    signature.createdAt = existing ? existing->createdAt : now;
    signature.updatedAt = now;

    // Only the record's own columns are written over a stored row: org_id, server_rev, the author and the
    // blob columns stay. A new picture (another hash) is not uploaded yet, so its blob state is "local".
    // A save under the id of a deleted row stands for a new row.
    rowsql::upsert(tx, kTable, signature.toMap(paths_),
                   {QStringLiteral("blob_status = CASE WHEN content_hash IS excluded.content_hash "
                                   "THEN blob_status ELSE 'local' END"),
                    QStringLiteral("deleted_at = NULL")});
    recorder_.markUpsert(tx, kTable, signature.id);
    return signature.id;
}

QString SignatureRepository::save(const SaveRequest& request) {
    const QString id =
        database_.instance()->transaction([&](Transaction& tx) { return saveIn(tx, request); });
    if (request.touchDocument) {
        documents_.touch(request.documentId);
    }
    return id;
}

void SignatureRepository::saveImage(const QString& signatureId, const QByteArray& png) {
    const std::optional<Signature> signature = byId(signatureId);
    if (!signature) {
        throw StateError("Signature not found");
    }
    const QString path =
        storage_.savePng(png, signature->documentId, signature->signatureType, signature->id);
    const bool newFile = !signature->signatureImagePath ||
                         AppPaths::normalize(*signature->signatureImagePath) != AppPaths::normalize(path);
    try {
        save({signature->documentId, signature->personName, signature->personPosition,
              signature->signatureType, signature->id, path, clock_.now(), sha256OfBytes(png), true});
    } catch (...) {
        if (newFile) {
            try {
                storage_.deleteIfExists(signature->documentId, path);
            } catch (const AppError& error) {
                qWarning().noquote() << error.message();
            }
        }
        throw;
    }
    if (newFile && signature->signatureImagePath) {
        // The picture of an earlier name (a party changed since, or a file of an older version).
        try {
            if (!removeBlobFileIfUnused(database_, paths_, signature->signatureImagePath)) {
                storage_.deleteIfExists(signature->documentId, signature->signatureImagePath);
            }
        } catch (const AppError& error) {
            qWarning().noquote() << error.message();
        }
    }
}

void SignatureRepository::clearImage(const QString& signatureId) {
    const std::optional<Signature> signature = byId(signatureId);
    if (!signature) {
        return;
    }
    if (!removeBlobFileIfUnused(database_, paths_, signature->signatureImagePath, signatureId)) {
        storage_.deleteIfExists(signature->documentId, signature->signatureImagePath);
    }
    database_.instance()->transaction([&](Transaction& tx) {
        tx.execute(QStringLiteral("UPDATE signatures SET signature_image_path = NULL, signed_at = NULL, "
                                  "content_hash = NULL, updated_at = ? WHERE id = ?"),
                   {clock_.now().toIsoString(), signatureId});
        recorder_.markUpsert(tx, kTable, signatureId);
    });
    documents_.touch(signature->documentId);
}

void SignatureRepository::remove(const QString& documentId, const QString& signatureId) {
    const std::optional<Signature> signature = byId(signatureId);
    database_.instance()->transaction(
        [&](Transaction& tx) { recorder_.markDelete(tx, kTable, signatureId); });
    if (signature) {
        if (!removeBlobFileIfUnused(database_, paths_, signature->signatureImagePath)) {
            storage_.deleteIfExists(signature->documentId, signature->signatureImagePath);
        }
    }
    documents_.touch(documentId);
}

QList<Signature> SignatureRepository::listWithDefaults(const QString& documentId) const {
    return database_.instance()->withLease([&](SqlSession& session) {
        QList<Signature> stored = listIn(session, documentId);
        const auto document = session.queryOne(
            QStringLiteral("SELECT * FROM documents WHERE id = ? AND deleted_at IS NULL LIMIT 1"), {documentId});
        if (!document) {
            return stored;
        }
        return withDerivedDefaultSigners(DocumentRecord::fromMap(*document, paths_), std::move(stored));
    });
}

QString SignatureRepository::ensureDefaultParty(const QString& documentId, const QString& party) {
    if (party != QLatin1String("executor") && party != QLatin1String("customer")) {
        throw ArgumentError(QStringLiteral("Not a default signing party: %1").arg(party.left(40)));
    }
    return database_.instance()->transaction([&](Transaction& tx) {
        const auto document = tx.queryOne(
            QStringLiteral("SELECT * FROM documents WHERE id = ? AND deleted_at IS NULL LIMIT 1"), {documentId});
        if (!document) {
            throw StateError(QStringLiteral("Document not found"));
        }
        for (const Signature& signature : listIn(tx, documentId)) {
            if (isSignerOfSide(signature.signatureType, party)) {
                return signature.id;
            }
        }
        for (const DefaultSigner& signer : defaultSignersOf(DocumentRecord::fromMap(*document, paths_))) {
            if (signer.party == party) {
                SaveRequest request;
                request.documentId = documentId;
                request.personName = signer.name.value_or(QString(QLatin1String("")));
                request.personPosition = signer.position;
                request.signatureType = party;
                request.touchDocument = false;
                return saveIn(tx, request);
            }
        }
        throw ArgumentError(QStringLiteral("Not a default signing party: %1").arg(party.left(40)));
    });
}

}  // namespace tobrin
