#pragma once

#include <QString>

#include <optional>
#include <vector>

#include "core/database/sql_value.h"
#include "features/sync/application/sync_engine_support.h"

namespace tobrin {

class ChangeRecorder;
class Transaction;

// The deletion of a document deletes its rows first (defects, stages, signers, work-order lines, photos
// with their marks, PDFs), then the document, in one transaction. When that deletion is undone (another
// device changed the document meanwhile), the rows it took come back with the document, whichever way the
// change arrived: in the server's answer to a push or from another device on the local network.

// True when a row deleted at `rowDeletedAt` (last changed at `rowUpdatedAt`) went with its document deleted
// at `documentDeletedAt`. A deletion records itself as the row's last change (updated_at = deleted_at) and
// gives the rows it takes its own time: that marks them. A marked row deleted at another time was deleted on
// its own, however shortly before. A row without the mark was deleted by an older version, which gave each
// row its own time a moment before the document's: such a row counts when deleted in the second before.
bool deletedWithDocument(const SqlValue& rowDeletedAt, const SqlValue& rowUpdatedAt,
                         const SqlValue& documentDeletedAt);

// The document a row of `table` belongs to: the row itself for a document, its document_id for a row of a
// document, the document of its photo for the marks of a photo; none for other tables or when not known.
std::optional<QString> documentOfRow(StatementCache& statements, const QString& table,
                                     const LocalRowValues& row);

// After this device's deletion of the document (made at `deletedAt`) was undone: the rows this device
// deleted with it live again, each with its change recorded to be sent.
void restoreRowsDeletedWith(Transaction& transaction, SyncColumnCache& columns,
                            const ChangeRecorder& recorder, const QString& documentId,
                            const SqlValue& deletedAt);

// A row that a deletion of another row of the document takes with it, besides the document's own rows: the
// photos of a defect or of a stage, the marks of a photo (`column` of `table` names the row in `parentTable`).
struct RowTakenWith {
    QString table;
    QString column;
    QString parentTable;
};
const std::vector<RowTakenWith>& rowsTakenWith();

// A row of `table` deleted here at `deletedAt` lives again: the rows deleted with it (a document's rows; a
// defect's or a stage's photos, a photo's marks, and what went with those) live again too, each recorded to
// be sent. Rows deleted on their own before it stay deleted.
void restoreRowsTakenWith(Transaction& transaction, SyncColumnCache& columns, const ChangeRecorder& recorder,
                          const QString& table, const QString& id, const SqlValue& deletedAt);

// A deleted row of the document lives again here: when this device deleted the document, the document and
// the rows deleted with it live again too, each recorded to be sent. False when the document was not
// deleted here.
bool restoreDocumentDeletedHere(Transaction& transaction, SyncColumnCache& columns,
                                const ChangeRecorder& recorder, const QString& documentId);

}  // namespace tobrin
