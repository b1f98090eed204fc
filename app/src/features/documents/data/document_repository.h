#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "core/sync/change_recorder.h"
#include "core/sync/uuid_generator.h"
#include "features/documents/domain/document_mutation_result.h"
#include "features/documents/domain/document_record.h"
#include "features/documents/domain/document_summary.h"
#include "features/documents/domain/row_map.h"

namespace tobrin {

class AppDatabase;
class AppPaths;
class Clock;
class Transaction;

// Reads and writes table `documents`: numbered drafts, autosave of header columns, touch after a child
// row changed, and deletion of a document with all its child rows and files. Thread-safe; every write
// runs in one transaction together with its change records.
class DocumentRepository {
public:
    DocumentRepository(AppDatabase& database, const AppPaths& paths, const Clock& clock,
                       UuidGenerator uuids = randomUuidV4);

    // The live document with that id, or none. Throws FormatError for a row that cannot be read.
    std::optional<DocumentRecord> byId(const QString& id) const;
    // All live documents, most recently updated first. A row that cannot be read is logged and skipped.
    QList<DocumentRecord> list() const;
    // The live documents with only the columns a history card and its search read, straight from the
    // statement into slim summaries, `pageSize` at a time in table order (no order by time). Each page is
    // read under its own short hold of the connection and handed to `take` after the hold ends, so a long
    // history neither keeps the connection from others nor sits in memory whole as summaries. A row
    // changed while the pages are read shows as its page found it; a row that cannot be read is logged
    // and skipped.
    void readSummaryPages(int pageSize, const std::function<void(QList<DocumentSummary>& page)>& take) const;

    // Whether a new document gets its default signing parties (defaultSignersOf) in its own transaction.
    enum class Signers { none, defaultParties };

    // Creates a numbered draft and returns its id. `extra` lays column values over the new record; only
    // the record's columns (not its id) are accepted, anything else is an ArgumentError. With
    // `Signers::defaultParties` the executor and the customer rows, named as the new row names them, are
    // inserted in the same transaction, so no screen ever has to make them later.
    QString create(DocumentType type, const std::optional<QString>& companyId, const RowMap& extra = {},
                   Signers signers = Signers::none);
    // The id of the newest live draft of the type that was never changed after its creation, or none. Only
    // a draft made by create() on this device while the account signed in now was (or none, without one):
    // never one that came from the server or another device.
    std::optional<QString> findReusableDraft(DocumentType type) const;

    // Writes the given columns of a live document and renews its updated_at; a document that has a PDF
    // becomes changed after generation with its PDF outdated. A write that names the executor or the
    // customer (defaultSignerColumns) also fills, in the same transaction, the empty name and position of
    // that side's signature rows; a name or position a row already has is never replaced. Only the
    // record's columns (not its id) are accepted (ArgumentError otherwise). Returns false, writing nothing,
    // when no live document has the id. When every given column already holds its value (NULL and the
    // empty text count as the same), and so also for no columns at all, the row is left alone: no update
    // time, no status change, no change record.
    bool autosave(const QString& id, const RowMap& changes);
    // The same, with the columns to write decided from the stored row inside the writing transaction
    // (a change that depends on what the document holds now).
    using ChangesFor = std::function<RowMap(const SqlRow& current)>;
    bool autosaveFrom(const QString& id, const ChangesFor& changesFor);
    // Renews updated_at and outdates a PDF, as an edit of a child row does (always writes).
    bool touch(const QString& id) { return write(id, {}, true, false); }
    // Renews updated_at and records the change without outdating the PDF: a review of the document that
    // changed nothing in it.
    bool renewUpdateTime(const QString& id) { return write(id, {}, false, false); }

    // Soft-deletes the document and every child row (each with its change record), then removes the
    // document's files and folders inside the documents directory.
    void remove(const QString& id);

    // What an edit does to a document in this state.
    static DocumentMutationResult mutationFor(DocumentStatus status, bool hasPdfGenerationTime);

private:
    static void requireWritableColumns(const RowMap& values);
    void insertDefaultSigners(Transaction& tx, const DocumentRecord& record, const LocalDateTime& now) const;
    // After `changes` were written over `before`: the empty fields of the signature rows of a side whose
    // person the changes name.
    void fillEmptySigners(Transaction& tx, const QString& id, const SqlRow& before, const RowMap& changes) const;
    // `changesFor` empty: no columns.
    bool write(const QString& id, const ChangesFor& changesFor, bool outdatePdf, bool onlyWhenChanged);

    AppDatabase& database_;
    const AppPaths& paths_;
    const Clock& clock_;
    UuidGenerator uuids_;
    ChangeRecorder recorder_;
};

// The tables whose rows belong to one document by their document_id, besides its photos and generated
// files: defects, inspection stages, the work-order lines and signatures.
const QStringList& childTablesByDocument();

// Removes a document's files after its rows are gone: each stored path (resolved) that lies in the
// document's own folders, a received blob file only when no live row names it any more, then the
// document's folders with everything in them. Nothing outside them is touched, nothing through a link.
// False when something of the document could not be removed (it stays, and is logged).
bool removeDocumentFiles(AppDatabase& database, const AppPaths& paths, const QString& id,
                         const QStringList& storedPaths);

}  // namespace tobrin
