#include "features/sync/application/rows_deleted_with_document.h"

#include "core/database/database_connection.h"
#include "core/sync/change_recorder.h"
#include "core/time/local_date_time.h"
#include "features/sync/domain/synced_tables.h"

namespace tobrin {

namespace {

const QString kDocuments = QStringLiteral("documents");
const QString kDeletedAt = QStringLiteral("deleted_at");

// A deletion made by an older version gave each row its own time, a moment before the document's (all in
// one transaction): a row deleted that shortly before counts as deleted with it. A deletion made now gives
// every row the document's own time.
constexpr qint64 kUnmarkedDeletionMicros = 1'000'000;

std::optional<SqlValue> valueOf(const LocalRowValues& row, const QString& column) {
    for (const auto& [name, value] : row) {
        if (name == column) {
            return value;
        }
    }
    return std::nullopt;
}

// The row lives again (a change of its own, to be sent).
void undelete(Transaction& transaction, const ChangeRecorder& recorder, const QString& table, const QString& id) {
    transaction.execute(
        QStringLiteral("UPDATE %1 SET deleted_at = NULL, rev = COALESCE(rev, 0) + 1, dirty = 1 WHERE id = ?")
            .arg(quotedSyncedTable(table)),
        {id});
    recorder.queuePending(transaction, table, id, false);
}

}  // namespace

bool deletedWithDocument(const SqlValue& rowDeletedAt, const SqlValue& rowUpdatedAt,
                         const SqlValue& documentDeletedAt) {
    if (!rowDeletedAt.isText() || !documentDeletedAt.isText()) {
        return false;
    }
    const std::optional<LocalDateTime> row = LocalDateTime::tryParse(rowDeletedAt.toText());
    const std::optional<LocalDateTime> document = LocalDateTime::tryParse(documentDeletedAt.toText());
    if (!row || !document) {
        return false;
    }
    if (*row == *document || rowDeletedAt.toText() == documentDeletedAt.toText()) {
        return true;  // marked as part of the document's deletion
    }
    if (rowUpdatedAt.isText()) {
        const std::optional<LocalDateTime> changed = LocalDateTime::tryParse(rowUpdatedAt.toText());
        if (changed && *changed == *row) {
            return false;  // marked as a deletion of its own
        }
    }
    // Deleted by an older version: the rows went first, in the same transaction.
    return !(*row < document->addMicros(-kUnmarkedDeletionMicros)) && !(document->addSeconds(1) < *row);
}

std::optional<QString> documentOfRow(StatementCache& statements, const QString& table,
                                     const LocalRowValues& row) {
    if (table == kDocuments) {
        const std::optional<SqlValue> id = valueOf(row, QStringLiteral("id"));
        return id && id->isText() ? std::optional<QString>(id->toText()) : std::nullopt;
    }
    const SyncParentLink* link = syncParentLinkOf(table);
    if (link == nullptr) {
        return std::nullopt;
    }
    const std::optional<SqlValue> parent = valueOf(row, link->column);
    if (!parent || !parent->isText()) {
        return std::nullopt;
    }
    if (link->table == kDocuments) {
        return parent->toText();
    }
    const SyncParentLink* grand = syncParentLinkOf(link->table);
    if (grand == nullptr || grand->table != kDocuments) {
        return std::nullopt;
    }
    const SqlValue document =
        statements.queryValue(QStringLiteral("SELECT %1 FROM %2 WHERE id = ? LIMIT 1")
                                  .arg(quotedColumn(grand->column), quotedSyncedTable(link->table)),
                              {*parent});
    return document.isText() ? std::optional<QString>(document.toText()) : std::nullopt;
}

void restoreRowsDeletedWith(Transaction& transaction, SyncColumnCache& columns,
                            const ChangeRecorder& recorder, const QString& documentId,
                            const SqlValue& deletedAt) {
    if (!deletedAt.isText()) {
        return;
    }
    for (const QString& table : syncedTables()) {
        const SyncParentLink* link = syncParentLinkOf(table);
        if (link == nullptr || !columns.columns(transaction, table).names.contains(kDeletedAt)) {
            continue;
        }
        // A row of the document, or of a row of it (the marks of its photos).
        QString parentCondition;
        if (link->table == kDocuments) {
            parentCondition = QStringLiteral("%1 = ?").arg(quotedColumn(link->column));
        } else if (const SyncParentLink* grand = syncParentLinkOf(link->table);
                   grand != nullptr && grand->table == kDocuments) {
            parentCondition = QStringLiteral("%1 IN (SELECT id FROM %2 WHERE %3 = ?)")
                                  .arg(quotedColumn(link->column), quotedSyncedTable(link->table),
                                       quotedColumn(grand->column));
        } else {
            continue;
        }
        // A row of a row that stays deleted (a photo of a defect deleted on its own) stays deleted with it;
        // the tables come parents first, so the rows restored above count as live.
        for (const RowTakenWith& taking : rowsTakenWith()) {
            if (taking.table == table) {
                parentCondition += QStringLiteral(" AND (%1 IS NULL OR %1 IN (SELECT id FROM %2 WHERE deleted_at "
                                                  "IS NULL))")
                                       .arg(quotedColumn(taking.column), quotedSyncedTable(taking.parentTable));
            }
        }
        const auto rows = transaction.query(
            QStringLiteral("SELECT id, deleted_at, updated_at FROM %1 WHERE %2 AND deleted_at IS NOT NULL")
                .arg(quotedSyncedTable(table), parentCondition),
            {documentId});
        for (const SqlRow& row : rows) {
            if (!deletedWithDocument(row.value(kDeletedAt), row.value(QStringLiteral("updated_at")), deletedAt)) {
                continue;  // deleted on its own, before the document: it stays deleted
            }
            undelete(transaction, recorder, table, row.text(QStringLiteral("id")));
        }
    }
}

const std::vector<RowTakenWith>& rowsTakenWith() {
    static const std::vector<RowTakenWith> links = {
        {QStringLiteral("document_photos"), QStringLiteral("defect_id"), QStringLiteral("defects")},
        {QStringLiteral("document_photos"), QStringLiteral("inspection_stage_id"), QStringLiteral("inspection_stages")},
        {QStringLiteral("photo_annotations"), QStringLiteral("photo_id"), QStringLiteral("document_photos")},
    };
    return links;
}

void restoreRowsTakenWith(Transaction& transaction, SyncColumnCache& columns, const ChangeRecorder& recorder,
                          const QString& table, const QString& id, const SqlValue& deletedAt) {
    if (table == kDocuments) {
        restoreRowsDeletedWith(transaction, columns, recorder, id, deletedAt);
        return;
    }
    if (!deletedAt.isText()) {
        return;
    }
    for (const RowTakenWith& taking : rowsTakenWith()) {
        if (taking.parentTable != table ||
            !columns.columns(transaction, taking.table).names.contains(taking.column)) {
            continue;
        }
        const auto rows = transaction.query(
            QStringLiteral("SELECT id, deleted_at, updated_at FROM %1 WHERE %2 = ? AND deleted_at IS NOT NULL")
                .arg(quotedSyncedTable(taking.table), quotedColumn(taking.column)),
            {id});
        for (const SqlRow& row : rows) {
            if (!deletedWithDocument(row.value(kDeletedAt), row.value(QStringLiteral("updated_at")), deletedAt)) {
                continue;  // deleted on its own, before the row: it stays deleted
            }
            const QString child = row.text(QStringLiteral("id"));
            undelete(transaction, recorder, taking.table, child);
            // And what went with it (the marks of a photo).
            restoreRowsTakenWith(transaction, columns, recorder, taking.table, child, row.value(kDeletedAt));
        }
    }
}

bool restoreDocumentDeletedHere(Transaction& transaction, SyncColumnCache& columns,
                                const ChangeRecorder& recorder, const QString& documentId) {
    const SqlValue deletedAt =
        transaction.queryValue(QStringLiteral("SELECT deleted_at FROM documents WHERE id = ?"), {documentId});
    if (!deletedAt.isText()) {
        return false;
    }
    transaction.execute(
        QStringLiteral("UPDATE documents SET deleted_at = NULL, rev = COALESCE(rev, 0) + 1, dirty = 1 "
                       "WHERE id = ?"),
        {documentId});
    recorder.queuePending(transaction, kDocuments, documentId, false);
    restoreRowsDeletedWith(transaction, columns, recorder, documentId, deletedAt);
    return true;
}

}  // namespace tobrin
