#include "features/excel/data/xlsx_number_formats.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QTime>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "features/excel/data/xlsx_parts.h"

namespace tobrin::xlsx {

QString formatTokens(const QString& code) {
    QString out;
    for (qsizetype i = 0; i < code.size(); ++i) {
        const QChar ch = code[i];
        if (ch == QLatin1Char(';')) {
            break;
        }
        if (ch == QLatin1Char('"')) {
            const qsizetype end = code.indexOf(QLatin1Char('"'), i + 1);
            i = end < 0 ? code.size() : end;
        } else if (ch == QLatin1Char('\\') || ch == QLatin1Char('_') || ch == QLatin1Char('*')) {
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
    if (code.isEmpty()) {
        format.date = (id >= 14 && id <= 17) || id == 22 || (id >= 27 && id <= 36) || (id >= 50 && id <= 58);
        format.time = (id >= 18 && id <= 22) || (id >= 45 && id <= 47);
        format.seconds = id == 19 || id == 21 || id == 45 || id == 46 || id == 47;
        return format;
    }
    const QString tokens = formatTokens(code);
    if (!tokens.isEmpty() && tokens.count(QLatin1Char('0')) == tokens.size()) {
        format.zeroPad = static_cast<int>(std::min<qsizetype>(tokens.size(), 32));
        return format;
    }
    const bool day = tokens.contains(QLatin1Char('d')) || tokens.contains(QLatin1Char('y'));
    format.time = tokens.contains(QLatin1Char('h')) || tokens.contains(QLatin1Char('s'));
    format.seconds = tokens.contains(QLatin1Char('s'));
    // An "m" alone is a month ("mmm yyyy" has its y; "mmmm" alone still names one).
    format.date = day || (!format.time && tokens.contains(QLatin1Char('m')) &&
                          !tokens.contains(QLatin1Char('0')) && !tokens.contains(QLatin1Char('#')));
    return format;
}

std::vector<NumberFormat> readStyles(ZipReader& zip) {
    std::vector<NumberFormat> styles;
    const QString name = QStringLiteral("xl/styles.xml");
    if (!zip.contains(name)) {
        return styles;
    }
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
            cellXfsDepth = depth - 1;
        } else if (inCellXfs && depth == cellXfsDepth + 2 && part.isStart(QLatin1StringView("xf")) &&
                   styles.size() < 65'536) {
            const int id = attribute(part.xml(), QLatin1StringView("numFmtId")).toInt();
            styles.push_back(numberFormat(id, codes.value(id)));
        }
    }
    return styles;
}

QString plainNumber(const QString& text) {
    const QString value = text.trimmed();
    if (value.isEmpty()) {
        return text;
    }
    qsizetype i = value[0] == QLatin1Char('-') || value[0] == QLatin1Char('+') ? 1 : 0;
    bool digitsOnly = i < value.size();
    for (qsizetype k = i; k < value.size() && digitsOnly; ++k) {
        digitsOnly = value[k] >= QLatin1Char('0') && value[k] <= QLatin1Char('9');
    }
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
    const QByteArray latin = value.toLatin1();
    double number = 0;
    const char* begin = latin.constData() + (latin.startsWith('+') ? 1 : 0);
    const auto [end, error] = std::from_chars(begin, latin.constData() + latin.size(), number);
    if (error != std::errc() || end != latin.constData() + latin.size() || !std::isfinite(number)) {
        return text;
    }
    if (number == 0) {
        return QStringLiteral("0");
    }
    char buffer[400];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed);
    if (written.ec != std::errc()) {
        return text;
    }
    return QString::fromLatin1(buffer, written.ptr - buffer);
}

std::optional<QString> dateText(double serial, const NumberFormat& format, bool date1904) {
    if (!std::isfinite(serial) || serial < 0 || serial >= 2'958'466) {
        return std::nullopt;
    }
    qint64 days = static_cast<qint64>(std::floor(serial));
    qint64 secondsOfDay = std::llround((serial - static_cast<double>(days)) * 86'400.0);
    if (secondsOfDay >= 86'400) {
        ++days;
        secondsOfDay -= 86'400;
    }
    // Serial 60 is the 29th of February 1900, a day that never was; the days before it count from the
    // 31st of December 1899.
    const QDate epoch = date1904 ? QDate(1904, 1, 1) : days < 60 ? QDate(1899, 12, 31) : QDate(1899, 12, 30);
    const QDate date = epoch.addDays(days);
    const QTime time = QTime(0, 0).addSecs(static_cast<int>(secondsOfDay));
    const QString timeText = time.toString(format.seconds ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm"));
    if (!format.date) {
        return timeText;
    }
    const QString dateText = date.toString(QStringLiteral("dd.MM.yyyy"));
    return format.time ? dateText + QLatin1Char(' ') + timeText : dateText;
}

QString numberCellText(const QString& value, int style, const CellContext& context) {
    const NumberFormat format =
        style >= 0 && context.styles != nullptr && static_cast<std::size_t>(style) < context.styles->size()
            ? (*context.styles)[static_cast<std::size_t>(style)]
            : NumberFormat{};
    if (format.date || format.time) {
        bool ok = false;
        const double serial = value.trimmed().toDouble(&ok);
        if (ok) {
            if (auto text = dateText(serial, format, context.date1904)) {
                return *text;
            }
        }
    }
    QString text = plainNumber(value);
    if (format.zeroPad > 0 && !text.isEmpty() && text.size() < format.zeroPad &&
        std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); })) {
        text = QString(format.zeroPad - text.size(), QLatin1Char('0')) + text;
    }
    return text;
}

QString isoDateCellText(const QString& value) {
    const QDateTime moment = QDateTime::fromString(value.trimmed(), Qt::ISODate);
    if (moment.isValid()) {
        return moment.time() == QTime(0, 0) ? moment.date().toString(QStringLiteral("dd.MM.yyyy"))
                                            : moment.toString(QStringLiteral("dd.MM.yyyy HH:mm"));
    }
    const QDate date = QDate::fromString(value.trimmed(), Qt::ISODate);
    return date.isValid() ? date.toString(QStringLiteral("dd.MM.yyyy")) : value;
}


}  // namespace tobrin::xlsx
