#pragma once

#include <QSet>
#include <QString>

#include <utility>
#include <vector>

#include "core/database/sql_value.h"
#include "core/json/json_text.h"

namespace tobrin {

// A row as the local table stores it: column name and value, in the server row's order.
using LocalRowValues = std::vector<std::pair<QString, SqlValue>>;

// Converts a row as the server sends it into the columns the local table can store: columns the table
// lacks and the device's own columns (serverLocalOnlyColumns) are dropped, booleans become 1 and 0, text,
// integers, reals and null pass unchanged. A nested object or list fails with FormatError.
// One JSON value as a table stores it: booleans as 1 and 0; text, integers, reals and null unchanged.
// FormatError for a nested object or list, or an integer out of range.
SqlValue sqlValueOfJson(const QString& column, const Json& value);

LocalRowValues serverRowToLocal(const Json& serverRow, const QSet<QString>& localColumns);

}  // namespace tobrin
