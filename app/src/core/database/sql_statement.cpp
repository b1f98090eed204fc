/*
 * Wraps one prepared SQLite statement from compilation to finalisation. Values are bound by their
 * stored type, step() advances the statement, and the column readers copy out the current row
 * before the next step replaces it. Failed prepare, bind and step calls become DatabaseError,
 * whereas the column readers do not check for errors. A statement that has been stepped must be
 * reset before new values are bound, because SQLite refuses to bind to a running one.
 */
#include "core/database/sql_statement.h"

#include <sqlite3.h>

#include <utility>

#include "core/database/database_error.h"

namespace tobrin {

SqlStatement::SqlStatement(sqlite3* db, const QString& sql) : db_(db), sql_(sql) {
    if (db_ == nullptr) {
        throw StateError("The database is closed");
    }
    // The null tail argument means that only the first statement in the text is compiled and
    // anything after it is ignored.
    const QByteArray utf8 = sql.toUtf8();
    const int code = sqlite3_prepare_v2(db_, utf8.constData(), static_cast<int>(utf8.size()), &stmt_, nullptr);
    if (code != SQLITE_OK) {
        // The destructor does not run when a constructor throws, so cleanup happens here. After a
        // failed prepare the handle is null, and finalising null does nothing, which leaves the
        // connection's message intact for fail().
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        fail(code);
    }
    // SQLite reports success with a null handle for text that holds only whitespace or comments.
    if (stmt_ == nullptr) {
        throw ArgumentError("The statement is empty");
    }
}

SqlStatement::~SqlStatement() {
    if (stmt_ != nullptr) {
        sqlite3_finalize(stmt_);
    }
}

// The source is left with null handles, so only the new owner finalises the statement.
SqlStatement::SqlStatement(SqlStatement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      sql_(std::move(other.sql_)),
      columns_(std::move(other.columns_)) {}

SqlStatement& SqlStatement::operator=(SqlStatement&& other) noexcept {
    if (this != &other) {
        // The statement held so far is finalised first, or its handle would leak when overwritten.
        // The self-assignment test keeps this from destroying the handle about to be kept.
        if (stmt_ != nullptr) {
            sqlite3_finalize(stmt_);
        }
        db_ = std::exchange(other.db_, nullptr);
        stmt_ = std::exchange(other.stmt_, nullptr);
        sql_ = std::move(other.sql_);
        columns_ = std::move(other.columns_);
    }
    return *this;
}

void SqlStatement::fail(int code) const {
    // Without a connection, as after a move, there is no message to ask for, so the text comes
    // from the result code alone.
    if (db_ == nullptr) {
        throw DatabaseError(QString::fromUtf8(sqlite3_errstr(code)), code);
    }
    throw DatabaseError(QString::fromUtf8(sqlite3_errmsg(db_)), sqlite3_extended_errcode(db_));
}

void SqlStatement::bind(int index, const SqlValue& value) {
    int code = SQLITE_OK;
    const auto& storage = value.storage();
    if (const auto* integer = std::get_if<qint64>(&storage)) {
        code = sqlite3_bind_int64(stmt_, index, *integer);
    } else if (const auto* real = std::get_if<double>(&storage)) {
        code = sqlite3_bind_double(stmt_, index, *real);
    } else if (const auto* text = std::get_if<QString>(&storage)) {
        const QByteArray utf8 = text->toUtf8();
        // SQLITE_TRANSIENT makes SQLite take its own copy, which is needed because utf8 is
        // destroyed at the end of this branch while the binding lives on.
        code = sqlite3_bind_text64(stmt_, index, utf8.constData(), static_cast<sqlite3_uint64>(utf8.size()),
                                   SQLITE_TRANSIENT, SQLITE_UTF8);
    } else if (const auto* bytes = std::get_if<QByteArray>(&storage)) {
        code = sqlite3_bind_blob64(stmt_, index, bytes->constData(), static_cast<sqlite3_uint64>(bytes->size()),
                                   SQLITE_TRANSIENT);
    } else {
        code = sqlite3_bind_null(stmt_, index);
    }
    if (code != SQLITE_OK) {
        fail(code);
    }
}

void SqlStatement::bindAll(const SqlParams& params) {
    // SQLite returns the highest parameter index, so a statement using ?1 twice expects one value.
    // A mismatch throws before anything is bound, leaving earlier bindings as they were.
    const int expected = sqlite3_bind_parameter_count(stmt_);
    if (static_cast<int>(params.size()) != expected) {
        throw ArgumentError(QStringLiteral("The statement takes %1 parameters, %2 given")
                                .arg(expected)
                                .arg(params.size()));
    }
    for (int i = 0; i < expected; ++i) {
        bind(i + 1, params[static_cast<size_t>(i)]);
    }
}

void SqlStatement::clearBindings() { sqlite3_clear_bindings(stmt_); }

bool SqlStatement::step() {
    const int code = sqlite3_step(stmt_);
    if (code == SQLITE_ROW) {
        return true;
    }
    if (code == SQLITE_DONE) {
        return false;
    }
    // Reset so that the statement does not keep a half-finished write open, then report the error.
    const int extended = sqlite3_extended_errcode(db_);
    // The code and message are copied before the reset because later calls on the connection may
    // overwrite them.
    const QString message = QString::fromUtf8(sqlite3_errmsg(db_));
    sqlite3_reset(stmt_);
    throw DatabaseError(message, extended);
}

void SqlStatement::run() {
    while (step()) {
    }
}

void SqlStatement::reset() { sqlite3_reset(stmt_); }

int SqlStatement::columnCount() const { return sqlite3_column_count(stmt_); }

QString SqlStatement::columnName(int column) const {
    return QString::fromUtf8(sqlite3_column_name(stmt_, column));
}

bool SqlStatement::isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

SqlValue SqlStatement::value(int column) const {
    // The type is read before the value because SQLite leaves it undefined once a reader has
    // converted the column.
    switch (sqlite3_column_type(stmt_, column)) {
        case SQLITE_INTEGER:
            return SqlValue(static_cast<qint64>(sqlite3_column_int64(stmt_, column)));
        case SQLITE_FLOAT:
            return SqlValue(sqlite3_column_double(stmt_, column));
        case SQLITE_TEXT: {
            const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
            const int size = sqlite3_column_bytes(stmt_, column);
            return SqlValue(QString::fromUtf8(data != nullptr ? data : "", size));
        }
        case SQLITE_BLOB: {
            const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
            const int size = sqlite3_column_bytes(stmt_, column);
            return SqlValue(QByteArray(data, size));
        }
        default:
            return SqlValue();
    }
}

QString SqlStatement::text(int column) const {
    // Text columns are decoded directly, and other types go through SqlValue, so an integer 7
    // gives "7" and NULL a null QString.
    if (sqlite3_column_type(stmt_, column) == SQLITE_TEXT) {
        const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
        return QString::fromUtf8(data != nullptr ? data : "", sqlite3_column_bytes(stmt_, column));
    }
    return value(column).toText();
}

// SQLite's own conversion applies here: NULL and text such as "abc" both give 0 instead of
// throwing, unlike SqlRow::int64().
qint64 SqlStatement::int64(int column) const { return sqlite3_column_int64(stmt_, column); }

double SqlStatement::real(int column) const { return sqlite3_column_double(stmt_, column); }

std::optional<QString> SqlStatement::optionalText(int column) const {
    if (isNull(column)) {
        return std::nullopt;
    }
    return text(column);
}

std::optional<qint64> SqlStatement::optionalInt64(int column) const {
    // Tested separately because int64() would report NULL as 0.
    if (isNull(column)) {
        return std::nullopt;
    }
    return int64(column);
}

SqlRow SqlStatement::row() {
    const int count = columnCount();
    // Names are gathered at the first row and shared by later ones. Each SqlRow holds its own
    // reference, so it stays readable after the statement is gone.
    if (columns_ == nullptr) {
        auto columns = std::make_shared<SqlRow::Columns>();
        for (int i = 0; i < count; ++i) {
            const QString name = columnName(i);
            columns->names.append(name);
            // The first of several equal names wins: for SELECT a.id, b.id with both columns named
            // "id", the name maps to 0 and the second value is reached only with at(1).
            if (!columns->indexByName.contains(name)) {
                columns->indexByName.insert(name, i);
            }
        }
        columns_ = std::move(columns);
    }
    std::vector<SqlValue> values;
    values.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        values.push_back(value(i));
    }
    return SqlRow(columns_, std::move(values));
}

}  // namespace tobrin
