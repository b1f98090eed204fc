/*
 * Runs SQL on one SQLite connection and keeps compiled statements for reuse by their SQL text.
 * prepare() lends out a cached statement, or a separate one while the cached one is busy, and the
 * Statement's destructor hands it back or finalises it. execute(), query() and the scalar
 * functions build on that: bind the values, step, then read columns. A Statement must be gone
 * before the database is, since it may point into the cache. SQLite errors surface as
 * DatabaseFailure.
 */
#include "server_database.h"

namespace tobrin::server {

namespace {

// Call it straight after the failing call, because sqlite3_errmsg describes the latest one on the
// connection.
[[noreturn]] void fail(sqlite3* db, const std::string& what) {
    throw DatabaseFailure(what + ": " + (db != nullptr ? sqlite3_errmsg(db) : "no connection"));
}

}  // namespace

ServerDatabase::Statement::Statement(sqlite3* db, const std::string& sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK) {
        fail(db, "prepare");
    }
}

// Borrows a cached statement and marks it as taken; the flag's address also tells the destructor
// not to finalise it.
ServerDatabase::Statement::Statement(sqlite3* db, sqlite3_stmt* cached, bool* inUse)
    : db_(db), stmt_(cached), inUse_(inUse) {
    *inUse_ = true;
}

ServerDatabase::Statement::~Statement() {
    if (inUse_ != nullptr) {
        // The reset ends a query that was left halfway, which could otherwise keep its read lock,
        // and clearing the bindings keeps old values out of the next use.
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        *inUse_ = false;
    } else {
        sqlite3_finalize(stmt_);
    }
}

ServerDatabase::Statement& ServerDatabase::Statement::bind(const std::vector<DbValue>& values) {
    for (size_t i = 0; i < values.size(); ++i) {
        // SQLite numbers parameters from 1, so values[0] goes to the first question mark.
        const int index = static_cast<int>(i) + 1;
        int rc = SQLITE_OK;
        const DbValue& value = values[i];
        if (std::holds_alternative<std::monostate>(value)) {
            rc = sqlite3_bind_null(stmt_, index);
        } else if (const auto* integer = std::get_if<std::int64_t>(&value)) {
            rc = sqlite3_bind_int64(stmt_, index, *integer);
        } else if (const auto* real = std::get_if<double>(&value)) {
            rc = sqlite3_bind_double(stmt_, index, *real);
        } else {
            const std::string& text = std::get<std::string>(value);
            // SQLITE_TRANSIENT makes SQLite copy the text. query() needs this, since its statement
            // is stepped after the caller's values may be gone.
            rc =
                sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        }
        if (rc != SQLITE_OK) {
            fail(db_, "bind");
        }
    }
    return *this;
}

bool ServerDatabase::Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc == SQLITE_DONE) {
        return false;
    }
    fail(db_, "step");
}

bool ServerDatabase::Statement::isNull(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::int64_t ServerDatabase::Statement::integer(int column) const {
    return sqlite3_column_int64(stmt_, column);
}

std::string ServerDatabase::Statement::text(int column) const {
    // The text is fetched before its size, because this call may convert the value and the byte
    // count must describe the converted form. NULL gives an empty string here; optionalText()
    // tells the two apart.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    const int size = sqlite3_column_bytes(stmt_, column);
    return data == nullptr ? std::string() : std::string(data, static_cast<size_t>(size));
}

std::optional<std::string> ServerDatabase::Statement::optionalText(int column) const {
    if (isNull(column)) {
        return std::nullopt;
    }
    return text(column);
}

ServerDatabase::ServerDatabase(const std::filesystem::path& file) {
    if (sqlite3_open_v2(file.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        // SQLite can hand back a connection even when opening fails. Its message is copied before
        // the close, which would invalidate it, and the close is needed here as the destructor
        // will not run.
        const std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw DatabaseFailure("open " + file.string() + ": " + message);
    }
    // Lets later statements wait up to 5 seconds for another connection's lock instead of failing
    // at once.
    sqlite3_busy_timeout(db_, 5000);
    execute("PRAGMA journal_mode = WAL");
    execute("PRAGMA synchronous = NORMAL");
    // A setting of the connection, not of the file, so it is made at each opening.
    execute("PRAGMA foreign_keys = ON");
}

ServerDatabase::~ServerDatabase() {
    // Statements go first: sqlite3_close refuses to close a connection that still has unfinalised
    // ones.
    for (auto& [sql, cached] : cache_) {
        sqlite3_finalize(cached->stmt);
    }
    sqlite3_close(db_);
}

ServerDatabase::Statement ServerDatabase::prepare(const std::string& sql) {
    // The key is the exact SQL text, so values belong in parameters; written into the SQL, each
    // new value would add another entry.
    auto& cached = cache_[sql];
    if (!cached) {
        cached = std::make_unique<Cached>();
        if (sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                               &cached->stmt, nullptr) != SQLITE_OK) {
            // Removes the slot made by the lookup above. Left in place, it would pass for a
            // compiled statement on the next call.
            cache_.erase(sql);
            fail(db_, "prepare");
        }
    }
    // Happens when the same SQL runs again while an earlier result is still being read. Sharing
    // the statement would reset the outer loop's position.
    if (cached->inUse) {
        return Statement(db_, sql);
    }
    return Statement(db_, cached->stmt, &cached->inUse);
}

void ServerDatabase::execute(const std::string& sql, const std::vector<DbValue>& values) {
    // sqlite3_exec runs all statements of a script separated by semicolons, while the prepared
    // path below compiles only the first. A question mark anywhere, even inside a quoted text,
    // selects the prepared path.
    if (values.empty() && sql.find('?') == std::string::npos) {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string message = error != nullptr ? error : "unknown";
            sqlite3_free(error);
            throw DatabaseFailure(message);
        }
        return;
    }
    Statement statement = prepare(sql);
    statement.bind(values);
    while (statement.step()) {
    }
}

// The statement comes back bound but not yet stepped; the caller must call step() and get true
// before reading a column.
ServerDatabase::Statement ServerDatabase::query(const std::string& sql, const std::vector<DbValue>& values) {
    Statement statement = prepare(sql);
    statement.bind(values);
    return statement;
}

std::optional<std::string> ServerDatabase::scalarText(const std::string& sql,
                                                      const std::vector<DbValue>& values) {
    Statement statement = prepare(sql);
    statement.bind(values);
    // No row and a NULL in the first column give the same empty result.
    if (!statement.step() || statement.isNull(0)) {
        return std::nullopt;
    }
    return statement.text(0);
}

std::optional<std::int64_t> ServerDatabase::scalarInteger(const std::string& sql,
                                                          const std::vector<DbValue>& values) {
    Statement statement = prepare(sql);
    statement.bind(values);
    if (!statement.step() || statement.isNull(0)) {
        return std::nullopt;
    }
    return statement.integer(0);
}

// Counts the rows of the latest INSERT, UPDATE or DELETE on this connection, so read it before
// running another.
int ServerDatabase::changes() const {
    return sqlite3_changes(db_);
}

}  // namespace tobrin::server
