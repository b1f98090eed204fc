#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

#include "core/database/sql_value.h"

namespace tobrin {

// A copy of one result row, read by column name. Repositories map rows to records with it:
//   Client c{row.text("id"), row.text("name"), row.optionalText("inn"), row.int64("is_demo") != 0};
// Asking for a column the row does not have throws StateError (a fault in the query); asking for a
// value that is NULL, or that cannot be read as the type asked for, throws FormatError naming the column.
class SqlRow {
public:
    struct Columns {
        QStringList names;
        QHash<QString, int> indexByName;
    };

    SqlRow() = default;
    SqlRow(std::shared_ptr<const Columns> columns, std::vector<SqlValue> values);

    int size() const { return static_cast<int>(values_.size()); }
    bool has(const QString& column) const;
    QStringList columnNames() const;

    const SqlValue& value(const QString& column) const;
    const SqlValue& at(int index) const;
    bool isNull(const QString& column) const { return value(column).isNull(); }

    // NOT NULL columns: throw FormatError on NULL.
    QString text(const QString& column) const;
    qint64 int64(const QString& column) const;
    double real(const QString& column) const;
    bool flag(const QString& column) const { return int64(column) != 0; }

    // Nullable columns.
    std::optional<QString> optionalText(const QString& column) const;
    std::optional<qint64> optionalInt64(const QString& column) const;
    std::optional<double> optionalReal(const QString& column) const;
    QString textOr(const QString& column, const QString& fallback) const;
    qint64 int64Or(const QString& column, qint64 fallback) const;
    QByteArray bytes(const QString& column) const;  // empty for NULL

private:
    int indexOf(const QString& column) const;

    std::shared_ptr<const Columns> columns_;
    std::vector<SqlValue> values_;
};

}  // namespace tobrin
