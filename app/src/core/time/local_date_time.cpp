/*
 * Converts between calendar parts, text, QDateTime, UTC instants and a single count of wall-clock
 * microseconds. Calendar input passes through wallMicrosOf() and fromWallMicros(); the getters
 * undo this with floorDiv(), so that times before 1970 split correctly too. Zone rules enter only
 * where Qt converts to or from local time, so text without a zone keeps its digits, while zoned
 * text goes through fromUtcMicros(). tryParse() reports bad text as an empty optional, which
 * parse() turns into an exception.
 */
#include "core/time/local_date_time.h"

#include <QTimeZone>

#include "core/app_error.h"

namespace tobrin {

// Shifts by the difference of the two offsets: a time of 10:00 written at +180 and told at +60
// moves by -120 minutes, to 08:00. Without a written offset the stored value comes back unchanged.
LocalDateTime momentHere(const LocalDateTime& stored, std::optional<int> writtenOffset, int hereOffset) {
    return writtenOffset ? stored.addSeconds(std::int64_t{hereOffset - *writtenOffset} * 60) : stored;
}
namespace {

constexpr std::int64_t kMicrosPerSecond = 1'000'000;
constexpr std::int64_t kMicrosPerDay = 86'400 * kMicrosPerSecond;
const qint64 kEpochJulianDay = QDate(1970, 1, 1).toJulianDay();

// Floor division for negative wall times (before 1970).
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    // C++ division rounds toward zero, so an inexact negative quotient needs one step down. One
    // microsecond before 1970 must give day -1, not day 0.
    if ((a % b != 0) && ((a < 0) != (b < 0))) {
        --q;
    }
    return q;
}

// Callers check the ranges first, or take the parts from Qt. The seconds of a day stay below
// 86,400 and fit an int; the 64-bit factor widens the product before it grows. 1970-01-02 00:01:00
// gives 86,460,000,000.
std::int64_t wallMicrosOf(const QDate& date, int hour, int minute, int second, int micro) {
    const std::int64_t days = date.toJulianDay() - kEpochJulianDay;
    return days * kMicrosPerDay + ((hour * 60 + minute) * 60 + second) * kMicrosPerSecond + micro;
}

// A cursor over the text being parsed.
class Scanner {
public:
    explicit Scanner(QStringView text) : text_(text) {}

    bool atEnd() const { return pos_ >= text_.size(); }
    // Past the end this gives a null character, so take() fails there for every separator the
    // parser asks for.
    QChar peek() const { return atEnd() ? QChar() : text_[pos_]; }
    bool take(QChar c) {
        if (peek() == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    // Exactly `count` digits.
    std::optional<int> digits(int count) {
        if (pos_ + count > text_.size()) {
            return std::nullopt;
        }
        int value = 0;
        for (int i = 0; i < count; ++i) {
            const QChar c = text_[pos_ + i];
            // isDigit() also accepts digits of other scripts, so the upper bound limits the match
            // to ASCII. A failed read leaves the position where it was.
            if (!c.isDigit() || c.unicode() > '9') {
                return std::nullopt;
            }
            value = value * 10 + (c.unicode() - '0');
        }
        pos_ += count;
        return value;
    }
    bool nextIsDigit() const { return !atEnd() && peek().unicode() >= '0' && peek().unicode() <= '9'; }

private:
    QStringView text_;
    qsizetype pos_ = 0;
};

}  // namespace

LocalDateTime LocalDateTime::fromParts(int year, int month, int day, int hour, int minute, int second,
                                       int microsecond) {
    const QDate date(year, month, day);
    if (!date.isValid() || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
        microsecond < 0 || microsecond > 999'999) {
        throw ArgumentError("Invalid date or time");
    }
    return fromWallMicros(wallMicrosOf(date, hour, minute, second, microsecond));
}

LocalDateTime LocalDateTime::fromWallMicros(std::int64_t micros) {
    LocalDateTime value;
    value.micros_ = micros;
    return value;
}

// Reads strictly from left to right and gives up at the first mismatch. Text that ends after the
// day means midnight. Field ranges are checked together at the end, once all parts are known.
std::optional<LocalDateTime> LocalDateTime::tryParse(QStringView text) {
    Scanner in(text.trimmed());
    const auto year = in.digits(4);
    if (!year || !in.take(QLatin1Char('-'))) {
        return std::nullopt;
    }
    const auto month = in.digits(2);
    if (!month || !in.take(QLatin1Char('-'))) {
        return std::nullopt;
    }
    const auto day = in.digits(2);
    if (!day) {
        return std::nullopt;
    }
    int hour = 0;
    int minute = 0;
    int second = 0;
    int micro = 0;
    // Empty means no zone was written, which differs from 0: zero is UTC and still gets converted
    // to local time.
    std::optional<int> offsetSeconds;
    if (!in.atEnd()) {
        if (!in.take(QLatin1Char('T')) && !in.take(QLatin1Char('t')) && !in.take(QLatin1Char(' '))) {
            return std::nullopt;
        }
        const auto h = in.digits(2);
        if (!h || !in.take(QLatin1Char(':'))) {
            return std::nullopt;
        }
        const auto m = in.digits(2);
        if (!m) {
            return std::nullopt;
        }
        hour = *h;
        minute = *m;
        if (in.take(QLatin1Char(':'))) {
            const auto s = in.digits(2);
            if (!s) {
                return std::nullopt;
            }
            second = *s;
            if (in.take(QLatin1Char('.')) || in.take(QLatin1Char(','))) {
                int count = 0;
                while (in.nextIsDigit()) {
                    const int digit = *in.digits(1);
                    // Digits after the sixth are read but dropped, so .1234567 is cut to 123456
                    // microseconds, not rounded.
                    if (count < 6) {
                        micro = micro * 10 + digit;
                    }
                    ++count;
                }
                if (count == 0) {
                    return std::nullopt;
                }
                // Scales short fractions up to microseconds: .5 is read as 5 and becomes 500000.
                for (int i = count; i < 6; ++i) {
                    micro *= 10;
                }
            }
        }
        if (in.take(QLatin1Char('Z')) || in.take(QLatin1Char('z'))) {
            offsetSeconds = 0;
        } else if (in.peek() == QLatin1Char('+') || in.peek() == QLatin1Char('-')) {
            int sign = 1;
            if (in.take(QLatin1Char('-'))) {
                sign = -1;
            } else {
                in.take(QLatin1Char('+'));
            }
            const auto oh = in.digits(2);
            if (!oh) {
                return std::nullopt;
            }
            int om = 0;
            // A bare hour offset such as +03 ends here; otherwise the colon is optional, but two
            // minute digits must follow.
            if (!in.atEnd()) {
                in.take(QLatin1Char(':'));
                const auto m2 = in.digits(2);
                if (!m2) {
                    return std::nullopt;
                }
                om = *m2;
            }
            if (*oh > 23 || om > 59) {
                return std::nullopt;
            }
            offsetSeconds = sign * (*oh * 3600 + om * 60);
        }
        // Leftover characters make the whole text invalid.
        if (!in.atEnd()) {
            return std::nullopt;
        }
    }
    const QDate date(*year, *month, *day);
    if (!date.isValid() || hour > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    const std::int64_t wall = wallMicrosOf(date, hour, minute, second, micro);
    if (!offsetSeconds) {
        return fromWallMicros(wall);
    }
    // An offset east of UTC is positive and is subtracted to reach UTC: 10:15+03:00 becomes 07:15
    // UTC before the local conversion.
    return fromUtcMicros(wall - static_cast<std::int64_t>(*offsetSeconds) * kMicrosPerSecond);
}

LocalDateTime LocalDateTime::parse(QStringView text) {
    auto value = tryParse(text);
    if (!value) {
        // The excerpt is cut to 64 characters to keep the message short.
        throw FormatError(QStringLiteral("Invalid date-time: %1").arg(text.left(64)));
    }
    return *value;
}

LocalDateTime LocalDateTime::fromUtcMicros(std::int64_t microsSinceEpoch) {
    // QDateTime holds only milliseconds, so whole seconds go through Qt and the microseconds are
    // added back afterwards. Flooring keeps the rest within 0..999999: for -1 the second is -1 and
    // the rest 999999.
    const std::int64_t seconds = floorDiv(microsSinceEpoch, kMicrosPerSecond);
    const std::int64_t rest = microsSinceEpoch - seconds * kMicrosPerSecond;
    const QDateTime local = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toLocalTime();
    const QTime t = local.time();
    return fromWallMicros(wallMicrosOf(local.date(), t.hour(), t.minute(), t.second(), 0) + rest);
}

LocalDateTime LocalDateTime::fromQDateTime(const QDateTime& value) {
    const QDateTime local = value.toLocalTime();
    const QTime t = local.time();
    return fromWallMicros(wallMicrosOf(local.date(), t.hour(), t.minute(), t.second(), t.msec() * 1000));
}

QDate LocalDateTime::date() const {
    return QDate::fromJulianDay(kEpochJulianDay + floorDiv(micros_, kMicrosPerDay));
}

// Takes away the start of the floored day and counts whole hours in what is left, so the result is
// 0..23 for negative values as well. minute() and second() do the same within their hour and
// minute.
int LocalDateTime::hour() const {
    return static_cast<int>((micros_ - floorDiv(micros_, kMicrosPerDay) * kMicrosPerDay) / (3600 * kMicrosPerSecond));
}

int LocalDateTime::minute() const {
    return static_cast<int>((micros_ - floorDiv(micros_, 3600 * kMicrosPerSecond) * 3600 * kMicrosPerSecond) /
                            (60 * kMicrosPerSecond));
}

int LocalDateTime::second() const {
    return static_cast<int>((micros_ - floorDiv(micros_, 60 * kMicrosPerSecond) * 60 * kMicrosPerSecond) /
                            kMicrosPerSecond);
}

int LocalDateTime::microsecond() const {
    return static_cast<int>(micros_ - floorDiv(micros_, kMicrosPerSecond) * kMicrosPerSecond);
}

QString LocalDateTime::toIsoString() const {
    const QDate d = date();
    const int micro = microsecond();
    QString text = QStringLiteral("%1-%2-%3T%4:%5:%6.%7")
                       .arg(d.year(), 4, 10, QLatin1Char('0'))
                       .arg(d.month(), 2, 10, QLatin1Char('0'))
                       .arg(d.day(), 2, 10, QLatin1Char('0'))
                       .arg(hour(), 2, 10, QLatin1Char('0'))
                       .arg(minute(), 2, 10, QLatin1Char('0'))
                       .arg(second(), 2, 10, QLatin1Char('0'))
                       .arg(micro / 1000, 3, 10, QLatin1Char('0'));
    // 123456 microseconds print as .123456, 123000 as .123 and 500 as .000500; the zero padding of
    // both groups keeps each digit in its place.
    if (micro % 1000 != 0) {
        text += QStringLiteral("%1").arg(micro % 1000, 3, 10, QLatin1Char('0'));
    }
    return text;
}

// Qt::LocalTime applies the machine's zone rules for this date, which Clock::utcOffsetMinutes()
// relies on. Microseconds below a millisecond are dropped.
QDateTime LocalDateTime::toQDateTime() const {
    return QDateTime(date(), QTime(hour(), minute(), second(), microsecond() / 1000), Qt::LocalTime);
}

}  // namespace tobrin
