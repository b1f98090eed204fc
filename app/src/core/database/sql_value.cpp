/*
 * Converts a stored SQLite value to the type a caller asks for by testing which variant
 * alternative it holds. Text and byte conversions accept whatever is stored, while the numeric
 * ones throw FormatError for NULL, binary data and unparsable text.
 */
#include "core/database/sql_value.h"

#include <cmath>

#include "core/app_error.h"

namespace tobrin {

QString SqlValue::toText() const {
    if (const auto* text = std::get_if<QString>(&value_)) {
        return *text;
    }
    if (const auto* integer = std::get_if<qint64>(&value_)) {
        return QString::number(*integer);
    }
    if (const auto* real = std::get_if<double>(&value_)) {
        // Seventeen significant digits let the text be parsed back to the same double, so 0.1
        // reads as "0.10000000000000001".
        return QString::number(*real, 'g', 17);
    }
    if (const auto* bytes = std::get_if<QByteArray>(&value_)) {
        return QString::fromUtf8(*bytes);
    }
    return {};
}

qint64 SqlValue::toInt64() const {
    if (const auto* integer = std::get_if<qint64>(&value_)) {
        return *integer;
    }
    if (const auto* real = std::get_if<double>(&value_)) {
        // So 3.0 gives 3 and 3.5 throws. Infinity equals its own truncation, hence the separate
        // finiteness test.
        if (std::isfinite(*real) && std::trunc(*real) == *real) {
            return static_cast<qint64>(*real);
        }
        throw FormatError("Value is not a whole number");
    }
    if (const auto* text = std::get_if<QString>(&value_)) {
        bool ok = false;
        // Surrounding spaces are accepted, so " 42 " gives 42, but "4.0" fails because it is not
        // integer text.
        const qint64 parsed = text->trimmed().toLongLong(&ok);
        if (ok) {
            return parsed;
        }
        throw FormatError(QStringLiteral("Value is not an integer: %1").arg(text->left(40)));
    }
    if (isNull()) {
        throw FormatError("Value is NULL");
    }
    throw FormatError("Value is binary, not an integer");
}

double SqlValue::toDouble() const {
    if (const auto* real = std::get_if<double>(&value_)) {
        return *real;
    }
    if (const auto* integer = std::get_if<qint64>(&value_)) {
        // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
        return static_cast<double>(*integer);
    }
    if (const auto* text = std::get_if<QString>(&value_)) {
        bool ok = false;
        const double parsed = text->trimmed().toDouble(&ok);
        if (ok) {
            return parsed;
        }
        throw FormatError(QStringLiteral("Value is not a number: %1").arg(text->left(40)));
    }
    if (isNull()) {
        throw FormatError("Value is NULL");
    }
    throw FormatError("Value is binary, not a number");
}

QByteArray SqlValue::toBytes() const {
    if (const auto* bytes = std::get_if<QByteArray>(&value_)) {
        return *bytes;
    }
    // NULL becomes an empty array by way of a null QString, and an integer 12 becomes the bytes of
    // "12".
    return toText().toUtf8();
}

}  // namespace tobrin
