/*
 * Turns a server row into column and value pairs for a local table. serverRowToLocal picks the
 * columns and passes each value to sqlValueOfJson, which converts it or throws FormatError naming
 * the column. One bad value therefore fails the whole row, while a dropped column is not even
 * examined.
 */
#include "features/sync/data/row_codec.h"

#include <limits>

#include "core/app_error.h"
#include "features/sync/domain/synced_tables.h"

namespace tobrin {

SqlValue sqlValueOfJson(const QString& column, const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return SqlValue();
        case Json::value_t::boolean:
            return SqlValue(value.get<bool>());
        case Json::value_t::number_integer:
            return SqlValue(value.get<qint64>());
        case Json::value_t::number_unsigned:
            // SQLite integers are signed: 9223372036854775807 still fits, and one more leaves the
            // switch for the error below instead of turning negative.
            if (value.get<Json::number_unsigned_t>() >
                static_cast<Json::number_unsigned_t>(std::numeric_limits<qint64>::max())) {
                break;
            }
            return SqlValue(value.get<qint64>());
        case Json::value_t::number_float:
            return SqlValue(value.get<double>());
        case Json::value_t::string: {
            const std::string& text = value.get_ref<const std::string&>();
            // An empty text stays a non-null QString, distinct from the SqlValue() of a JSON null.
            return SqlValue(text.empty() ? QStringLiteral("") : QString::fromStdString(text));
        }
        default:
            break;
    }
    throw FormatError(
        QStringLiteral("Server row: column \"%1\" holds a value a table cannot store").arg(column));
}

LocalRowValues serverRowToLocal(const Json& serverRow, const QSet<QString>& localColumns) {
    if (!serverRow.is_object()) {
        throw FormatError("Server row: expected a JSON object");
    }
    LocalRowValues row;
    row.reserve(serverRow.size());
    for (const auto& [key, value] : serverRow.items()) {
        const QString column = QString::fromStdString(key);
        // Skipping unknown columns lets a server with newer columns serve an older table.
        if (!localColumns.contains(column) || serverLocalOnlyColumns().contains(column)) {
            continue;
        }
        row.emplace_back(column, sqlValueOfJson(column, value));
    }
    return row;
}

}  // namespace tobrin
