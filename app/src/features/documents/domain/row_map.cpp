/*
 * Keeps a row's column values in an ordered list, converts that list to and from a query result
 * row, and reads typed values out of result rows. Lookups scan the list from the front, so column
 * order is preserved without a separate index. The strict readers build on each other: the
 * optional date-time reader calls the required one, which calls the text reader.
 */
#include "features/documents/domain/row_map.h"

#include <QHash>

#include <algorithm>
#include <memory>

#include "core/app_error.h"

namespace tobrin {

// Goes through set(), so a column listed twice appears once, at its first position and with its
// last value.
RowMap::RowMap(std::initializer_list<Entry> entries) {
    for (const auto& [column, value] : entries) {
        set(column, value);
    }
}

// Replacing keeps the column's position; only a new column goes to the end.
void RowMap::set(const QString& column, const SqlValue& value) {
    for (auto& entry : entries_) {
        if (entry.first == column) {
            entry.second = value;
            return;
        }
    }
    entries_.emplace_back(column, value);
}

void RowMap::remove(const QString& column) {
    std::erase_if(entries_, [&](const Entry& entry) { return entry.first == column; });
}

bool RowMap::contains(const QString& column) const {
    return std::any_of(entries_.begin(), entries_.end(),
                       [&](const Entry& entry) { return entry.first == column; });
}

SqlValue RowMap::value(const QString& column) const {
    for (const auto& entry : entries_) {
        if (entry.first == column) {
            return entry.second;
        }
    }
    // A column that is absent and one that holds NULL look the same here; contains() tells them
    // apart.
    return {};
}

QStringList RowMap::columns() const {
    QStringList names;
    names.reserve(size());
    for (const auto& entry : entries_) {
        names.append(entry.first);
    }
    return names;
}

SqlRow RowMap::toSqlRow() const {
    auto columns = std::make_shared<SqlRow::Columns>();
    std::vector<SqlValue> values;
    values.reserve(entries_.size());
    for (const auto& [column, value] : entries_) {
        // The index must be taken before the name is appended: for the first column the list is
        // still empty, giving 0, which is also the place of its value.
        columns->indexByName.insert(column, static_cast<int>(columns->names.size()));
        columns->names.append(column);
        values.push_back(value);
    }
    return SqlRow(std::move(columns), std::move(values));
}

RowMap RowMap::fromSqlRow(const SqlRow& row) {
    RowMap map;
    const QStringList names = row.columnNames();
    map.entries_.reserve(static_cast<std::size_t>(names.size()));
    for (int index = 0; index < names.size(); ++index) {
        // Appends directly instead of calling set(), so names repeated in the result stay as
        // separate entries. value() and set() then reach the first of them, while remove() erases
        // them all.
        map.entries_.emplace_back(names[index], row.at(index));
    }
    return map;
}

namespace rowread {

QString requiredText(const SqlRow& row, const QString& column) {
    const SqlValue& value = row.value(column);
    if (!value.isText()) {
        throw FormatError(QStringLiteral("Column '%1' must hold a text").arg(column));
    }
    return value.toText();
}

LocalDateTime requiredDateTime(const SqlRow& row, const QString& column) {
    const QString text = requiredText(row, column);
    const std::optional<LocalDateTime> time = LocalDateTime::tryParse(text);
    if (!time) {
        // At most 40 characters of the bad value go into the message, which keeps it short.
        throw FormatError(QStringLiteral("Column '%1': \"%2\" is not a date-time").arg(column, text.left(40)));
    }
    return *time;
}

std::optional<LocalDateTime> optionalDateTime(const SqlRow& row, const QString& column) {
    // Only NULL counts as no time; an empty text goes on to the strict reader.
    if (row.value(column).isNull()) {
        return std::nullopt;
    }
    return requiredDateTime(row, column);
}

bool isIntegerOne(const SqlRow& row, const QString& column) {
    const SqlValue& value = row.value(column);
    // The type is tested first, so toInt64() is called only on an integer.
    return value.isInteger() && value.toInt64() == 1;
}

}  // namespace rowread

// No time is written as NULL, which optionalDateTime() reads back as none.
SqlValue dateTimeValue(const std::optional<LocalDateTime>& time) {
    return time ? SqlValue(time->toIsoString()) : SqlValue();
}

}  // namespace tobrin
