#include "features/work_order/domain/work_order_amount.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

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

// The text without the separator `group` between the digit groups of its whole part, or none when the
// separator stands anywhere else: the first group has one to three digits, every later one exactly three.
std::optional<std::string> withoutDigitGroups(const std::string& text, char group) {
    const std::size_t start = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    std::size_t end = text.find_first_not_of(std::string("0123456789") + group, start);
    if (end == std::string::npos) {
        end = text.size();
    }
    if (text.find(group, end) != std::string::npos) {
        return std::nullopt;  // a group separator after the whole part
    }
    std::string whole;
    std::size_t groupStart = start;
    bool first = true;
    while (true) {
        const std::size_t next = text.find(group, groupStart);
        const std::size_t groupEnd = next == std::string::npos || next > end ? end : next;
        const std::size_t length = groupEnd - groupStart;
        if (first ? (length < 1 || length > 3) : length != 3) {
            return std::nullopt;
        }
        whole.append(text, groupStart, length);
        first = false;
        if (groupEnd == end) {
            break;
        }
        groupStart = groupEnd + 1;
    }
    return text.substr(0, start) + whole + text.substr(end);
}

// The amount text as a plain decimal number with "." as its point, or none when it is not a number.
// White space is left out wherever it stands. One "," or one "." is the decimal separator. With both,
// the later one is the decimal separator and the other separates groups of three digits ("2.850,50",
// "2,850.50"); one kind standing more than once separates groups ("1.234.567").
std::optional<std::string> plainDecimal(const std::optional<QString>& text) {
    if (!text) {
        return std::nullopt;
    }
    std::string compact;
    compact.reserve(static_cast<std::size_t>(text->size()));
    for (const QChar c : *text) {
        if (isAmountSpace(c)) {
            continue;
        }
        if (c.unicode() > 0x7F) {
            return std::nullopt;  // no digit, sign or point outside ASCII
        }
        compact.push_back(static_cast<char>(c.unicode()));
    }
    const auto commas = std::count(compact.begin(), compact.end(), ',');
    const auto points = std::count(compact.begin(), compact.end(), '.');
    std::optional<std::string> ungrouped = compact;
    if (commas > 0 && points > 0) {
        const char decimal = compact[compact.find_last_of(",.")];
        const char group = decimal == ',' ? '.' : ',';
        if ((decimal == ',' ? commas : points) != 1) {
            return std::nullopt;
        }
        ungrouped = withoutDigitGroups(compact, group);
    } else if (commas > 1 || points > 1) {
        ungrouped = withoutDigitGroups(compact, commas > 1 ? ',' : '.');
    }
    if (!ungrouped) {
        return std::nullopt;
    }
    std::replace(ungrouped->begin(), ungrouped->end(), ',', '.');
    if (!isPlainDecimal(*ungrouped)) {
        return std::nullopt;
    }
    return ungrouped;
}

// The decimal digits plus one ("" counts as 0).
std::string incremented(std::string digits) {
    std::size_t i = digits.size();
    while (i > 0 && digits[i - 1] == '9') {
        digits[--i] = '0';
    }
    if (i == 0) {
        digits.insert(digits.begin(), '1');
    } else {
        ++digits[i - 1];
    }
    return digits;
}

// "-1 234,50" from the sign and the digits of the magnitude, the last `decimals` of them after the comma
// (at least one digit before it), U+00A0 between the groups of three of the whole part.
QString moneyText(bool negative, const std::string& digits, std::size_t decimals) {
    const std::size_t length = digits.size() - decimals;
    QString text;
    text.reserve(static_cast<qsizetype>(digits.size() + length / 3 + 2));
    if (negative) {
        text.append(u'-');
    }
    for (std::size_t i = 0; i < length; ++i) {
        if (i > 0 && (length - i) % 3 == 0) {
            text.append(QChar(kNoBreakSpace));
        }
        text.append(QLatin1Char(digits[i]));
    }
    text.append(u',');
    for (std::size_t i = length; i < digits.size(); ++i) {
        text.append(QLatin1Char(digits[i]));
    }
    return text;
}

// The same of whole kopecks (at least three digits).
QString moneyText(bool negative, const std::string& kopecks) {
    return moneyText(negative, kopecks, 2);
}

}  // namespace

double parseWorkOrderAmount(const std::optional<QString>& text) {
    const std::optional<std::string> plain = plainDecimal(text);
    if (!plain) {
        return 0;
    }
    const std::string& compact = *plain;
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

bool isWorkOrderAmountText(const QString& text) {
    if (text.trimmed().isEmpty()) {
        return true;
    }
    // A person types an amount in digits: "1e3" is a typing slip, not a thousand.
    if (text.contains(u'e', Qt::CaseInsensitive)) {
        return false;
    }
    const std::optional<std::string> plain = plainDecimal(text);
    if (!plain) {
        return false;
    }
    const char* first = plain->data() + (plain->front() == '+' ? 1 : 0);
    double value = 0;
    const auto [end, error] = std::from_chars(first, plain->data() + plain->size(), value, std::chars_format::general);
    return error == std::errc() && end == plain->data() + plain->size() && std::isfinite(value);
}

bool isWorkOrderMoneyText(const QString& text) {
    if (!isWorkOrderAmountText(text)) {
        return false;
    }
    const std::optional<std::string> plain = plainDecimal(text);
    if (!plain) {
        return true;  // blank
    }
    // Digits as typed: "12,350" has three after the comma, like "12,345".
    const std::size_t point = plain->find('.');
    return point == std::string::npos || plain->size() - point - 1 <= 2;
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
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), magnitude,
                                      std::chars_format::fixed, kExactDigits);
    const std::string exact(buffer.data(), result.ptr);
    const std::size_t point = exact.find('.');
    std::string kopecks = exact.substr(0, point) + exact.substr(point + 1, 2);
    // Half-up on the magnitude is "ties away from zero" on the signed value: the exact expansion decides.
    if (exact[point + 3] >= '5') {
        kopecks = incremented(kopecks);
    }
    return moneyText(value < 0, kopecks);
}

// --- exact sums ----------------------------------------------------------------------------------------

namespace {

constexpr std::size_t kLimbDigits = 9;
constexpr std::uint32_t kLimbBase = 1'000'000'000;

int compareMagnitude(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    if (a.size() != b.size()) {
        return a.size() < b.size() ? -1 : 1;
    }
    for (std::size_t i = a.size(); i > 0; --i) {
        if (a[i - 1] != b[i - 1]) {
            return a[i - 1] < b[i - 1] ? -1 : 1;
        }
    }
    return 0;
}

// a += b.
void addMagnitude(std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    a.resize(std::max(a.size(), b.size()), 0);
    std::uint64_t carry = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::uint64_t value = a[i] + carry + (i < b.size() ? b[i] : 0);
        a[i] = static_cast<std::uint32_t>(value % kLimbBase);
        carry = value / kLimbBase;
    }
    if (carry != 0) {
        a.push_back(static_cast<std::uint32_t>(carry));
    }
}

// a -= b, with |a| >= |b|.
void subtractMagnitude(std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    std::int64_t borrow = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        std::int64_t value = static_cast<std::int64_t>(a[i]) - borrow - (i < b.size() ? b[i] : 0);
        borrow = value < 0 ? 1 : 0;
        a[i] = static_cast<std::uint32_t>(value < 0 ? value + kLimbBase : value);
    }
}

void dropLeadingZeroLimbs(std::vector<std::uint32_t>& limbs) {
    while (!limbs.empty() && limbs.back() == 0) {
        limbs.pop_back();
    }
}

// a *= 10^power.
void shiftLeftDecimal(std::vector<std::uint32_t>& a, std::int64_t power) {
    if (a.empty() || power <= 0) {
        return;
    }
    a.insert(a.begin(), static_cast<std::size_t>(power / kLimbDigits), 0);
    std::uint32_t factor = 1;
    for (std::int64_t i = 0; i < power % static_cast<std::int64_t>(kLimbDigits); ++i) {
        factor *= 10;
    }
    if (factor == 1) {
        return;
    }
    std::uint64_t carry = 0;
    for (std::uint32_t& limb : a) {
        const std::uint64_t value = static_cast<std::uint64_t>(limb) * factor + carry;
        limb = static_cast<std::uint32_t>(value % kLimbBase);
        carry = value / kLimbBase;
    }
    if (carry != 0) {
        a.push_back(static_cast<std::uint32_t>(carry));
    }
}

// A plain decimal (see plainDecimal) as the digits of its magnitude and the number of those digits that
// stand after the point: value = digits × 10^-scale, exactly as typed. None when the number is beyond what
// a double holds (it counts 0).
struct ExactDecimal {
    std::string digits;
    std::int64_t scale = 0;
};

std::optional<ExactDecimal> exactDecimal(const std::string& plain) {
    std::size_t i = plain[0] == '-' || plain[0] == '+' ? 1 : 0;
    std::string mantissa;       // every digit, the point removed
    std::int64_t exponent = 0;  // value = mantissa × 10^exponent
    for (bool afterPoint = false; i < plain.size() && plain[i] != 'e' && plain[i] != 'E'; ++i) {
        if (plain[i] == '.') {
            afterPoint = true;
        } else {
            mantissa.push_back(plain[i]);
            exponent -= afterPoint ? 1 : 0;
        }
    }
    if (i < plain.size()) {
        ++i;
        const bool negativeExponent = plain[i] == '-';
        i += plain[i] == '-' || plain[i] == '+' ? 1 : 0;
        std::int64_t written = 0;
        for (; i < plain.size(); ++i) {
            written = std::min<std::int64_t>(written * 10 + (plain[i] - '0'), 1'000'000'000'000);
        }
        exponent += negativeExponent ? -written : written;
    }
    mantissa.erase(0, std::min(mantissa.find_first_not_of('0'), mantissa.size()));
    // Trailing zeros after the point say nothing about the value: "2,50000" is 2,5.
    while (exponent < 0 && !mantissa.empty() && mantissa.back() == '0') {
        mantissa.pop_back();
        ++exponent;
    }
    if (exponent >= 0) {
        // A double holds up to about 1.8e308: 400 digits leave room and bound the work.
        if (static_cast<std::int64_t>(mantissa.size()) + exponent > 400) {
            return std::nullopt;
        }
        return ExactDecimal{mantissa + std::string(static_cast<std::size_t>(exponent), '0'), 0};
    }
    // A double is non-zero down to about 4.9e-324, and the typed digits are finite: the scale is bounded
    // by what was typed.
    return ExactDecimal{mantissa, -exponent};
}

// The digits of a magnitude × 10^-scale rounded once to whole kopecks, half away from zero: at least three
// digits, no leading zeros beyond those.
std::string roundedKopecks(std::string digits, std::int64_t scale) {
    if (scale <= 2) {
        digits += std::string(static_cast<std::size_t>(2 - scale), '0');
    } else {
        const std::size_t dropped = static_cast<std::size_t>(scale - 2);
        if (digits.size() < dropped) {
            digits.insert(0, dropped - digits.size(), '0');
        }
        const bool up = digits[digits.size() - dropped] >= '5';
        digits.resize(digits.size() - dropped);
        if (up) {
            digits = incremented(digits);
        }
    }
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
    if (digits.size() < 3) {
        digits.insert(0, 3 - digits.size(), '0');
    }
    return digits;
}

// Above this many digit pairs a product is taken in doubles.
constexpr std::size_t kMostProductDigitPairs = 1'000'000;

// The decimal digits of a × b (both digit strings).
std::string productDigits(const std::string& a, const std::string& b) {
    std::vector<std::uint32_t> sum(a.size() + b.size(), 0);
    for (std::size_t i = a.size(); i > 0; --i) {
        std::uint32_t carry = 0;
        const std::uint32_t left = static_cast<std::uint32_t>(a[i - 1] - '0');
        std::size_t at = i - 1 + b.size();
        for (std::size_t j = b.size(); j > 0; --j, --at) {
            const std::uint32_t value = sum[at] + left * static_cast<std::uint32_t>(b[j - 1] - '0') + carry;
            sum[at] = value % 10;
            carry = value / 10;
        }
        sum[at] += carry;  // the position before this row's digits: below 10, it has seen no row yet
    }
    std::string digits;
    digits.reserve(sum.size());
    for (const std::uint32_t digit : sum) {
        digits.push_back(static_cast<char>('0' + digit));
    }
    return digits;
}

}  // namespace

void WorkOrderAmountSum::add(const std::optional<QString>& amount) {
    // parseWorkOrderAmount decides what counts: what it reads as 0 (also what a double cannot hold) adds 0.
    const std::optional<std::string> plain = plainDecimal(amount);
    if (!plain || parseWorkOrderAmount(amount) == 0) {
        return;
    }
    const std::optional<ExactDecimal> exact = exactDecimal(*plain);
    if (!exact) {
        return;
    }
    std::vector<std::uint32_t> limbs;
    const std::string& digits = exact->digits;
    for (std::size_t end = digits.size(); end > 0;) {
        const std::size_t begin = end > kLimbDigits ? end - kLimbDigits : 0;
        limbs.push_back(static_cast<std::uint32_t>(std::stoul(digits.substr(begin, end - begin))));
        end = begin;
    }
    dropLeadingZeroLimbs(limbs);
    if (limbs.empty()) {
        return;
    }
    // Both on the finer of the two scales.
    if (exact->scale > scale_) {
        shiftLeftDecimal(limbs_, exact->scale - scale_);
        scale_ = exact->scale;
    } else {
        shiftLeftDecimal(limbs, scale_ - exact->scale);
    }
    const bool negative = (*plain)[0] == '-';
    if (limbs_.empty() || negative == negative_) {
        negative_ = negative;
        addMagnitude(limbs_, limbs);
    } else if (compareMagnitude(limbs_, limbs) >= 0) {
        subtractMagnitude(limbs_, limbs);
    } else {
        subtractMagnitude(limbs, limbs_);
        limbs_ = std::move(limbs);
        negative_ = negative;
    }
    dropLeadingZeroLimbs(limbs_);
    negative_ = negative_ && !limbs_.empty();
}

QString WorkOrderAmountSum::format() const {
    std::string digits;
    for (auto limb = limbs_.rbegin(); limb != limbs_.rend(); ++limb) {
        std::string part = std::to_string(*limb);
        if (limb != limbs_.rbegin()) {
            part.insert(0, kLimbDigits - part.size(), '0');
        }
        digits += part;
    }
    return moneyText(negative_, roundedKopecks(std::move(digits), scale_));
}

QString multiplyWorkOrderAmount(const std::optional<QString>& quantity,
                                const std::optional<QString>& unitPrice) {
    const auto blank = [](const std::optional<QString>& text) {
        return !text || std::all_of(text->begin(), text->end(), isAmountSpace);
    };
    if (blank(quantity) || blank(unitPrice)) {
        return {};
    }
    // What parseWorkOrderAmount reads as 0 (no number, beyond a double) is 0.
    const auto exactOf = [](const std::optional<QString>& text) -> std::optional<ExactDecimal> {
        const std::optional<std::string> plain = plainDecimal(text);
        if (!plain || parseWorkOrderAmount(text) == 0) {
            return std::nullopt;
        }
        return exactDecimal(*plain);
    };
    const std::optional<ExactDecimal> left = exactOf(quantity);
    const std::optional<ExactDecimal> right = exactOf(unitPrice);
    if (!left || !right) {
        return formatWorkOrderAmount(0);
    }
    // Thousands of significant digits on both sides are no amount anyone typed; the work stays bounded.
    if (left->digits.size() * right->digits.size() > kMostProductDigitPairs) {
        return formatWorkOrderAmount(parseWorkOrderAmount(quantity) * parseWorkOrderAmount(unitPrice));
    }
    const bool negative = (parseWorkOrderAmount(quantity) < 0) != (parseWorkOrderAmount(unitPrice) < 0);
    return moneyText(negative,
                     roundedKopecks(productDigits(left->digits, right->digits), left->scale + right->scale));
}

std::optional<QString> printedWorkOrderAmount(const std::optional<QString>& text) {
    if (!text || text->trimmed().isEmpty() || !isWorkOrderAmountText(*text)) {
        return text;
    }
    const std::optional<std::string> plain = plainDecimal(text);
    const std::optional<ExactDecimal> exact =
        plain && parseWorkOrderAmount(text) != 0 ? exactDecimal(*plain) : std::nullopt;
    if (!exact) {
        return formatWorkOrderAmount(parseWorkOrderAmount(text));  // a zero, with its sign
    }
    // Two decimals at least, and every one the amount has (its trailing zeros beyond two say nothing).
    const std::size_t decimals = std::max<std::size_t>(2, static_cast<std::size_t>(exact->scale));
    std::string digits = exact->digits + std::string(decimals - static_cast<std::size_t>(exact->scale), '0');
    if (digits.size() <= decimals) {
        digits.insert(0, decimals + 1 - digits.size(), '0');
    }
    return moneyText((*plain)[0] == '-', digits, decimals);
}

}  // namespace tobrin
