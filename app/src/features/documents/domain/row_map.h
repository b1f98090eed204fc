#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

#include "core/database/sql_row.h"
#include "core/database/sql_value.h"
#include "core/time/local_date_time.h"

namespace tobrin {

// Column values of one row in column order: what a record writes (toMap) and what an edit changes.
class RowMap {
public:
    using Entry = std::pair<QString, SqlValue>;

    RowMap() = default;
    RowMap(std::initializer_list<Entry> entries);

    // Replaces the value of `column`, or appends the column when it is new.
    void set(const QString& column, const SqlValue& value);
    void remove(const QString& column);
    bool contains(const QString& column) const;
    // The value of `column`; NULL when the column is absent.
    SqlValue value(const QString& column) const;

    QStringList columns() const;
    const std::vector<Entry>& entries() const { return entries_; }
    bool isEmpty() const { return entries_.empty(); }
    int size() const { return static_cast<int>(entries_.size()); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

    // The same values as a result row, as a query would return them.
    SqlRow toSqlRow() const;
    // Every column of a result row, in its order.
    static RowMap fromSqlRow(const SqlRow& row);

    friend bool operator==(const RowMap&, const RowMap&) = default;

private:
    std::vector<Entry> entries_;
};

// Strict readers for the columns a record cannot do without; they throw FormatError naming the column.
namespace rowread {

// A column that must hold text (an integer or NULL there is a format error).
QString requiredText(const SqlRow& row, const QString& column);
LocalDateTime requiredDateTime(const SqlRow& row, const QString& column);
// NULL gives none; any other value must be a parsable date-time text.
std::optional<LocalDateTime> optionalDateTime(const SqlRow& row, const QString& column);
// True exactly when the column holds the integer 1 (not the text "1", not 2).
bool isIntegerOne(const SqlRow& row, const QString& column);

}  // namespace rowread

// Values for writing.
SqlValue dateTimeValue(const std::optional<LocalDateTime>& time);

}  // namespace tobrin
