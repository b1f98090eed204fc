/*
 * Keeps the list of values and deletions of this device that gave way during an exchange, as rows
 * of sync_lost_fields. record() adds losses, drops repeats and trims the table; the unseen queries
 * read them back through entryOf(); the mark functions set seen = 1 and clear the kept value. A
 * loss therefore goes from unseen with its value to seen without it, and a seen row no longer
 * counts as a repeat. withdrawDeletion() is the exception that rewrites or deletes unseen rows,
 * once a deleted row lives again. The functions hold no state between calls, so everything depends
 * on the session passed in.
 */
#include "features/sync/data/sync_lost_field_log.h"

#include "core/database/database_connection.h"
#include "features/sync/application/sync_engine_support.h"
#include "features/sync/domain/row_merge.h"
#include "features/sync/domain/synced_tables.h"

namespace tobrin {

namespace {

// A loss is its account's: the text kept in it was typed by whoever owned the device's work then. Only
// that account, while it owns the device's work again, is shown it and may mark it seen; another account
// signed in meanwhile neither sees nor dismisses it. Losses of no account (the device had none) are
// shown while it has none.
const QString kOwnerAccount =
    QStringLiteral("(SELECT value FROM app_settings WHERE key = 'device_owner_account')");
// IS rather than = makes NULL equal NULL, so losses stored without an account are found while the
// device has no owner. It is built from kOwnerAccount and must stay below it, since constants of
// one source file are initialised in order.
const QString kOwnLoss = QStringLiteral("account IS ") + kOwnerAccount;

}  // namespace

// These texts are stored in the kind column and compared in SQL, so changing one would leave
// existing rows unmatched. Each must stay in step with kindOf().
QString SyncLostFieldLog::kindText(SyncLostField::Kind kind) {
    switch (kind) {
        case SyncLostField::Kind::deletedElsewhere:
            return QStringLiteral("deleted_elsewhere");
        case SyncLostField::Kind::deleteCancelled:
            return QStringLiteral("delete_cancelled");
        case SyncLostField::Kind::deletedHere:
            return QStringLiteral("deleted_here");
        case SyncLostField::Kind::field:
            break;
    }
    return QStringLiteral("field");
}

// The inverse of kindText(). An empty or unknown text is read as a plain field loss, not as an
// error.
SyncLostField::Kind SyncLostFieldLog::kindOf(const QString& text) {
    if (text == QLatin1String("deleted_elsewhere")) {
        return SyncLostField::Kind::deletedElsewhere;
    }
    if (text == QLatin1String("delete_cancelled")) {
        return SyncLostField::Kind::deleteCancelled;
    }
    if (text == QLatin1String("deleted_here")) {
        return SyncLostField::Kind::deletedHere;
    }
    return SyncLostField::Kind::field;
}

// Handles each loss in turn, then trims once after the inserts. The bound counts seen and unseen
// rows alike: with 2003 rows of this account the three lowest ids go, even if they were never
// shown. An empty list returns before the trim.
void SyncLostFieldLog::record(SqlSession& session, const std::vector<SyncLostField>& lost, const QString& now) {
    if (lost.empty()) {
        return;
    }
    for (const SyncLostField& field : lost) {
        // Only a loss that names a column keeps a value, and an undone deletion keeps none. The
        // same reduced value is used for the repeat check and the insert; otherwise a loss stored
        // with NULL would not be recognised when it came again.
        const SqlValue value = field.kind == SyncLostField::Kind::deleteCancelled || field.column.isEmpty()
                                   ? SqlValue()
                                   : field.lostValue;
        // A deletion is no field typed here: what became of it is told as a deletion (or not at all).
        if (field.kind == SyncLostField::Kind::field && field.column == QLatin1String("deleted_at")) {
            continue;
        }
        // An undone deletion is told once per document: the rows it took come back with the one undone.
        if (field.kind == SyncLostField::Kind::deleteCancelled && !field.documentId.isEmpty() &&
            session.queryOne(QStringLiteral("SELECT 1 AS named FROM sync_lost_fields WHERE seen = 0 AND kind = ? "
                                            "AND document_id = ? AND ") + kOwnLoss,
                             {kindText(field.kind), field.documentId})) {
            continue;
        }
        // Named once: the same loss met again (on another path, or in a later exchange) is not named again.
        if (session.queryOne(
                QStringLiteral("SELECT 1 AS named FROM sync_lost_fields WHERE seen = 0 AND kind = ? AND "
                               "table_name = ? AND row_id = ? AND column_name IS ? AND lost_value IS ? AND ") +
                    kOwnLoss,
                {kindText(field.kind), field.table, field.id, field.column, value})) {
            // The value is part of the comparison: losing "a" and then "b" in one field gives two
            // rows, while "a" again adds nothing as long as its first row is unseen. IS is needed
            // there because = would not match a NULL value.
            continue;
        }
        // The account is read by the subquery at insert time, the same one kOwnLoss compares with.
        // Missing document ids and numbers are stored as NULL, so a search by document id does not
        // find them.
        session.execute(
            QStringLiteral(
                "INSERT INTO sync_lost_fields (kind, table_name, row_id, column_name, document_id, "
                "document_number, recorded_at, lost_value, account) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ") +
                kOwnerAccount + QLatin1Char(')'),
            {kindText(field.kind), field.table, field.id, field.column,
             field.documentId.isEmpty() ? SqlValue() : SqlValue(field.documentId),
             field.documentNumber.isEmpty() ? SqlValue() : SqlValue(field.documentNumber), now, value});
    }
    // The oldest of this account's beyond the bound are forgotten; another account's stay as they are.
    session.execute(QStringLiteral("DELETE FROM sync_lost_fields WHERE %1 AND id NOT IN (SELECT id FROM "
                                   "sync_lost_fields WHERE %1 ORDER BY id DESC LIMIT ?)")
                        .arg(kOwnLoss),
                    {kMaxKept});
}

namespace {

// The columns entryOf() reads by name; a field added there must be added here too.
const QString kEntryColumns = QStringLiteral(
    "id, kind, table_name, row_id, column_name, document_id, document_number, recorded_at, lost_value");

SyncLostFieldLog::Entry entryOf(const SqlRow& row) {
    SyncLostFieldLog::Entry entry;
    entry.id = row.int64Or(QStringLiteral("id"), 0);
    entry.recordedAt = row.textOr(QStringLiteral("recorded_at"), QString());
    entry.field.kind = SyncLostFieldLog::kindOf(row.textOr(QStringLiteral("kind"), QString()));
    entry.field.table = row.textOr(QStringLiteral("table_name"), QString());
    entry.field.id = row.textOr(QStringLiteral("row_id"), QString());
    entry.field.column = row.textOr(QStringLiteral("column_name"), QString());
    entry.field.documentId = row.textOr(QStringLiteral("document_id"), QString());
    entry.field.documentNumber = row.textOr(QStringLiteral("document_number"), QString());
    // Without a column there is no field the value could belong to, so lostValue keeps its
    // default.
    if (!entry.field.column.isEmpty()) {
        entry.field.lostValue = row.value(QStringLiteral("lost_value"));
    }
    return entry;
}

}  // namespace

// The placeholder for the document and its parameter are both chosen by the same test on
// documentId; they must change together, or the number of bound values would no longer fit the
// statement.
std::vector<SyncLostFieldLog::Entry> SyncLostFieldLog::unseen(SqlSession& session, const QString& documentId) {
    const QString sql =
        QStringLiteral("SELECT %1 FROM sync_lost_fields WHERE seen = 0 AND %2%3 ORDER BY id")
            .arg(kEntryColumns, kOwnLoss,
                 documentId.isEmpty() ? QString() : QStringLiteral(" AND document_id = ?"));
    std::vector<Entry> entries;
    for (const SqlRow& row : session.query(sql, documentId.isEmpty() ? SqlParams{} : SqlParams{documentId})) {
        entries.push_back(entryOf(row));
    }
    return entries;
}

// The cast compares numbers as text too, so a lost 0 is kept as "0" while an empty text is left
// out. Columns are filtered after the query, so an empty list gives no entries.
std::vector<SyncLostFieldLog::Entry> SyncLostFieldLog::unseenValues(SqlSession& session, const QString& table,
                                                                    const QString& rowId,
                                                                    const QStringList& columns) {
    std::vector<Entry> entries;
    for (const SqlRow& row : session.query(
             QStringLiteral(
                 "SELECT %1 FROM sync_lost_fields WHERE seen = 0 AND kind = ? AND table_name = ? AND "
                 "row_id = ? AND lost_value IS NOT NULL AND CAST(lost_value AS TEXT) <> '' AND %2 ORDER BY id")
                 .arg(kEntryColumns, kOwnLoss),
             {kindText(SyncLostField::Kind::field), table, rowId})) {
        Entry entry = entryOf(row);
        if (columns.contains(entry.field.column)) {
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}

// Seen, a loss forgets the value that gave way.
std::vector<SyncLostField> SyncLostFieldLog::markSeen(SqlSession& session, const std::vector<qint64>& ids) {
    std::vector<SyncLostField> marked;
    for (const qint64 id : ids) {
        // The row is read before the update, because the update clears lost_value and the caller
        // needs the value that was held. An id given twice is returned once: the second time it is
        // no longer unseen.
        const std::optional<SqlRow> row = session.queryOne(
            QStringLiteral("SELECT %1 FROM sync_lost_fields WHERE id = ? AND seen = 0 AND %2")
                .arg(kEntryColumns, kOwnLoss),
            {id});
        if (!row) {
            continue;
        }
        session.execute(
            QStringLiteral("UPDATE sync_lost_fields SET seen = 1, lost_value = NULL WHERE id = ? AND ") + kOwnLoss,
            {id});
        marked.push_back(entryOf(*row).field);
    }
    return marked;
}

// Unlike in unseen(), an empty id does not stand for every document: record() stores a missing
// document as NULL, which = does not match.
void SyncLostFieldLog::markDocumentSeen(SqlSession& session, const QString& documentId) {
    session.execute(
        QStringLiteral("UPDATE sync_lost_fields SET seen = 1, lost_value = NULL WHERE seen = 0 AND "
                       "document_id = ? AND ") + kOwnLoss,
        {documentId});
}

QStringList SyncLostFieldLog::unseenColumns(SqlSession& session, const QString& table, const QString& rowId,
                                            const QStringList& columns) {
    QStringList lost;
    for (const SqlRow& row : session.query(
             QStringLiteral("SELECT DISTINCT column_name FROM sync_lost_fields WHERE seen = 0 AND kind = ? AND "
                            "table_name = ? AND row_id = ? AND ") + kOwnLoss,
             {kindText(SyncLostField::Kind::field), table, rowId})) {
        lost << row.textOr(QStringLiteral("column_name"), QString());
    }
    // Walking the caller's list instead of the query result gives the caller's order and leaves
    // out lost columns that were not asked for.
    QStringList ordered;
    for (const QString& column : columns) {
        if (lost.contains(column)) {
            ordered << column;
        }
    }
    return ordered;
}

// Marks all unseen values of each column, not just the latest. Losses of the deletion kinds stay
// unseen even when they name the same column.
void SyncLostFieldLog::markColumnsSeen(SqlSession& session, const QString& table, const QString& rowId,
                                       const QStringList& columns) {
    for (const QString& column : columns) {
        session.execute(
            QStringLiteral("UPDATE sync_lost_fields SET seen = 1, lost_value = NULL WHERE seen = 0 AND "
                           "kind = ? AND table_name = ? AND row_id = ? AND column_name = ? AND ") + kOwnLoss,
            {kindText(SyncLostField::Kind::field), table, rowId, column});
    }
}

// Call it once the row is stored again. With no living row, or a table that is not synced, nothing
// is converted and the unseen deletion entries are removed together with their values.
void SyncLostFieldLog::withdrawDeletion(SqlSession& session, const QString& table, const QString& rowId) {
    // Shared by the SELECT and the DELETE below, whose placeholders must keep this order: both
    // kinds, table, row.
    const SqlParams params{kindText(SyncLostField::Kind::deletedElsewhere),
                           kindText(SyncLostField::Kind::deletedHere), table, rowId};
    // A text the deletion took stays, as a field that gave way to the version that lives now, unless the
    // row lives again holding that very text.
    const std::optional<SqlRow> living =
        isSyncedTable(table)
            ? session.queryOne(
                  QStringLiteral("SELECT * FROM %1 WHERE id = ? LIMIT 1").arg(quotedSyncedTable(table)),
                  {rowId})
            : std::nullopt;
    for (const SqlRow& entry : session.query(
             QStringLiteral(
                 "SELECT id, column_name, lost_value FROM sync_lost_fields WHERE seen = 0 AND kind IN "
                 "(?, ?) AND table_name = ? AND row_id = ? AND column_name IS NOT NULL AND lost_value "
                 "IS NOT NULL"),
             params)) {
        const QString column = entry.textOr(QStringLiteral("column_name"), QString());
        // If the deletion took "abc" and the row now holds "abd", the entry becomes a field loss;
        // if it holds "abc" again, nothing was lost and the entry goes with the rest.
        if (living && living->has(column) &&
            !sameStoredValue(living->value(column), entry.value(QStringLiteral("lost_value")))) {
            session.execute(QStringLiteral("UPDATE sync_lost_fields SET kind = ? WHERE id = ?"),
                            {kindText(SyncLostField::Kind::field), entry.int64Or(QStringLiteral("id"), 0)});
        }
    }
    // Must come after the conversion: converted entries have another kind by now and so escape
    // this delete.
    session.execute(
        QStringLiteral(
            "DELETE FROM sync_lost_fields WHERE seen = 0 AND kind IN (?, ?) AND table_name = ? AND "
            "row_id = ?"),
        params);
}

}  // namespace tobrin
