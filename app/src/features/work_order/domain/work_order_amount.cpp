#include "features/work_order/domain/work_order_amount.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string>

namespace tobrin {
namespace {

constexpr char16_t kNoBreakSpace = u'\u00A0';

// The white space an amount may carry between its characters: everything Qt counts as space (the
// Unicode separators and the control spaces) plus the zero-width no-break space U+FEFF.
bool isAmountSpace(QChar c) {
    return c.isSpace() || c.unicode() == 0xFEFF;
}

// A decimal number: [+-] (digits [. digits] | . digits) [(e|E) [+-] digits].
bool isPlainDecimal(const std::string& text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    auto digitsFrom = [&](std::size_t& pos) {
        const std::size_t start = pos;
        while (pos < n && text[pos] >= '0' && text[pos] <= '9') {
            ++pos;
        }
        return pos - start;
    };
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    std::size_t mantissaDigits = digitsFrom(i);
    if (i < n && text[i] == '.') {
        ++i;
        mantissaDigits += digitsFrom(i);
    }
    if (mantissaDigits == 0) {
        return false;
    }
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) {
            ++i;
        }
        if (digitsFrom(i) == 0) {
            return false;
        }
    }
    return i == n;
}

}  // namespace

double parseWorkOrderAmount(const std::optional<QString>& text) {
    if (!text) {
        return 0;
    }
    std::string compact;
    compact.reserve(static_cast<std::size_t>(text->size()));
    for (const QChar c : *text) {
        if (isAmountSpace(c)) {
            continue;
        }
        if (c.unicode() > 0x7F) {
            return 0;  // no digit, sign or point outside ASCII
        }
        const char ascii = static_cast<char>(c.unicode());
        compact.push_back(ascii == ',' ? '.' : ascii);
    }
    if (!isPlainDecimal(compact)) {
        return 0;
    }
    // from_chars takes no leading "+"; the grammar check above already allowed it.
    const char* first = compact.data();
    const char* last = compact.data() + compact.size();
    if (*first == '+') {
        ++first;
    }
    double value = 0;
    const auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
    if (error != std::errc() || end != last || !std::isfinite(value)) {
        return 0;
    }
    return value;
}

QString formatWorkOrderAmount(double value) {
    if (std::isnan(value)) {
        return QStringLiteral("NaN");
    }
    if (std::isinf(value)) {
        return value < 0 ? QStringLiteral("-Infinity") : QStringLiteral("Infinity");
    }
    // The exact decimal expansion of the magnitude: a double has at most 1074 fractional digits and
    // 309 integer digits, so this buffer holds every value without rounding.
    constexpr int kExactDigits = 1074;
    std::array<char, 309 + 1 + kExactDigits + 8> buffer{};
    const double magnitude = std::fabs(value);
    const auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), magnitude, std::chars_format::fixed, kExactDigits);
    const std::string exact(buffer.data(), result.ptr);
    const std::size_t point = exact.find('.');
    std::string whole = exact.substr(0, point);
    std::string cents = exact.substr(point + 1, 2);
    // Half-up on the magnitude is "ties away from zero" on the signed value: the exact expansion decides.
    if (exact[point + 3] >= '5') {
        std::string digits = whole + cents;
        int i = static_cast<int>(digits.size()) - 1;
        while (i >= 0 && digits[static_cast<std::size_t>(i)] == '9') {
            digits[static_cast<std::size_t>(i)] = '0';
            --i;
        }
        if (i < 0) {
            digits.insert(digits.begin(), '1');
        } else {
            ++digits[static_cast<std::size_t>(i)];
        }
        whole = digits.substr(0, digits.size() - 2);
        cents = digits.substr(digits.size() - 2);
    }

    QString text;
    text.reserve(static_cast<qsizetype>(whole.size() + whole.size() / 3 + 4));
    if (value < 0) {
        text.append(u'-');
    }
    const std::size_t length = whole.size();
    for (std::size_t i = 0; i < length; ++i) {
        if (i > 0 && (length - i) % 3 == 0) {
            text.append(QChar(kNoBreakSpace));
        }
        text.append(QLatin1Char(whole[i]));
    }
    text.append(u',');
    text.append(QLatin1String(cents.data(), static_cast<qsizetype>(cents.size())));
    return text;
}

QString multiplyWorkOrderAmount(const std::optional<QString>& quantity,
                                const std::optional<QString>& unitPrice) {
    const auto blank = [](const std::optional<QString>& text) {
        return !text || std::all_of(text->begin(), text->end(), isAmountSpace);
    };
    if (blank(quantity) || blank(unitPrice)) {
        return {};
    }
    return formatWorkOrderAmount(parseWorkOrderAmount(quantity) * parseWorkOrderAmount(unitPrice));
}

}  // namespace tobrin
