/*
 * Remembers two things about a synced row: a version of it with the server's revision (its base)
 * and the values that came in from other devices. A received row passes through writeReceivedRow,
 * which flags the document's PDF, writes the row and then stores the new base. lostFieldsOfMerge
 * weighs the row as it was here, the merged version, the base and the received values against each
 * other to name what the user of this device lost. It has to run before the new base and received
 * values are stored, since they replace the ones it compares with. Images passed as `local` or
 * `before` must likewise be read before the row is written.
 */
#include "features/sync/application/sync_row_base.h"

#include <algorithm>

#include "core/database/database_connection.h"
#include "core/database/database_schema.h"
#include "core/sync/deletions_made_here.h"
#include "features/documents/data/pdf_printed_state.h"
#include "features/documents/domain/document_type.h"
#include "features/sync/application/sync_engine_support.h"
#include "features/sync/domain/synced_tables.h"

namespace tobrin {

namespace {

// The same filter is used when a base is stored and when rows are compared. A column left out on
// one side only would be missing from the base and show up as a difference in row after row.
bool keptInBase(const QString& table, const QString& column) {
    return !isBookkeepingColumn(column) && !isDevicePathColumn(table, column) &&
           !serverLocalOnlyColumns().contains(column);
}

// Columns whose change is no edit of what the document says.
bool isReviewOrPdfColumn(const QString& table, const QString& column) {
    // Limited to documents: a column called status in another table counts as content.
    return table == QLatin1String("documents") &&
           (column == QLatin1String("status") || column == QLatin1String("agreement_status") ||
            column == QLatin1String("agreement_comment") || column == QLatin1String("pdf_generated_at"));
}

const QString kDeletedAtColumn = QStringLiteral("deleted_at");

// Null, a value that is not text and blank text all mean that the row is live.
bool isDeletion(const SqlValue& deletedAt) {
    return deletedAt.isText() && !deletedAt.toText().trimmed().isEmpty();
}

// True when the merged version lets live a row that `local` holds deleted.
bool undoesDeletion(const RowImage& local, const LocalRowValues& merged) {
    // A merged version without a deleted_at column says nothing about deletion, so it undoes none;
    // only one that carries the column with an empty value does.
    const auto taken = std::find_if(merged.begin(), merged.end(),
                                    [](const auto& pair) { return pair.first == kDeletedAtColumn; });
    return isDeletion(local.value(kDeletedAtColumn)) && taken != merged.end() && !isDeletion(taken->second);
}

}  // namespace

// Holds one base per table and row id, so storing replaces the earlier one together with its
// revision. Columns that keptInBase rejects are dropped here, and callers may pass the whole row.
void SyncRowBase::store(StatementCache& statements, const QString& table, const QString& id, qint64 serverRev,
                        const LocalRowValues& values) {
    Json data = Json::object();
    data.get_ref<Json::object_t&>().reserve(values.size());
    for (const auto& [column, value] : values) {
        if (keptInBase(table, column)) {
            data[column.toStdString()] = jsonOfSqlValue(value);
        }
    }
    statements.run(QStringLiteral("INSERT INTO sync_row_bases (table_name, row_id, server_rev, data) VALUES (?, ?, ?, ?) "
                                  "ON CONFLICT(table_name, row_id) DO UPDATE SET server_rev = excluded.server_rev, "
                                  "data = excluded.data"),
                   {table, id, serverRev, toJsonQString(data)});
}

// Returns the base only when it was stored for exactly the revision asked for. With revision 7
// stored and 9 asked for the answer is nullopt, because a three-way merge against the wrong
// ancestor would take old differences for new edits.
std::optional<RowImage> SyncRowBase::load(StatementCache& statements, const QString& table, const QString& id,
                                          std::optional<qint64> serverRev) {
    if (!serverRev) {
        return std::nullopt;
    }
    const std::optional<SqlRow> row = statements.queryOne(
        QStringLiteral("SELECT server_rev, data FROM sync_row_bases WHERE table_name = ? AND row_id = ?"), {table, id});
    if (!row || row->int64Or(QStringLiteral("server_rev"), -1) != *serverRev) {
        return std::nullopt;
    }
    try {
        const Json data = parseJsonText(row->text(QStringLiteral("data")));
        RowImage image;
        for (const auto& [column, value] : data.items()) {
            const QString name = QString::fromStdString(column);
            // The column name goes along with the JSON value, so the conversion back can depend on
            // the column.
            image.insert(name, sqlValueOfJson(name, value));
        }
        return image;
    } catch (...) {
        return std::nullopt;  // an unreadable base is no base: the row is merged as without one
    }
}

// Gives the base whatever its revision, for callers that ask what this device last received rather
// than what a certain merge started from.
std::optional<std::pair<qint64, RowImage>> SyncRowBase::loadAny(StatementCache& statements, const QString& table,
                                                                const QString& id) {
    const std::optional<SqlRow> row = statements.queryOne(
        QStringLiteral("SELECT server_rev FROM sync_row_bases WHERE table_name = ? AND row_id = ?"), {table, id});
    if (!row) {
        return std::nullopt;
    }
    const qint64 rev = row->int64Or(QStringLiteral("server_rev"), 0);
    // Goes through load with the revision just read, so unreadable data ends as no base here too.
    // A revision that needs the fallback is 0 here and -1 in load; the two differ, and the result
    // is nullopt.
    std::optional<RowImage> image = load(statements, table, id, rev);
    if (!image) {
        return std::nullopt;
    }
    return std::make_pair(rev, std::move(*image));
}

// Walks the columns of the local row: one the base lacks is compared with an empty SqlValue, and
// one found only in the base is not looked at. Bookkeeping and device paths may differ without
// making the row count as changed.
bool holdsBaseVersion(const QString& table, const RowImage& base, const RowImage& local) {
    for (auto column = local.cbegin(); column != local.cend(); ++column) {
        if (keptInBase(table, column.key()) && !sameStoredValue(base.value(column.key()), column.value())) {
            return false;
        }
    }
    return true;
}

// Bases, received values and deletions made here are cleared together, because the loss report
// reads them side by side. No transaction is opened here, so the three deletes are one step only
// inside the caller's.
void SyncRowBase::clearAll(SqlSession& session) {
    session.execute(QStringLiteral("DELETE FROM sync_row_bases"));
    SyncReceivedValues::clearAll(session);
    DeletionsMadeHere::clearAll(session);
}

// Records an incoming value when the column is kept in bases, the value was really written and it
// differs from what was here before. With "A" here and "B" coming in and written, "B" is recorded;
// if the merge kept "A", nothing is. A later edit to "C" leaves "B" on record, and the mismatch is
// what marks "C" as typed here.
void SyncReceivedValues::remember(StatementCache& statements, const QString& table, const QString& id,
                                  const std::optional<RowImage>& before, const LocalRowValues& incoming,
                                  const LocalRowValues& written) {
    // Starts from what is already recorded, since the statement below replaces the data whole:
    // columns not touched this time would otherwise be forgotten.
    RowImage kept = load(statements, table, id);
    const RowImage taken = rowImageOf(written);
    bool changed = false;
    for (const auto& [column, value] : incoming) {
        if (!keptInBase(table, column) || !taken.contains(column) ||
            !sameStoredValue(taken.value(column), value)) {
            continue;
        }
        // A value this device already held may be its own (sent over and back again): what it held before
        // stays as it was recorded.
        if (before && sameStoredValue(before->value(column), value)) {
            continue;
        }
        kept.insert(column, value);
        changed = true;
    }
    if (!changed) {
        return;
    }
    Json data = Json::object();
    for (auto it = kept.cbegin(); it != kept.cend(); ++it) {
        data[it.key().toStdString()] = jsonOfSqlValue(it.value());
    }
    statements.run(
        QStringLiteral("INSERT INTO sync_received_values (table_name, row_id, data) VALUES (?, ?, ?) "
                       "ON CONFLICT(table_name, row_id) DO UPDATE SET data = excluded.data"),
        {table, id, toJsonQString(data)});
}

// Gives an empty image when nothing is recorded or the data cannot be used, so callers need no
// separate case for it.
RowImage SyncReceivedValues::load(StatementCache& statements, const QString& table, const QString& id) {
    const SqlValue data = statements.queryValue(
        QStringLiteral("SELECT data FROM sync_received_values WHERE table_name = ? AND row_id = ?"),
        {table, id});
    RowImage image;
    if (!data.isText()) {
        return image;
    }
    try {
        const Json parsed = parseJsonText(data.toText());
        // An array would parse as well, and its indexes would then be taken for column names.
        if (!parsed.is_object()) {
            return image;
        }
        for (const auto& [column, value] : parsed.items()) {
            const QString name = QString::fromStdString(column);
            image.insert(name, sqlValueOfJson(name, value));
        }
    } catch (...) {
        image.clear();  // unreadable: every value held counts as typed here, as before anything was received
    }
    return image;
}

// From then on a value of this row that differs from its base counts as typed on this device.
void SyncReceivedValues::forget(StatementCache& statements, const QString& table, const QString& id) {
    statements.run(QStringLiteral("DELETE FROM sync_received_values WHERE table_name = ? AND row_id = ?"),
                   {table, id});
}

void SyncReceivedValues::clearAll(SqlSession& session) {
    session.execute(QStringLiteral("DELETE FROM sync_received_values"));
}

// Makes the server's number the document's visible one: with server_document_number "S-12" and
// document_number "L-3", the row leaves with "S-12" in both. While the server has given no number
// (column absent, not text or empty), the local number stays.
void adoptServerNumber(const QString& table, LocalRowValues& row) {
    if (table != QLatin1String("documents")) {
        return;
    }
    const auto number = std::find_if(row.begin(), row.end(), [](const auto& pair) {
        return pair.first == QLatin1String("server_document_number");
    });
    if (number == row.end() || !number->second.isText() || number->second.toText().isEmpty()) {
        return;
    }
    // A copy, so that the emplace_back below does not read through an iterator into the container
    // it is growing.
    const SqlValue value = number->second;
    for (auto& [column, current] : row) {
        if (column == QLatin1String("document_number")) {
            current = value;
            return;
        }
    }
    row.emplace_back(QStringLiteral("document_number"), value);
}

// Inserts or updates one row and returns nullopt on success, or the reason for refusing it with
// nothing written. `local` decides between the two and must be the row as it stands in the table.
// Several statements run, so the caller's transaction has to keep them together. Without `base`
// the stored base stays as it is.
std::optional<QString> writeReceivedRow(StatementCache& statements, const QString& table, const QString& id,
                                        const LocalRowValues& row, const std::optional<RowImage>& local,
                                        const SyncColumnCache::Table& columns,
                                        const std::optional<RowBaseVersion>& base) {
    const QString quoted = quotedSyncedTable(table);
    SqlParams params;
    QStringList names;
    // Names and params grow in step, because the placeholders are bound by position: columns a and
    // b give "a = ?, b = ?" with the values of a, then b, then the id.
    for (const auto& [column, value] : row) {
        names.append(quotedColumn(column));
        params.push_back(value);
    }
    if (!local) {
        // A row new here: checked whole before anything is written.
        LocalRowValues written = row;
        // Added for a new row only. The values added here and below also go into `written`, so
        // that the check for required columns counts them as present.
        if (DatabaseSchema::blobTables().contains(table) && columns.names.contains(QStringLiteral("blob_status"))) {
            names.append(quotedColumn(QStringLiteral("blob_status")));
            params.push_back(QStringLiteral("remote"));
            written.emplace_back(QStringLiteral("blob_status"), QStringLiteral("remote"));
        }
        for (const auto& [column, value] : requiredDevicePaths(table, columns)) {
            names.append(quotedColumn(column));
            params.push_back(value);
            written.emplace_back(column, value);
        }
        // A null counts as missing. Finding this here gives the caller a text to report, instead
        // of a failing INSERT after the document's PDF has already been flagged.
        for (const QString& required : columns.required) {
            const bool present = std::any_of(written.begin(), written.end(), [&](const auto& pair) {
                return pair.first == required && !pair.second.isNull();
            });
            if (!present) {
                return QStringLiteral("The received row lacks %1").arg(required);
            }
        }
    }
    // Runs before the row is written. For a document new here its own row does not exist yet, so
    // the flag's UPDATE matches nothing; for a new child row it reaches the document already
    // stored.
    outdatePdfForChange(statements, table, id, local, row);
    if (local) {
        QStringList assignments;
        for (const QString& name : names) {
            assignments.append(name + QStringLiteral(" = ?"));
        }
        // Last, for the placeholder of the WHERE clause.
        params.push_back(id);
        // Called while the table still holds the old row.
        markFileChanged(statements, table, id, row);
        statements.run(QStringLiteral("UPDATE %1 SET %2 WHERE id = ?").arg(quoted, assignments.join(u", ")),
                       params);
    } else {
        QStringList marks;
        for (qsizetype i = 0; i < names.size(); ++i) {
            marks.append(QStringLiteral("?"));
        }
        statements.run(
            QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(quoted, names.join(u", "), marks.join(u", ")),
            params);
    }
    // The base has its own values, so it can hold the server's version while `row` holds the
    // merge. Storing the merge as base would make this device's unsent edits look like received
    // ones.
    if (base) {
        SyncRowBase::store(statements, table, id, base->serverRev, base->values);
    }
    // Judged by the image taken before the write, since the table already holds the row as live at
    // this point.
    if (local && undoesDeletion(*local, row)) {
        SyncLostFieldLog::withdrawDeletion(statements.session(), table, id);
    }
    return std::nullopt;
}

namespace {

// True when what `local` changed against the deleting version `merged` holds something typed here: a field
// that differs and does not hold the value received for it from another device (SyncReceivedValues).
bool typedHere(StatementCache& statements, const QString& table, const QString& id, const RowImage& local,
               const LocalRowValues& merged) {
    // The first differing field whose value was not received decides. With "A" in the deleting
    // version and "B" here, the answer is true unless "B" is on record as received; if each
    // difference was received, nothing typed here is at stake.
    const RowImage received = SyncReceivedValues::load(statements, table, id);
    bool changed = false;
    for (const auto& [column, value] : merged) {
        // deleted_at is skipped because it differs in a deletion of a live row anyway and would
        // make each such row look edited.
        if (!keptInBase(table, column) || column == kDeletedAtColumn || isReviewOrPdfColumn(table, column) ||
            !local.contains(column) || sameStoredValue(local.value(column), value)) {
            continue;
        }
        changed = true;
        const auto came = received.constFind(column);
        if (came == received.constEnd() || !sameStoredValue(*came, local.value(column))) {
            return true;
        }
    }
    return !changed;  // nothing told apart: the row is this device's
}

// True when the deletion `merged` holds (of the row, or of its document when the row went with it) is one
// the user made on this device (DeletionsMadeHere).
bool deletionMadeHere(StatementCache& statements, const QString& table, const QString& id,
                      const QString& documentId, const LocalRowValues& merged) {
    // The row's own deletion is tried first, matched with its deleted_at value. Failing that, the
    // document's deletion is asked for, since a row can go because its document went.
    const auto taken = std::find_if(merged.begin(), merged.end(),
                                    [](const auto& pair) { return pair.first == kDeletedAtColumn; });
    if (taken != merged.end() && isDeletion(taken->second) &&
        DeletionsMadeHere::holds(statements.session(), table, id, taken->second)) {
        return true;
    }
    if (table == QLatin1String("documents") || documentId.isEmpty()) {
        return false;
    }
    // Reads the document as stored now, so a deletion of the document is found only once it has
    // been written.
    const SqlValue documentDeletedAt =
        statements.queryValue(QStringLiteral("SELECT deleted_at FROM documents WHERE id = ?"), {documentId});
    return isDeletion(documentDeletedAt) &&
           DeletionsMadeHere::holds(statements.session(), QStringLiteral("documents"), documentId,
                                    documentDeletedAt);
}

// The values typed here that the deletion `merged` takes: one entry (a copy of `row`, with the field and its
// value) per field whose value here is filled (the deleting version may hold it too), and is neither the
// value of the version this device last received (its base) nor one received from another device.
std::vector<SyncLostField> valuesTakenByDeletion(StatementCache& statements, const SyncLostField& row,
                                                 const RowImage& local, const LocalRowValues& merged) {
    std::vector<SyncLostField> taken;
    const RowImage received = SyncReceivedValues::load(statements, row.table, row.id);
    // Taken at whatever revision it has: a value equal to it came from the server and was not
    // typed since.
    const std::optional<std::pair<qint64, RowImage>> held =
        SyncRowBase::loadAny(statements, row.table, row.id);
    // Goes through the local columns rather than the merged ones, so a value the deleting version
    // does not carry is named too.
    for (auto column = local.cbegin(); column != local.cend(); ++column) {
        const QString& name = column.key();
        const SqlValue& mine = column.value();
        // What the user types: not the bookkeeping, the review, the numbers, amounts computed from others,
        // nor the references to other rows.
        if (!keptInBase(row.table, name) || name == kDeletedAtColumn ||
            isReviewOrPdfColumn(row.table, name) || name == QLatin1String("document_number") ||
            isServerWrittenColumn(row.table, name, merged) || isDerivedColumn(row.table, name) ||
            name.endsWith(QLatin1String("_id")) || !mine.isText() || mine.toText().trimmed().isEmpty()) {
            continue;
        }
        // A deletion that stands against this device's edit was made by a device that had received it: the
        // deleted version holds the typed value too, which is no less taken from the user who typed it.
        if (held && held->second.contains(name) && sameStoredValue(held->second.value(name), mine)) {
            continue;
        }
        // With base "A" and received "B", a local "C" is listed as lost, while a local "A" or "B"
        // is passed over.
        if (const auto came = received.constFind(name);
            came != received.constEnd() && sameStoredValue(*came, mine)) {
            continue;
        }
        // The copy brings along the kind, the document and its number, so these must be set in
        // `row` before the call.
        SyncLostField field = row;
        field.column = name;
        field.lostValue = mine;
        taken.push_back(std::move(field));
    }
    // By name, so that the same loss reads the same on every path.
    std::sort(taken.begin(), taken.end(), [](const SyncLostField& left, const SyncLostField& right) {
        return left.column < right.column;
    });
    return taken;
}

// An entry naming the row and its document, with the number the user knows the document by.
SyncLostField namedRow(StatementCache& statements, const QString& table, const QString& id,
                       const RowImage& local, const LocalRowValues& merged) {
    // Kind, column and lost value are left for the caller to fill in. A row that belongs to no
    // document keeps an empty document id and number.
    SyncLostField field;
    field.table = table;
    field.id = id;
    field.documentId = documentOfChange(statements, table, id, local).value_or(QString());
    if (!field.documentId.isEmpty()) {
        // The merged row's number for a document (the server's once it gave one).
        SqlValue number;
        // For a document the merged number comes first, because the table may still hold the one
        // from before the merge.
        if (table == QLatin1String("documents")) {
            const auto found = std::find_if(merged.begin(), merged.end(), [](const auto& pair) {
                return pair.first == QLatin1String("document_number");
            });
            number = found != merged.end() ? found->second : local.value(QStringLiteral("document_number"));
        } else {
            number = statements.queryValue(
                QStringLiteral("SELECT document_number FROM documents WHERE id = ?"), {field.documentId});
        }
        field.documentNumber = number.isNull() ? QString() : number.toText();
    }
    return field;
}

}  // namespace

// Reports only deletions the user made on this device: when another device's deletion is undone,
// nobody here loses a decision. The entry names the row alone, without a column or value.
std::optional<SyncLostField> deletionUndoneHere(StatementCache& statements, const QString& table,
                                                const QString& id, const RowImage& local,
                                                const LocalRowValues& merged) {
    if (!undoesDeletion(local, merged) ||
        !DeletionsMadeHere::holds(statements.session(), table, id, local.value(kDeletedAtColumn))) {
        return std::nullopt;
    }
    SyncLostField field = namedRow(statements, table, id, local, merged);
    field.kind = SyncLostField::Kind::deleteCancelled;
    return field;
}

// For a document that is brought back without a merged version of its own: the merge is stood in
// for by an empty deleted_at. The document is read from the table, so the call must come before it
// is made live again; afterwards there is no deletion left to undo.
std::optional<SyncLostField> documentDeletionUndoneHere(StatementCache& statements,
                                                        const QString& documentId) {
    const std::optional<RowImage> document =
        localRowImage(statements, QStringLiteral("documents"), documentId);
    if (!document) {
        return std::nullopt;
    }
    return deletionUndoneHere(statements, QStringLiteral("documents"), documentId, *document,
                              {{kDeletedAtColumn, SqlValue()}});
}

// Takes the cases in a fixed order: a deletion that was undone, a deletion that took the row, then
// single fields that gave way. The first two return early, so a row is never reported both as
// deleted and field by field.
std::vector<SyncLostField> lostFieldsOfMerge(StatementCache& statements, const QString& table,
                                             const QString& id, const RowImage& local,
                                             const LocalRowValues& merged, const QStringList& conflicting,
                                             RowFate fate) {
    std::vector<SyncLostField> lost;
    // Either the stated fate or the values themselves can show that a deletion was undone. An
    // empty result here means the deletion was not made on this device.
    if (fate == RowFate::deleteCancelled || undoesDeletion(local, merged)) {
        if (std::optional<SyncLostField> told = deletionUndoneHere(statements, table, id, local, merged)) {
            lost.push_back(std::move(*told));
        }
        return lost;
    }
    // A plain merge without conflicting columns took nothing, so the lookups below are spared.
    if (conflicting.isEmpty() && fate == RowFate::merged) {
        return lost;
    }
    SyncLostField field = namedRow(statements, table, id, local, merged);
    // A version merged without a base that deletes the row changed here took the change as a deletion does.
    const auto deleting = std::find_if(merged.begin(), merged.end(),
                                       [](const auto& pair) { return pair.first == kDeletedAtColumn; });
    // Compares the two versions directly, because the fate can be `merged` even though the row
    // ends up deleted.
    const bool deletesLiveRow = !isDeletion(local.value(kDeletedAtColumn)) && deleting != merged.end() &&
                                isDeletion(deleting->second);
    if (fate == RowFate::deletedElsewhere || deletesLiveRow) {
        if (typedHere(statements, table, id, local, merged)) {
            field.kind = deletionMadeHere(statements, table, id, field.documentId, merged)
                             ? SyncLostField::Kind::deletedHere
                             : SyncLostField::Kind::deletedElsewhere;
            std::vector<SyncLostField> values = valuesTakenByDeletion(statements, field, local, merged);
            // When no single value can be named, for example because only a computed amount had
            // changed, a row deleted elsewhere still gets one entry without a column. A merge that
            // merely carries the deletion adds none.
            if (values.empty() && fate == RowFate::deletedElsewhere) {
                lost.push_back(field);
            } else {
                lost.insert(lost.end(), values.begin(), values.end());
            }
        }
        return lost;
    }
    const RowImage received = SyncReceivedValues::load(statements, table, id);
    const std::optional<std::pair<qint64, RowImage>> held = SyncRowBase::loadAny(statements, table, id);
    // A conflicting column is named only if this device's value was typed here and did not
    // survive. With base "A", "C" here and "B" merged, "C" is lost; with "A" here or "C" merged,
    // nothing is.
    for (const QString& column : conflicting) {
        const SqlValue mine = local.value(column);
        if (held && held->second.contains(column) && sameStoredValue(held->second.value(column), mine)) {
            continue;  // the value of the version this device last received: nothing typed here gave way
        }
        const auto taken = std::find_if(merged.begin(), merged.end(),
                                        [&](const auto& pair) { return pair.first == column; });
        if (taken != merged.end() && sameStoredValue(taken->second, mine)) {
            continue;  // this device's value stands: the other device's gave way, and is named there
        }
        if (const auto came = received.constFind(column);
            came != received.constEnd() && sameStoredValue(*came, mine)) {
            continue;  // another device's value, passed on here: named where it was typed
        }
        // One entry serves as the template for all columns; push_back copies it, so the next round
        // does not change those already in the list.
        field.column = column;
        field.lostValue = mine;
        lost.push_back(field);
    }
    return lost;
}

// Holds all columns, bookkeeping and device paths included, unlike a base; comparisons filter them
// with keptInBase. It is a snapshot and does not follow later writes.
std::optional<RowImage> localRowImage(StatementCache& statements, const QString& table, const QString& id) {
    const std::optional<SqlRow> row = statements.queryOne(
        QStringLiteral("SELECT * FROM %1 WHERE id = ? LIMIT 1").arg(quotedSyncedTable(table)), {id});
    if (!row) {
        return std::nullopt;
    }
    RowImage image;
    for (const QString& column : row->columnNames()) {
        image.insert(column, row->value(column));
    }
    return image;
}

// Finds the document whose PDF and loss reports a row's change belongs to; nullopt means that
// there is none to flag or name.
std::optional<QString> documentOfChange(StatementCache& statements, const QString& table, const QString& id,
                                        const RowImage& row) {
    if (table == QLatin1String("documents")) {
        return id;
    }
    // Changes to generated files are put down to no document, so writing one does not flag the
    // document's PDF as outdated.
    if (table == QLatin1String("generated_files")) {
        return std::nullopt;
    }
    // An annotation knows only its photo, so the document is found through document_photos. If the
    // photo's row is not here, there is no document to name.
    if (table == QLatin1String("photo_annotations")) {
        const SqlValue photo = row.value(QStringLiteral("photo_id"));
        if (photo.isNull()) {
            return std::nullopt;
        }
        const SqlValue document = statements.queryValue(
            QStringLiteral("SELECT document_id FROM document_photos WHERE id = ? LIMIT 1"), {photo});
        return document.isText() ? std::optional<QString>(document.toText()) : std::nullopt;
    }
    const SqlValue document = row.value(QStringLiteral("document_id"));
    return document.isText() ? std::optional<QString>(document.toText()) : std::nullopt;
}

// A new row counts as a change of content. For a known row, columns absent from the earlier image
// are ignored, as is server_document_number: adoptServerNumber copies it to document_number, where
// a new number is noticed.
bool changesContent(const QString& table, const std::optional<RowImage>& before, const LocalRowValues& after) {
    if (!before) {
        return true;
    }
    for (const auto& [column, value] : after) {
        if (!keptInBase(table, column) || isReviewOrPdfColumn(table, column) ||
            column == QLatin1String("server_document_number")) {
            continue;
        }
        const auto current = before->find(column);
        if (current != before->end() && !sameStoredValue(*current, value)) {
            return true;
        }
    }
    return false;
}

// Covers the agreement columns that changesContent passes over as review data, for the one
// document type in which a change to them outdates the PDF. The type is taken from the row before
// the change, so a new row gives false.
bool changesPrintedAgreement(const QString& table, const std::optional<RowImage>& before,
                             const LocalRowValues& after) {
    if (table != QLatin1String("documents") || !before ||
        documentTypeFromStorage(before->value(QStringLiteral("document_type")).toText()) !=
            DocumentType::defectReport) {
        return false;
    }
    for (const auto& [column, value] : after) {
        const auto current = before->find(column);
        if (current == before->end()) {
            continue;
        }
        // Compared in printed form: two stored states that print alike leave the PDF valid.
        if (column == QLatin1String("agreement_status") &&
            printedAgreementStatus(*current) != printedAgreementStatus(value)) {
            return true;
        }
        if (column == QLatin1String("agreement_comment") && !sameStoredValue(*current, value)) {
            return true;
        }
    }
    return false;
}

// Compares the two versions it is given instead of reading the row, so it can run before the
// write. It only ever sets the flag and does not clear it.
void outdatePdfForChange(StatementCache& statements, const QString& table, const QString& id,
                         const std::optional<RowImage>& before, const LocalRowValues& after) {
    if (!changesContent(table, before, after) && !changesPrintedAgreement(table, before, after)) {
        return;
    }
    const RowImage row = rowImageOf(after);
    // The earlier row is preferred because `after` may hold just some of the columns and lack the
    // reference to the document; for a new row `after` is all there is.
    const std::optional<QString> document = documentOfChange(statements, table, id, before ? *before : row);
    if (!document) {
        return;
    }
    // A document without a PDF path is left unflagged, as there is nothing to go out of date.
    statements.run(QStringLiteral("UPDATE documents SET is_pdf_outdated = 1 WHERE id = ? AND pdf_path IS NOT "
                                  "NULL AND pdf_path <> ''"),
                   {*document});
}

}  // namespace tobrin
