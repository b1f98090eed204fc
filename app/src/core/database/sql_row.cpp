/*
 * Reads one copied result row by column name. A typed getter finds the position through the shared
 * name map, takes the SqlValue there and lets it convert itself. Required numbers and text pass
 * through readColumn, which rejects NULL and adds the column name to conversion errors, while the
 * optional and fallback getters test for NULL first.
 */
#include "core/database/sql_row.h"

#include "core/app_error.h"

namespace tobrin {

SqlRow::SqlRow(std::shared_ptr<const Columns> columns, std::vector<SqlValue> values)
    : columns_(std::move(columns)), values_(std::move(values)) {}

bool SqlRow::has(const QString& column) const {
    return columns_ != nullptr && columns_->indexByName.contains(column);
}

QStringList SqlRow::columnNames() const { return columns_ != nullptr ? columns_->names : QStringList{}; }

// The lookup is an exact, case-sensitive match, so "ID" does not find "id". A default-constructed
// row has no name map and ends in the same StateError.
int SqlRow::indexOf(const QString& column) const {
    if (columns_ != nullptr) {
        const auto found = columns_->indexByName.constFind(column);
        if (found != columns_->indexByName.constEnd()) {
            return found.value();
        }
    }
    throw StateError(QStringLiteral("The result has no column '%1'").arg(column));
}

const SqlValue& SqlRow::value(const QString& column) const { return values_[indexOf(column)]; }

const SqlValue& SqlRow::at(int index) const {
    if (index < 0 || index >= size()) {
        throw StateError(QStringLiteral("The result has no column %1").arg(index));
    }
    return values_[index];
}

namespace {

template <typename Read>
auto readColumn(const SqlValue& value, const QString& column, Read read) {
    // NULL is tested before the conversion because toText() would return a null QString for it
    // without throwing.
    if (value.isNull()) {
        throw FormatError(QStringLiteral("Column '%1' holds no value").arg(column));
    }
    try {
        return read(value);
    } catch (const FormatError& error) {
        throw FormatError(QStringLiteral("Column '%1': %2").arg(column, error.message()));
    }
}

}  // namespace

QString SqlRow::text(const QString& column) const {
    return readColumn(value(column), column, [](const SqlValue& v) { return v.toText(); });
}

qint64 SqlRow::int64(const QString& column) const {
    return readColumn(value(column), column, [](const SqlValue& v) { return v.toInt64(); });
}

double SqlRow::real(const QString& column) const {
    return readColumn(value(column), column, [](const SqlValue& v) { return v.toDouble(); });
}

std::optional<QString> SqlRow::optionalText(const QString& column) const {
    const SqlValue& v = value(column);
    if (v.isNull()) {
        return std::nullopt;
    }
    return v.toText();
}

std::optional<qint64> SqlRow::optionalInt64(const QString& column) const {
    if (value(column).isNull()) {
        return std::nullopt;
    }
    // Going through int64() keeps the column name in the error when a non-NULL value cannot be
    // converted.
    return int64(column);
}

std::optional<double> SqlRow::optionalReal(const QString& column) const {
    if (value(column).isNull()) {
        return std::nullopt;
    }
    return real(column);
}

QString SqlRow::textOr(const QString& column, const QString& fallback) const {
    const SqlValue& v = value(column);
    return v.isNull() ? fallback : v.toText();
}

qint64 SqlRow::int64Or(const QString& column, qint64 fallback) const {
    // The fallback replaces NULL only: text such as "abc" still throws FormatError.
    return value(column).isNull() ? fallback : int64(column);
}

QByteArray SqlRow::bytes(const QString& column) const { return value(column).toBytes(); }

}  // namespace tobrin
