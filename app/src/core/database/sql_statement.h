#pragma once

#include <QString>

#include <memory>
#include <optional>

#include "core/database/sql_row.h"
#include "core/database/sql_value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tobrin {

// One prepared statement. Normally obtained from SqlSession::prepare (which holds the connection's
// lease); use it for large results that should not be copied at once, or for a statement run many times
// with new parameters:
//   SqlStatement st = session.prepare("INSERT INTO t(id, n) VALUES (?, ?)");
//   for (...) { st.reset(); st.bind(1, id); st.bind(2, n); st.step(); }
// Indexes of bind() are 1-based (SQLite's), column indexes are 0-based. Every failure throws
// DatabaseError with SQLite's message. Move-only; finalised by the destructor.
class SqlStatement {
public:
    SqlStatement(sqlite3* db, const QString& sql);
    ~SqlStatement();
    SqlStatement(SqlStatement&& other) noexcept;
    SqlStatement& operator=(SqlStatement&& other) noexcept;
    SqlStatement(const SqlStatement&) = delete;
    SqlStatement& operator=(const SqlStatement&) = delete;

    void bind(int index, const SqlValue& value);
    // Binds ?1..?n in order; throws ArgumentError when the count differs from the statement's.
    void bindAll(const SqlParams& params);
    void clearBindings();

    // Runs one step: true when a row is ready to read, false when the statement is done.
    bool step();
    // Runs the statement to its end, ignoring rows.
    void run();
    // Makes the statement ready to run again (bindings stay).
    void reset();

    int columnCount() const;
    QString columnName(int column) const;
    bool isNull(int column) const;
    SqlValue value(int column) const;
    QString text(int column) const;  // null QString for NULL
    qint64 int64(int column) const;
    double real(int column) const;
    std::optional<QString> optionalText(int column) const;
    std::optional<qint64> optionalInt64(int column) const;
    // The current row as a SqlRow (the column names are shared between the rows of one statement).
    SqlRow row();

    QString sql() const { return sql_; }
    // Forgets the column names read at the first row, for a statement run again after SQLite may have
    // prepared it anew (a changed schema can change the columns of a SELECT *).
    void forgetColumnNames() { columns_.reset(); }

private:
    [[noreturn]] void fail(int code) const;

    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    QString sql_;
    std::shared_ptr<const SqlRow::Columns> columns_;
};

}  // namespace tobrin
