/*
 * Turns the raw number and date text of sheet cells into the text a person would read. readStyles
 * reads the style sheet once into a list of NumberFormat, one per cell style, built by
 * numberFormat from a format id and the tokens that formatTokens leaves of its code.
 * numberCellText then looks a cell's style up in that list through the CellContext and tries a
 * date or time first, fixed decimals next and plainNumber last. Text that cannot be read as a
 * number or date comes back as it was.
 */
#include "features/excel/data/xlsx_number_formats.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QTime>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

#include "features/excel/data/xlsx_parts.h"

namespace tobrin::xlsx {

// Walks the code once and skips whatever is only decoration, so the letters left can be tested for
// meaning: [Red]0.00" kg";-0 gives "0.00". A semicolon inside quotes is jumped over with them and
// does not end the section.
QString formatTokens(const QString& code) {
    QString out;
    for (qsizetype i = 0; i < code.size(); ++i) {
        const QChar ch = code[i];
        if (ch == QLatin1Char(';')) {
            break;
        }
        if (ch == QLatin1Char('"')) {
            const qsizetype end = code.indexOf(QLatin1Char('"'), i + 1);
            // An unclosed quote swallows the rest of the code, which ends the loop.
            i = end < 0 ? code.size() : end;
        } else if (ch == QLatin1Char('\\') || ch == QLatin1Char('_') || ch == QLatin1Char('*')) {
            // These three take the next character as their argument, so a "d" or "0" after them is
            // not a token.
            ++i;
        } else if (ch == QLatin1Char('[')) {
            const qsizetype end = code.indexOf(QLatin1Char(']'), i + 1);
            const QString inner = code.mid(i + 1, end < 0 ? -1 : end - i - 1).toLower();
            // Elapsed hours, minutes and seconds ([h]:mm) still show a time.
            if (inner == QLatin1String("h") || inner == QLatin1String("hh") || inner == QLatin1String("m") ||
                inner == QLatin1String("mm") || inner == QLatin1String("s") || inner == QLatin1String("ss")) {
                out += inner;
            }
            i = end < 0 ? code.size() : end;
        } else {
            out += ch.toLower();
        }
    }
    return out;
}

NumberFormat numberFormat(int id, const QString& code) {
    NumberFormat format;
    // Without a code the id alone decides. Id 22 is in both the date and the time ranges since it
    // shows both; an id in none of the lists keeps decimals at -1 and shows a plain number.
    if (code.isEmpty()) {
        format.date = (id >= 14 && id <= 17) || id == 22 || (id >= 27 && id <= 36) || (id >= 50 && id <= 58);
        format.time = (id >= 18 && id <= 22) || (id >= 45 && id <= 47);
        format.seconds = id == 19 || id == 21 || id == 45 || id == 46 || id == 47;
        // "0", "0.00", "#,##0", "#,##0.00", "0%", "0.00%"
        format.decimals = id == 1 || id == 3 || id == 9 ? 0 : id == 2 || id == 4 || id == 10 ? 2 : -1;
        format.percent = id == 9 || id == 10;
        return format;
    }
    const QString tokens = formatTokens(code);
    // The empty test matters: a code such as ";;;" leaves no tokens, and zero zeros would equal a
    // size of zero. The cap of 32 bounds the padding a code can ask for.
    if (!tokens.isEmpty() && tokens.count(QLatin1Char('0')) == tokens.size()) {
        format.zeroPad = static_cast<int>(std::min<qsizetype>(tokens.size(), 32));
        return format;
    }
    const bool day = tokens.contains(QLatin1Char('d')) || tokens.contains(QLatin1Char('y'));
    // Has to be known before the date, because an "m" beside "h" or "s" means minutes: "mm:ss" is
    // a time and no date.
    format.time = tokens.contains(QLatin1Char('h')) || tokens.contains(QLatin1Char('s'));
    format.seconds = tokens.contains(QLatin1Char('s'));
    // An "m" alone is a month ("mmm yyyy" has its y; "mmmm" alone still names one).
    format.date = day || (!format.time && tokens.contains(QLatin1Char('m')) &&
                          !tokens.contains(QLatin1Char('0')) && !tokens.contains(QLatin1Char('#')));
    // A number pattern without exponent or fraction ("0.00", "#,##0", "0%"): its fixed decimals are shown.
    const bool digits = tokens.contains(QLatin1Char('0')) || tokens.contains(QLatin1Char('#'));
    // "General" written as a code has none of the letters or digits tested here, so it keeps
    // decimals at -1.
    if (!format.date && !format.time && digits && !tokens.contains(QLatin1Char('e')) &&
        !tokens.contains(QLatin1Char('/'))) {
        format.percent = tokens.contains(QLatin1Char('%'));
        format.decimals = 0;
        const qsizetype point = tokens.indexOf(QLatin1Char('.'));
        // Only zeros count, while "#" and "?" are passed over: "#,##0.0#" gives 1 and "0.00%"
        // gives 2, stopping at the percent sign. Without a point the loop does not run.
        for (qsizetype i = point < 0 ? tokens.size() : point + 1; i < tokens.size(); ++i) {
            const QChar ch = tokens[i];
            if (ch == QLatin1Char('0')) {
                ++format.decimals;
            } else if (ch != QLatin1Char('#') && ch != QLatin1Char('?')) {
                break;
            }
        }
        format.decimals = std::min(format.decimals, 15);
    }
    return format;
}

std::vector<NumberFormat> readStyles(ZipReader& zip) {
    std::vector<NumberFormat> styles;
    const QString name = QStringLiteral("xl/styles.xml");
    if (!zip.contains(name)) {
        return styles;
    }
    // Filled from the numFmt elements before the xf elements use it, which relies on the style
    // sheet listing them first. An id with no entry yields an empty code, and numberFormat then
    // treats it as built in.
    QHash<int, QString> codes;
    PartReader part(zip, name);
    bool inCellXfs = false;
    int depth = 0;
    int cellXfsDepth = -1;
    for (;;) {
        const QXmlStreamReader::TokenType token = part.next();
        if (token == QXmlStreamReader::EndDocument) {
            break;
        }
        if (token == QXmlStreamReader::EndElement) {
            // The end tag of cellXfs brings depth back to the value noted at its start; the -1
            // used outside it is never reached by balanced tags.
            if (--depth == cellXfsDepth) {
                inCellXfs = false;
                cellXfsDepth = -1;
            }
            continue;
        }
        if (token != QXmlStreamReader::StartElement) {
            continue;
        }
        ++depth;
        if (part.isStart(QLatin1StringView("numFmt")) && codes.size() < 65'536) {
            bool ok = false;
            const int id = attribute(part.xml(), QLatin1StringView("numFmtId")).toInt(&ok);
            if (ok) {
                codes.insert(id, attribute(part.xml(), QLatin1StringView("formatCode")));
            }
        } else if (part.isStart(QLatin1StringView("cellXfs"))) {
            inCellXfs = true;
            // Holds the parent's depth: with cellXfs at depth 2 this is 1, and its direct xf
            // children are at 3. An xf elsewhere, as in cellStyleXfs, is not counted.
            cellXfsDepth = depth - 1;
        } else if (inCellXfs && depth == cellXfsDepth + 2 && part.isStart(QLatin1StringView("xf")) &&
                   styles.size() < 65'536) {
            // A missing or unreadable id becomes 0, and the entry is still added, because a cell
            // names its style by position and a skipped one would shift those after it.
            const int id = attribute(part.xml(), QLatin1StringView("numFmtId")).toInt();
            styles.push_back(numberFormat(id, codes.value(id)));
        }
    }
    return styles;
}

namespace {

// The shortest decimal digits that read back as `number`, written out without an exponent;
// `integerDigits` gets how many digits stand before the point.
QString shortestPlain(double number, int* integerDigits = nullptr) {
    // The caller must pass a finite number, as the code below relies on finding an "e". Without a
    // precision, to_chars writes the shortest digits that read back the same, which fit easily in
    // 64 characters.
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific);
    const std::string_view text(buffer, static_cast<std::size_t>(written.ptr - buffer));
    const bool negative = text.front() == '-';
    const std::size_t e = text.find('e');
    int exponent = 0;
    // from_chars does not accept a leading plus, so it is stepped over.
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), exponent);
    std::string digits;
    for (std::size_t i = negative ? 1 : 0; i < e; ++i) {
        if (text[i] != '.') {
            digits += text[i];
        }
    }
    const int point = exponent + 1;  // digits before the decimal point
    std::string out;
    // The digits are laid out around the point: 0.05 is "5e-02", point -1, giving "0." + "0" +
    // "5"; 1234.5 is "1.2345e+03", point 4, giving "1234" + "." + "5".
    if (point <= 0) {
        out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
    } else {
        out = digits.substr(0, static_cast<std::size_t>(point)) + '.' + digits.substr(static_cast<std::size_t>(point));
    }
    if (integerDigits != nullptr) {
        *integerDigits = std::max(point, 0);
    }
    return QString::fromLatin1((negative ? "-" : "") + out);
}

// A number shown with `decimals` fixed decimals: the shortest digits padded with zeros, or rounded when
// it has more.
QString withDecimals(double number, int decimals) {
    const QString shortest = shortestPlain(number);
    const qsizetype point = shortest.indexOf(QLatin1Char('.'));
    const qsizetype fraction = point < 0 ? 0 : shortest.size() - point - 1;
    // Padding the shortest digits keeps binary noise out of long formats: 1234.5 with 2 decimals
    // gets one zero, "1234.50", and 3 gets a point and two.
    if (fraction <= decimals) {
        if (decimals == 0) {
            return shortest;
        }
        return shortest + (point < 0 ? QStringLiteral(".") : QString()) +
               QString(decimals - fraction, QLatin1Char('0'));
    }
    char buffer[400];
    const auto written =
        std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed, decimals);
    QString text = QString::fromLatin1(buffer, written.ptr - buffer);
    if (text.startsWith(QLatin1Char('-')) && text.toDouble() == 0) {
        text.remove(0, 1);  // no "-0.00"
    }
    return text;
}

std::optional<double> numberOf(const QString& value) {
    const QByteArray latin = value.toLatin1();
    double number = 0;
    // from_chars refuses a leading plus, which a cell's text may have; unlike locale-aware parsing
    // it takes only a point as the decimal mark.
    const char* begin = latin.constData() + (latin.startsWith('+') ? 1 : 0);
    const auto [end, error] = std::from_chars(begin, latin.constData() + latin.size(), number);
    // The whole text must be used up, so "12 kg" is no number; "inf" and "nan" parse without error
    // and are refused by isfinite.
    if (error != std::errc() || end != latin.constData() + latin.size() || !std::isfinite(number)) {
        return std::nullopt;
    }
    return number;
}

}  // namespace

QString plainNumber(const QString& text, bool* lostDigits) {
    const QString value = text.trimmed();
    if (value.isEmpty()) {
        return text;
    }
    qsizetype i = value[0] == QLatin1Char('-') || value[0] == QLatin1Char('+') ? 1 : 0;
    bool digitsOnly = i < value.size();
    for (qsizetype k = i; k < value.size() && digitsOnly; ++k) {
        digitsOnly = value[k] >= QLatin1Char('0') && value[k] <= QLatin1Char('9');
    }
    // Whole digits never pass through a double, so their length does not matter; just leading
    // zeros and a plus go: "+007" gives "7" and "-000" gives "0".
    if (digitsOnly) {
        qsizetype first = i;
        while (first < value.size() && value[first] == QLatin1Char('0')) {
            ++first;
        }
        if (first == value.size()) {
            return QStringLiteral("0");
        }
        const QString digits = value.mid(first);
        return value[0] == QLatin1Char('-') ? QLatin1Char('-') + digits : digits;
    }
    const std::optional<double> number = numberOf(value);
    if (!number) {
        return text;
    }
    if (*number == 0) {
        return QStringLiteral("0");
    }
    int integerDigits = 0;
    QString shown = shortestPlain(*number, &integerDigits);
    // A double holds 15 decimal digits for sure: past them the digits of a number written with an
    // exponent or a fraction are zeros the reader would invent.
    if (lostDigits != nullptr && integerDigits > 15) {
        *lostDigits = true;
    }
    return shown;
}

std::optional<QString> dateText(double serial, const NumberFormat& format, bool date1904) {
    if (!std::isfinite(serial) || serial < 0 || serial >= 2'958'466) {
        return std::nullopt;
    }
    qint64 days = static_cast<qint64>(std::floor(serial));
    // Rounding to whole seconds can reach a full day: 0.999999 of a day is 86,399.91 seconds and
    // becomes 86,400. It is carried into the date, as QTime would wrap to 00:00 and leave the day
    // one short.
    qint64 secondsOfDay = std::llround((serial - static_cast<double>(days)) * 86'400.0);
    if (secondsOfDay >= 86'400) {
        ++days;
        secondsOfDay -= 86'400;
    }
    // Serial 60 is the 29th of February 1900, a day that never was; the days before it count from the
    // 31st of December 1899.
    const QDate epoch = date1904 ? QDate(1904, 1, 1) : days < 60 ? QDate(1899, 12, 31) : QDate(1899, 12, 30);
    // Serial 59 gives 28.02.1900 and 61 gives 01.03.1900, each from its own epoch; 45292.75 gives
    // 01.01.2024 with the time 18:00.
    const QDate date = epoch.addDays(days);
    const QTime time = QTime(0, 0).addSecs(static_cast<int>(secondsOfDay));
    const QString timeText = time.toString(format.seconds ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm"));
    if (!format.date) {
        return timeText;
    }
    const QString dateText = date.toString(QStringLiteral("dd.MM.yyyy"));
    return format.time ? dateText + QLatin1Char(' ') + timeText : dateText;
}

QString numberCellText(const QString& value, int style, const CellContext& context, bool* lostDigits) {
    // A style of -1 or past the end of the list falls back to the default format, which shows a
    // plain number.
    const NumberFormat format =
        style >= 0 && context.styles != nullptr && static_cast<std::size_t>(style) < context.styles->size()
            ? (*context.styles)[static_cast<std::size_t>(style)]
            : NumberFormat{};
    if (format.date || format.time) {
        bool ok = false;
        const double serial = value.trimmed().toDouble(&ok);
        if (ok) {
            // A serial out of range falls through to plainNumber, since date and time formats
            // leave decimals at -1.
            if (auto text = dateText(serial, format, context.date1904)) {
                return *text;
            }
        }
    }
    if (format.decimals >= 0) {
        if (std::optional<double> number = numberOf(value.trimmed())) {
            const double shown = format.percent ? *number * 100 : *number;
            // Below 1e15 a double holds the whole integer part. Larger values go to plainNumber,
            // which keeps written-out digits and reports lost ones.
            if (std::fabs(shown) < 1e15) {
                return withDecimals(shown, format.decimals) + (format.percent ? QStringLiteral("%") : QString());
            }
        }
    }
    QString text = plainNumber(value, lostDigits);
    // Only bare digits are padded: 5 under "000" becomes "005", while a minus sign or a point
    // leaves the text as it is.
    if (format.zeroPad > 0 && !text.isEmpty() && text.size() < format.zeroPad &&
        std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); })) {
        text = QString(format.zeroPad - text.size(), QLatin1Char('0')) + text;
    }
    return text;
}

QString isoDateCellText(const QString& value) {
    const QDateTime moment = QDateTime::fromString(value.trimmed(), Qt::ISODate);
    if (moment.isValid()) {
        // A moment at midnight is shown as a date alone, so 2024-03-05T00:00:00 gives "05.03.2024"
        // and 2024-03-05T14:30:00 gives "05.03.2024 14:30".
        return moment.time() == QTime(0, 0) ? moment.date().toString(QStringLiteral("dd.MM.yyyy"))
                                            : moment.toString(QStringLiteral("dd.MM.yyyy HH:mm"));
    }
    const QDate date = QDate::fromString(value.trimmed(), Qt::ISODate);
    return date.isValid() ? date.toString(QStringLiteral("dd.MM.yyyy")) : value;
}


}  // namespace tobrin::xlsx
