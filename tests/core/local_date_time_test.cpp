/*
 * Checks a date and time without a zone, kept to the microsecond: which texts it reads and
 * refuses, how it writes itself, its arithmetic and its conversion to and from QDateTime. Text
 * with a zone is turned into local time on reading. Expected values for such text go through
 * QDateTime as well, so the tests do not depend on the zone of the machine.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

#include "core/app_error.h"
#include "core/time/clock.h"
#include "core/time/local_date_time.h"

using tobrin::FormatError;
using tobrin::LocalDateTime;

TEST(LocalDateTime, RoundTripsMicroseconds) {
    const QString text = QStringLiteral("2026-03-01T10:15:30.123456");
    const LocalDateTime value = LocalDateTime::parse(text);
    EXPECT_EQ(value.toIsoString(), text);
    EXPECT_EQ(value.microsecond(), 123456);
    EXPECT_EQ(LocalDateTime::parse(value.toIsoString()), value);
}

struct ParseCase {
    const char* text;
    const char* written;  // toIsoString of the parsed value
};

TEST(LocalDateTime, ReadsTheStoredForms) {
    // The fraction is read as a decimal: ".5" is 500 milliseconds, not 5. Missing seconds or a
    // missing time become zero. Writing gives three fraction digits, and six only when the
    // microseconds need them, as in ".000001".
    const ParseCase cases[] = {
        {"2026-03-01T10:15:30", "2026-03-01T10:15:30.000"},
        {"2026-03-01 10:15:30", "2026-03-01T10:15:30.000"},
        {"2026-03-01T10:15:30.5", "2026-03-01T10:15:30.500"},
        {"2026-03-01T10:15:30.12", "2026-03-01T10:15:30.120"},
        {"2026-03-01T10:15:30.123", "2026-03-01T10:15:30.123"},
        {"2026-03-01T10:15:30.000001", "2026-03-01T10:15:30.000001"},
        {"2026-03-01T10:15:30.1234567", "2026-03-01T10:15:30.123456"},  // digits past six are dropped
        {"2026-03-01T10:15", "2026-03-01T10:15:00.000"},
        {"2026-03-01", "2026-03-01T00:00:00.000"},
        {"  2026-12-31T23:59:59.999999 ", "2026-12-31T23:59:59.999999"},
        {"2024-02-29T12:00:00", "2024-02-29T12:00:00.000"},
    };
    for (const ParseCase& c : cases) {
        const auto value = LocalDateTime::tryParse(QString::fromLatin1(c.text));
        ASSERT_TRUE(value.has_value()) << c.text;
        EXPECT_EQ(value->toIsoString(), QString::fromLatin1(c.written)) << c.text;
    }
}

TEST(LocalDateTime, ZonedTextIsConvertedToLocalTime) {
    // Five spellings of one instant: 13:15:30 at +03:00 is 10:15:30 UTC, and 05:15:30 at -05:00 is
    // 10:15:30 UTC too.
    const QString zoned[] = {QStringLiteral("2026-03-01 10:15:30Z"), QStringLiteral("2026-03-01T13:15:30+03:00"),
                             QStringLiteral("2026-03-01T13:15:30+0300"), QStringLiteral("2026-03-01T13:15:30+03"),
                             QStringLiteral("2026-03-01T05:15:30-05:00")};
    const QDateTime utc(QDate(2026, 3, 1), QTime(10, 15, 30), Qt::UTC);
    const LocalDateTime expected = LocalDateTime::fromQDateTime(utc);
    for (const QString& text : zoned) {
        const auto value = LocalDateTime::tryParse(text);
        ASSERT_TRUE(value.has_value()) << text.toStdString();
        EXPECT_EQ(*value, expected) << text.toStdString();
    }
    // The zone shifts the time but leaves the fraction alone: .250 is 250000 microseconds.
    EXPECT_EQ(LocalDateTime::parse(u"2026-03-01T10:15:30.250Z").microsecond(), 250000);
}

TEST(LocalDateTime, RefusesWhatIsNotADateTime) {
    // Values out of range are refused, not carried over: 30 February does not become 2 March, and
    // 24:00 is not the next midnight. A dot needs digits after it, months and days need two
    // digits, and the last entry has full-width digits, which do not count as digits here.
    const char* bad[] = {"",
                         "yesterday",
                         "2026-13-01T00:00:00",
                         "2026-02-30",
                         "2026-03-01T24:00:00",
                         "2026-03-01T10:60:00",
                         "2026-03-01T10:15:61",
                         "2026-03-01T10:15:30.",
                         "2026-03-01X10:15:30",
                         "2026-3-1",
                         "2026-03-01T10:15:30+25:00",
                         "2026-03-01T10:15:30 trailing",
                         "２０２６-03-01"};
    for (const char* text : bad) {
        EXPECT_FALSE(LocalDateTime::tryParse(QString::fromUtf8(text)).has_value()) << text;
    }
    // The same kind of input through parse(): it throws where tryParse() returns an empty value.
    EXPECT_THROW(LocalDateTime::parse(u"not a date"), FormatError);
}

TEST(LocalDateTime, OrdersAndCountsInWallClockTime) {
    const LocalDateTime a = LocalDateTime::fromParts(2026, 12, 31, 23, 59, 59, 999999);
    // One microsecond more carries through every part, up to the year.
    const LocalDateTime b = a.addMicros(1);
    EXPECT_LT(a, b);
    EXPECT_EQ(b.toIsoString(), QStringLiteral("2027-01-01T00:00:00.000"));
    // A moment before 1970 checks that values below the epoch are split into date and time
    // correctly.
    EXPECT_EQ(LocalDateTime::fromParts(1969, 12, 31, 23, 0, 0).toIsoString(), QStringLiteral("1969-12-31T23:00:00.000"));
    // 2026 has 365 days, so this lands on 31 December 2025.
    EXPECT_EQ(a.addDays(-365).year(), 2025);
    // Parts that form no date throw ArgumentError, while bad text gives FormatError. 29 February
    // is refused here because 2026 is not a leap year; the 2024 one is read above.
    EXPECT_THROW(LocalDateTime::fromParts(2026, 2, 29), tobrin::ArgumentError);
}

TEST(LocalDateTime, QDateTimeConversionsKeepTheWallClock) {
    // QDateTime holds whole milliseconds, so a fraction of 250 ms can make the trip both ways
    // without loss.
    const QDateTime local(QDate(2026, 6, 15), QTime(8, 30, 0, 250), Qt::LocalTime);
    const LocalDateTime value = LocalDateTime::fromQDateTime(local);
    EXPECT_EQ(value.toIsoString(), QStringLiteral("2026-06-15T08:30:00.250"));
    EXPECT_EQ(value.toQDateTime(), local);
}

TEST(LocalDateTime, SystemClockIsNearQtsClock) {
    const LocalDateTime now = tobrin::SystemClock().now();
    const LocalDateTime qt = LocalDateTime::fromQDateTime(QDateTime::currentDateTime());
    // A minute leaves room for a slow machine between the two readings, yet it is far less than a
    // zone offset, so a clock giving UTC would fail wherever local time differs from it.
    EXPECT_LT(std::llabs(now.wallMicros() - qt.wallMicros()), 60LL * 1'000'000);
}
