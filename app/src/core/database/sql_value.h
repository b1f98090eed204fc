#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

namespace tobrin {

// One value that goes into or comes out of a SQLite statement: NULL, a 64-bit integer, a double, text or
// bytes. Built implicitly from the usual C++ and Qt values, so parameters read naturally:
//   session.execute("UPDATE t SET a = ?, b = ? WHERE id = ?", {name, std::optional<qint64>{}, id});
// A bool is stored as the integer 0 or 1; an empty std::optional, nullptr and std::nullopt are NULL; a
// null QString (QString()) is NULL too, while an empty but non-null QString ("") is the empty text.
class SqlValue {
public:
    using Storage = std::variant<std::monostate, qint64, double, QString, QByteArray>;

    SqlValue() = default;
    SqlValue(std::nullptr_t) {}
    SqlValue(std::nullopt_t) {}
    SqlValue(bool value) : value_(static_cast<qint64>(value ? 1 : 0)) {}
    template <typename T>
        requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
    SqlValue(T value) : value_(static_cast<qint64>(value)) {}
    SqlValue(double value) : value_(value) {}
    SqlValue(const QString& value) {
        if (!value.isNull()) {
            value_ = value;
        }
    }
    SqlValue(const char* value) {
        if (value != nullptr) {
            value_ = QString::fromUtf8(value);
        }
    }
    SqlValue(const QByteArray& value) : value_(value) {}
    template <typename T>
    SqlValue(const std::optional<T>& value) {
        if (value) {
            *this = SqlValue(*value);
        }
    }

    bool isNull() const { return std::holds_alternative<std::monostate>(value_); }
    bool isInteger() const { return std::holds_alternative<qint64>(value_); }
    bool isReal() const { return std::holds_alternative<double>(value_); }
    bool isText() const { return std::holds_alternative<QString>(value_); }
    bool isBlob() const { return std::holds_alternative<QByteArray>(value_); }
    const Storage& storage() const { return value_; }

    // Conversions used by SqlRow; they throw FormatError when the value cannot be read as asked.
    QString toText() const;        // integers and doubles as their decimal text; NULL as a null QString
    qint64 toInt64() const;        // text must hold an integer; a double must be whole
    double toDouble() const;       // text must hold a number
    QByteArray toBytes() const;    // text as UTF-8

    friend bool operator==(const SqlValue&, const SqlValue&) = default;

private:
    Storage value_;
};

// Positional parameters of a statement, bound to ?1, ?2, ... in order.
using SqlParams = std::vector<SqlValue>;

}  // namespace tobrin
