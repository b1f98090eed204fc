#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "core/database/database_connection.h"
#include "core/json/json_text.h"
#include "core/storage/content_hash.h"
#include "features/sync/data/row_codec.h"
#include "features/sync/data/sync_lost_field_log.h"

namespace tobrin {

class AppPaths;
class SqlSession;

// Where the sync steps write what they skipped or dropped: one line per event, written to the error log
// by the service. Never called inside a transaction (the log writes in a transaction of its own): the
// steps collect lines in SyncNotes while a transaction is open and hand them over after it.
using SyncLogger = std::function<void(const QString& message)>;

class SyncNotes {
  public:
    void add(const QString& message) { lines_.push_back(message); }
    // Hands the collected lines to `logger` (when set) and forgets them. Never throws.
    void flush(const SyncLogger& logger);

  private:
    std::vector<QString> lines_;
};


// The column names of the synchronised tables, read once per table with PRAGMA table_info and kept for
// one cycle. A table outside the synchronised tables has no columns here and never reaches SQL.
class SyncColumnCache {
  public:
    struct Table {
        QSet<QString> names;
        QStringList ordered;
        QSet<QString> required;  // NOT NULL without a default (the primary key excluded)
    };

    // The table's columns; an empty set for a table outside the synchronised tables or missing here.
    const Table& columns(SqlSession& session, const QString& table);

  private:
    QHash<QString, Table> tables_;
};

// Statements prepared once and run many times while one lease is held (inside a transaction or a
// withLease block). Per-row work of a sync step goes through one cache, so each statement text is parsed
// once per batch instead of once per row; a step of many batches (the push) takes the statements the
// connection keeps from one lease to the next (SqlSession::kept), parsed once for the whole step (two such
// caches under one lease share them: they must not step the same text at once). A statement that SQLite's
// rollback of the whole transaction left behind is refused as SqlSession refuses it.
class StatementCache {
  public:
    enum class Kept { no, acrossLeases };
    explicit StatementCache(SqlSession& session, Kept kept = Kept::no) : session_(session), kept_(kept) {}

    SqlSession& session() const { return session_; }

    // The statement of `sql`, reset, with `params` bound. Binding the text of a statement whose rows
    // are still being read resets it: read the rows first.
    SqlStatement& bound(const QString& sql, const SqlParams& params);
    void run(const QString& sql, const SqlParams& params = {}) { bound(sql, params).run(); }
    // As SqlSession's: the rows changed; the first row, or none; the first column of the first row.
    // The statement is reset afterwards.
    int execute(const QString& sql, const SqlParams& params = {});
    std::optional<SqlRow> queryOne(const QString& sql, const SqlParams& params = {});
    SqlValue queryValue(const QString& sql, const SqlParams& params = {});

  private:
    SqlSession& session_;
    Kept kept_;
    std::map<QString, SqlStatement> statements_;  // when not kept by the connection
};

// The quoted name of a synchronised table or of a column of it; ArgumentError for anything else.
QString quotedSyncedTable(const QString& table);
QString quotedColumn(const QString& column);

// The file path columns of the synchronised tables (paths on this device's disk), from the shared list.
const QStringList& pathColumnsOf(const QString& table);

// True for a path column of the table (a file's place on this device: never sent, never taken from a
// row of another device).
bool isDevicePathColumn(const QString& table, const QString& column);

// A server row made ready for the local table: serverRowToLocal (columns the table lacks and local-only
// columns dropped), then every path column dropped, so an update keeps this device's paths and a row
// from another device can never name a file here.
LocalRowValues localRowFromServer(const QString& table, const Json& serverRow,
                                  const SyncColumnCache::Table& columns);
// For an insert: the path columns that must not be NULL, set to "" (the file's place is found later).
LocalRowValues requiredDevicePaths(const QString& table, const SyncColumnCache::Table& columns);
// Before a row of a file table takes `incoming` from another device: when its content hash changes, the
// row is marked for download ("remote") and the copies drawn from its old file here are forgotten.
void markFileChanged(StatementCache& statements, const QString& table, const QString& id,
                     const LocalRowValues& incoming);
// Sets `column` to `value` (replacing it or appending it) when the table has that column.
void setRowValue(LocalRowValues& row, const SyncColumnCache::Table& columns, const QString& column,
                 const SqlValue& value);
// A local row's value as JSON (text, integer, real or null; bytes as UTF-8 text).
Json jsonOfSqlValue(const SqlValue& value);

}  // namespace tobrin
