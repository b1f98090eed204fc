/*
 * Keeps one deletion time per table and row id and answers by exact match on it, so an entry stops
 * counting once its row carries another deletion time.
 */
#include "core/sync/deletions_made_here.h"

#include "core/database/database_connection.h"

namespace tobrin {

void DeletionsMadeHere::record(SqlSession& session, const QString& table, const QString& id,
                               const QString& deletedAt) {
    // Recording the same row again replaces its time, so holds then matches only the newest one.
    session.execute(
        QStringLiteral("INSERT INTO deletions_made_here (table_name, row_id, deleted_at) VALUES (?, ?, ?) "
                       "ON CONFLICT(table_name, row_id) DO UPDATE SET deleted_at = excluded.deleted_at"),
        {table, id, deletedAt});
}

bool DeletionsMadeHere::holds(SqlSession& session, const QString& table, const QString& id,
                              const SqlValue& deletedAt) {
    // A NULL or empty time means no deletion to look up, so no query runs.
    if (!deletedAt.isText() || deletedAt.toText().isEmpty()) {
        return false;
    }
    // Times are compared as text: the same instant written in another format does not match.
    return session
        .queryOne(QStringLiteral(
                      "SELECT 1 AS held FROM deletions_made_here WHERE table_name = ? AND row_id = ? AND "
                      "deleted_at = ?"),
                  {table, id, deletedAt.toText()})
        .has_value();
}

void DeletionsMadeHere::clearAll(SqlSession& session) {
    session.execute(QStringLiteral("DELETE FROM deletions_made_here"));
}

}  // namespace tobrin
