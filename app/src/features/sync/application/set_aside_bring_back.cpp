#include "features/sync/application/set_aside_bring_back.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include "core/app_error.h"
#include "core/database/database_connection.h"
#include "core/database/database_schema.h"
#include "core/sync/change_recorder.h"
#include "core/sync/deletions_made_here.h"
#include "features/sync/application/rows_deleted_with_document.h"
#include "features/sync/domain/synced_tables.h"

namespace tobrin {

namespace {

const QString kRecordPrefix = QStringLiteral("set_aside_brought_back:");

std::optional<SqlValue> valueOf(const LocalRowValues& row, const QString& column) {
    const auto found =
        std::find_if(row.begin(), row.end(), [&](const auto& pair) { return pair.first == column; });
    return found == row.end() ? std::nullopt : std::optional<SqlValue>(found->second);
}

// The columns that name a row's file on this device and its state there: they go with the file, never
// merged one by one.
QStringList fileColumnsOf(const QString& table) {
    QStringList columns = pathColumnsOf(table);
    if (DatabaseSchema::blobTables().contains(table)) {
        columns << QStringLiteral("blob_status") << QStringLiteral("blob_key");
    }
    return columns;
}

void insertRow(StatementCache& statements, const QString& table, const LocalRowValues& row) {
    QStringList names;
    QStringList marks;
    SqlParams values;
    for (const auto& [column, value] : row) {
        names.append(quotedColumn(column));
        marks.append(QStringLiteral("?"));
        values.push_back(value);
    }
    statements.run(
        QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
            .arg(quotedSyncedTable(table), names.join(QLatin1Char(',')), marks.join(QLatin1Char(','))),
        values);
}

}  // namespace

bool bringBackRow(Transaction& transaction, StatementCache& statements, SyncColumnCache& columns,
                  const ChangeRecorder& recorder, const SetAsideRow& item, SetAsideMerges& merges) {
    const bool waited = !item.operation.isEmpty();
    const bool deletes = item.operation == QLatin1String("delete");
    const std::optional<RowImage> here = localRowImage(statements, item.table, item.id);
    if (!here) {
        insertRow(statements, item.table, item.row);
        if (item.base && !SyncRowBase::loadAny(statements, item.table, item.id)) {
            SyncRowBase::store(statements, item.table, item.id, item.base->serverRev, item.base->values);
        }
        if (waited) {
            recorder.queuePending(transaction, item.table, item.id, deletes);
        }
        return true;
    }
    if (!waited) {
        return false;  // this device holds the row already, as the server gave it
    }

    // The set's row is this device's change; the row here is the version it meets, as the server's is in a
    // sync. They merge against the version the set's change started from.
    const SyncColumnCache::Table& table = columns.columns(transaction, item.table);
    const RowImage mine = rowImageOf(item.row);
    const SqlValue setRev = mine.value(QStringLiteral("server_rev"));
    const qint64 startedFrom = setRev.isInteger() ? setRev.toInt64() : 0;
    const SqlValue dirtyHere = here->value(QStringLiteral("dirty"));
    // The row here is the version the change started from when nothing newer came (and nothing was
    // changed here since): then it is the base, for a set that kept none too.
    const bool unchangedHere = sameStoredValue(here->value(QStringLiteral("server_rev")), setRev) &&
                               !(dirtyHere.isInteger() && dirtyHere.toInt64() == 1);
    std::optional<RowImage> base;
    if (item.base && item.base->serverRev == startedFrom) {
        base = rowImageOf(item.base->values);
    } else if (unchangedHere) {
        base = *here;
    }
    const QStringList fileColumns = fileColumnsOf(item.table);
    LocalRowValues theirs;
    for (const QString& column : table.ordered) {
        if (here->contains(column) && !fileColumns.contains(column)) {
            theirs.emplace_back(column, here->value(column));
        }
    }
    ColumnMerge merge = mergeRowColumns(item.table, base, mine, theirs, true);
    LocalRowValues row = std::move(merge.merged);

    // The files are those of the version whose content the row keeps: the set's (copied back to the
    // places its row names) when it keeps the set's content and the set names them.
    const QString hash = QStringLiteral("content_hash");
    const bool setsContent = !table.names.contains(hash) ||
                             sameStoredValue(valueOf(row, hash).value_or(SqlValue()), mine.value(hash));
    bool setsFile = false;
    for (const QString& column : pathColumnsOf(item.table)) {
        const SqlValue named = mine.value(column);
        setsFile = setsFile || (setsContent && named.isText() && !named.toText().isEmpty());
    }
    for (const QString& column : fileColumns) {
        if (table.names.contains(column)) {
            row.emplace_back(column,
                             setsFile && mine.contains(column) ? mine.value(column) : here->value(column));
        }
    }

    if (!merge.conflicting.isEmpty() || merge.fate != RowFate::merged) {
        if (merge.fate == RowFate::deleteCancelled) {
            // The set holds this device's own work: the deletion in it was made here.
            DeletionsMadeHere::record(transaction, item.table, item.id,
                                      mine.value(QStringLiteral("deleted_at")).toText());
        }
        const std::vector<SyncLostField> named =
            lostFieldsOfMerge(statements, item.table, item.id, mine, row, merge.conflicting, merge.fate);
        merges.lost.insert(merges.lost.end(), named.begin(), named.end());
        if (merge.fate == RowFate::deleteCancelled) {
            if (item.table == QLatin1String("documents")) {
                merges.documentsKept.emplace_back(item.id, mine.value(QStringLiteral("deleted_at")));
            } else if (const std::optional<QString> document =
                           documentOfChange(statements, item.table, item.id, mine)) {
                merges.documentsOfRowsKept.append(*document);
            }
        }
    }
    // Over the version it started from the change stands whole and waits again, as it did.
    const bool keepsMine = !merge.keptLocal.isEmpty() || unchangedHere;
    const bool dirty = keepsMine || (dirtyHere.isInteger() && dirtyHere.toInt64() == 1);
    if (keepsMine) {
        // The row changed since the later of the two edits.
        const SqlValue changed = mine.value(QStringLiteral("updated_at"));
        const std::optional<SqlValue> other = valueOf(row, QStringLiteral("updated_at"));
        if (changed.isText() && other && (!other->isText() || changed.toText() > other->toText())) {
            setRowValue(row, table, QStringLiteral("updated_at"), changed);
        }
    }
    setRowValue(row, table, QStringLiteral("dirty"), dirty ? 1 : 0);
    if (const std::optional<QString> refused =
            writeReceivedRow(statements, item.table, item.id, row, here, table, std::nullopt)) {
        throw StateError(*refused);
    }
    if (keepsMine) {
        recorder.queuePending(transaction, item.table, item.id, deletes);
    }
    return true;
}

bool setRowIsHere(StatementCache& statements, const SetAsideRow& item) {
    const std::optional<RowImage> here = localRowImage(statements, item.table, item.id);
    if (!here) {
        return false;
    }
    if (item.operation.isEmpty()) {
        return true;
    }
    const std::optional<RowImage> base =
        item.base ? std::optional(rowImageOf(item.base->values)) : std::nullopt;
    // A later edit of a column since the set's change (the owner's own, after the work came back) stands
    // for it: the set's text is superseded, not lost.
    const std::optional<SqlValue> setChanged = valueOf(item.row, QStringLiteral("updated_at"));
    const SqlValue hereChanged = here->value(QStringLiteral("updated_at"));
    const bool changedSince = setChanged && setChanged->isText() && hereChanged.isText() &&
                              hereChanged.toText() > setChanged->toText();
    const QStringList fileColumns = fileColumnsOf(item.table);
    for (const auto& [column, value] : item.row) {
        if (isBookkeepingColumn(column) || fileColumns.contains(column) ||
            isServerWrittenColumn(item.table, column, item.row) || isDerivedColumn(item.table, column) ||
            !here->contains(column)) {
            continue;
        }
        const bool inBase = base && base->contains(column);
        if (inBase && sameStoredValue(base->value(column), value)) {
            continue;  // not changed by the set's change
        }
        if (sameStoredValue(here->value(column), value)) {
            continue;
        }
        // Another value here: the set's change is in it only when the column moved on from the version the
        // change started from, later than the change.
        if (!changedSince || (inBase && sameStoredValue(here->value(column), base->value(column)))) {
            return false;
        }
    }
    return true;
}

void settleUndoneDeletions(Transaction& transaction, SyncColumnCache& columns, const ChangeRecorder& recorder,
                           const SetAsideMerges& merges) {
    for (const auto& [document, deletedAt] : merges.documentsKept) {
        restoreRowsDeletedWith(transaction, columns, recorder, document, deletedAt);
    }
    for (const QString& document : merges.documentsOfRowsKept) {
        restoreDocumentDeletedHere(transaction, columns, recorder, document);
    }
}

namespace brought_back {

QString contentHash(const QString& file) {
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        return QString();
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&in)) {
        return QString();
    }
    return QString::fromLatin1(hash.result().toHex());
}

bool recorded(SqlSession& session, const QString& file, const QString& hash) {
    const SqlValue kept = session.queryValue(QStringLiteral("SELECT value FROM app_settings WHERE key = ?"),
                                             {kRecordPrefix + QFileInfo(file).fileName()});
    // The name with the content: another set may come to bear the name.
    return kept.isText() && !kept.toText().isEmpty() && !hash.isEmpty() && hash == kept.toText();
}

void record(SqlSession& session, const QString& file, const QString& hash, const QString& now) {
    session.execute(QStringLiteral("INSERT INTO app_settings (key, value, updated_at) VALUES (?, ?, ?) "
                                   "ON CONFLICT(key) DO UPDATE SET value = excluded.value, "
                                   "updated_at = excluded.updated_at"),
                    {kRecordPrefix + QFileInfo(file).fileName(), hash, now});
}

std::vector<std::pair<QString, QString>> all(SqlSession& session) {
    std::vector<std::pair<QString, QString>> sets;
    // Keys from the prefix up to the next character after its ':'.
    QString end = kRecordPrefix;
    end.back() = QLatin1Char(';');
    for (const SqlRow& row : session.query(
             QStringLiteral("SELECT key, value FROM app_settings WHERE key >= ? AND key < ? ORDER BY key"),
             {kRecordPrefix, end})) {
        sets.emplace_back(row.text(QStringLiteral("key")).mid(kRecordPrefix.size()),
                          row.text(QStringLiteral("value")));
    }
    return sets;
}

void forget(SqlSession& session, const QString& fileName) {
    session.execute(QStringLiteral("DELETE FROM app_settings WHERE key = ?"), {kRecordPrefix + fileName});
}

}  // namespace brought_back

}  // namespace tobrin
