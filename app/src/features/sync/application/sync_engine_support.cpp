/*
 * Gives the steps of a sync cycle their common tools: collected log lines, cached column lists,
 * reusable statements and the rules for file paths that belong to one device. A server row passes
 * through localRowFromServer, which needs the columns SyncColumnCache has read;
 * requiredDevicePaths fills what an insert still lacks. markFileChanged has to run while the old
 * content hash is still stored, because it compares against it. Table names enter the SQL built
 * here through quotedSyncedTable, which throws for a name outside the synchronised tables, while
 * row values are bound as parameters.
 */
#include "features/sync/application/sync_engine_support.h"

#include <QRegularExpression>
#include <algorithm>

#include "core/database/database_connection.h"
#include "core/database/database_schema.h"
#include "core/storage/app_paths.h"
#include "core/sync/sync_table_lists.h"
#include "features/sync/domain/synced_tables.h"

namespace tobrin {

void SyncNotes::flush(const SyncLogger& logger) {
    std::vector<QString> lines;
    // The swap empties the member before any logger runs, so a line added during the loop waits
    // for the next flush instead of changing the list being walked. Without a logger the lines are
    // dropped here.
    lines.swap(lines_);
    if (!logger) {
        return;
    }
    for (const QString& line : lines) {
        // The try stands inside the loop, so a failed write loses one line and the following ones
        // are still offered.
        try {
            logger(line);
        } catch (...) {
            // A log that cannot be written must not end the sync.
        }
    }
}

// Use the returned reference before asking for another table: QHash does not promise that
// references survive an insert.
const SyncColumnCache::Table& SyncColumnCache::columns(SqlSession& session, const QString& table) {
    auto found = tables_.find(table);
    if (found != tables_.end()) {
        return *found;
    }
    Table columns;
    if (isSyncedTable(table)) {
        const auto rows =
            session.query(QStringLiteral("PRAGMA table_info(%1)").arg(quotedSyncedTable(table)));
        for (const SqlRow& row : rows) {
            const QString name = row.text(QStringLiteral("name"));
            columns.names.insert(name);
            columns.ordered.append(name);
            // A NOT NULL column declared with DEFAULT '' is not required, because dflt_value then
            // holds the text of that default and is not NULL.
            if (row.int64Or(QStringLiteral("notnull"), 0) != 0 && row.isNull(QStringLiteral("dflt_value")) &&
                row.int64Or(QStringLiteral("pk"), 0) == 0) {
                columns.required.insert(name);
            }
        }
    }
    // Empty results are stored too, so an unknown or absent table is looked up once.
    return *tables_.insert(table, columns);
}

SqlStatement& StatementCache::bound(const QString& sql, const SqlParams& params) {
    if (kept_ == Kept::acrossLeases) {
        SqlStatement& statement = session_.kept(sql);
        session_.requireLiveTransaction();
        // SQLite refuses to bind while a statement is part-way through its rows, and a reset alone
        // keeps the old bindings; hence reset, clear, bind, in this order.
        statement.reset();
        statement.clearBindings();
        statement.bindAll(params);
        return statement;
    }
    auto found = statements_.find(sql);
    if (found == statements_.end()) {
        found = statements_.emplace(sql, session_.prepare(sql)).first;
    } else {
        session_.requireLiveTransaction();
        found->second.reset();
        found->second.clearBindings();
    }
    // References into a std::map stay valid when other entries are added, so a statement handed
    // out earlier survives the preparing of a new text.
    found->second.bindAll(params);
    return found->second;
}

int StatementCache::execute(const QString& sql, const SqlParams& params) {
    SqlStatement& statement = bound(sql, params);
    statement.run();
    // Read straight after the run: the next write on the connection would replace this number.
    const int changed = session_.changes();
    statement.reset();
    return changed;
}

std::optional<SqlRow> StatementCache::queryOne(const QString& sql, const SqlParams& params) {
    SqlStatement& statement = bound(sql, params);
    std::optional<SqlRow> row;
    // The row is taken before the reset, since columns can be read only while the statement stands
    // on a row. The reset then ends the read, which would otherwise stay open.
    if (statement.step()) {
        row = statement.row();
    }
    statement.reset();
    return row;
}

SqlValue StatementCache::queryValue(const QString& sql, const SqlParams& params) {
    SqlStatement& statement = bound(sql, params);
    // Stays default-constructed when the query gives no row or has no columns.
    SqlValue value;
    if (statement.step() && statement.columnCount() > 0) {
        value = statement.value(0);
    }
    statement.reset();
    return value;
}

QString quotedSyncedTable(const QString& table) {
    if (!isSyncedTable(table)) {
        throw ArgumentError(QStringLiteral("Not a synchronised table: %1").arg(table));
    }
    return DatabaseSchema::quoted(table);
}

QString quotedColumn(const QString& column) {
    return DatabaseSchema::quoted(column);
}

const QStringList& pathColumnsOf(const QString& table) {
    // Built on the first call and unchanged afterwards, so the returned references stay valid and
    // can be shared.
    static const QHash<QString, QStringList> columns = [] {
        QHash<QString, QStringList> map;
        for (const sync_tables::DevicePathColumn& entry : sync_tables::kDevicePathColumns) {
            map[toQString(entry.table)].append(toQString(entry.column));
        }
        return map;
    }();
    static const QStringList none;
    const auto found = columns.find(table);
    return found == columns.end() ? none : *found;
}

bool isDevicePathColumn(const QString& table, const QString& column) {
    return pathColumnsOf(table).contains(column);
}

LocalRowValues localRowFromServer(const QString& table, const Json& serverRow,
                                  const SyncColumnCache::Table& columns) {
    LocalRowValues row = serverRowToLocal(serverRow, columns.names);
    const QStringList& paths = pathColumnsOf(table);
    row.erase(
        std::remove_if(row.begin(), row.end(), [&](const auto& pair) { return paths.contains(pair.first); }),
        row.end());
    return row;
}

LocalRowValues requiredDevicePaths(const QString& table, const SyncColumnCache::Table& columns) {
    LocalRowValues row;
    for (const QString& column : pathColumnsOf(table)) {
        // Nullable columns and those with a default are left out, since the insert succeeds
        // without them.
        if (columns.required.contains(column)) {
            row.emplace_back(column, QStringLiteral(""));
        }
    }
    return row;
}

void markFileChanged(StatementCache& statements, const QString& table, const QString& id,
                     const LocalRowValues& incoming) {
    if (!DatabaseSchema::blobTables().contains(table)) {
        return;
    }
    const auto hash = std::find_if(incoming.begin(), incoming.end(), [](const auto& pair) {
        return pair.first == QLatin1String("content_hash");
    });
    // Without a hash in the incoming values there is nothing to compare, so the file's state stays
    // as it is.
    if (hash == incoming.end()) {
        return;
    }
    // The copies drawn from the old file here are of no use for the new one.
    const QString copies = table == QLatin1String("document_photos")
                               ? QStringLiteral(", optimized_path = NULL, annotated_path = NULL")
                               : QString();
    // IS NOT also compares NULL: a stored NULL against an incoming 'abc' counts as a change, where
    // <> would give NULL and skip the row. Two equal hashes, or two NULLs, match no row and keep
    // the file.
    statements.execute(
        QStringLiteral("UPDATE %1 SET blob_status = 'remote', blob_key = NULL%2 WHERE id = ? AND "
                       "content_hash IS NOT ?")
            .arg(quotedSyncedTable(table), copies),
        {id, hash->second});
}

void setRowValue(LocalRowValues& row, const SyncColumnCache::Table& columns, const QString& column,
                 const SqlValue& value) {
    if (!columns.names.contains(column)) {
        return;
    }
    // Replacing in place keeps a single pair per column, so a value set twice does not name the
    // column twice.
    for (auto& [name, current] : row) {
        if (name == column) {
            current = value;
            return;
        }
    }
    row.emplace_back(column, value);
}

Json jsonOfSqlValue(const SqlValue& value) {
    const auto& storage = value.storage();
    if (const auto* integer = std::get_if<qint64>(&storage)) {
        return Json(static_cast<std::int64_t>(*integer));
    }
    if (const auto* real = std::get_if<double>(&storage)) {
        return Json(*real);
    }
    if (const auto* text = std::get_if<QString>(&storage)) {
        return Json(text->toStdString());
    }
    if (const auto* bytes = std::get_if<QByteArray>(&storage)) {
        return Json(bytes->toStdString());
    }
    // A value holding none of the four kinds above becomes JSON null.
    return Json();
}

}  // namespace tobrin
