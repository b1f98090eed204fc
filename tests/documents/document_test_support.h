/*
 * Gives the repository tests short ways to plant a raw row and to read back single values, above
 * all the pending entries in `sync_outbox`.
 */
#pragma once

#include <QDir>
#include <QFile>
#include <QString>

#include "core/database/database_connection.h"
#include "core/database/database_schema.h"
#include "features/documents/data/row_statements.h"

namespace tobrin::test {

// Inserts a row as another writer (sync, photos, signatures) would have left it.
inline void insertRow(DatabaseConnection& db, const QString& table, const RowMap& row) {
    db.withLease([&](SqlSession& session) { rowsql::insert(session, table, row); });
}

// Returns the single value of any query as an integer, so it serves SUM(rev) or a stored counter
// as well as COUNT(*).
inline qint64 countRows(DatabaseConnection& db, const QString& sql, const SqlParams& params = {}) {
    return db.queryValue(sql, params).toInt64();
}

inline qint64 outboxCount(DatabaseConnection& db, const QString& table, const QString& id) {
    return countRows(db, "SELECT COUNT(*) FROM sync_outbox WHERE entity_table = ? AND entity_id = ?", {table, id});
}

inline QString outboxOperation(DatabaseConnection& db, const QString& table, const QString& id) {
    return db.queryValue("SELECT operation FROM sync_outbox WHERE entity_table = ? AND entity_id = ?", {table, id})
        .toText();
}

}  // namespace tobrin::test
