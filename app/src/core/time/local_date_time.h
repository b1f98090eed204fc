#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringView>

#include <compare>
#include <cstdint>
#include <optional>

namespace tobrin {

// A local wall-clock time with microseconds and no zone: the form every stored timestamp takes.
// Text is written as "2026-03-01T10:15:30.123" (milliseconds always, three more digits when there are
// microseconds). Parsing accepts "T" or a space between date and time, 0 to 6 fractional digits, optional
// seconds and minutes, and an optional zone ("Z", "+03", "+0300", "+03:00"); a zoned text is converted to
// the machine's local time.
class LocalDateTime {
public:
    // 1970-01-01T00:00:00.000
    constexpr LocalDateTime() = default;

    // Throws ArgumentError for a date or time that does not exist.
    static LocalDateTime fromParts(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                                   int microsecond = 0);
    static std::optional<LocalDateTime> tryParse(QStringView text);
    // Throws FormatError with the offending text.
    static LocalDateTime parse(QStringView text);
    // The local wall-clock time of a QDateTime, whatever its time zone setting.
    static LocalDateTime fromQDateTime(const QDateTime& value);
    // The local time of an instant given in microseconds since the Unix epoch (UTC).
    static LocalDateTime fromUtcMicros(std::int64_t microsSinceEpoch);

    QString toIsoString() const;
    // As a local QDateTime (millisecond precision).
    QDateTime toQDateTime() const;

    QDate date() const;
    int year() const { return date().year(); }
    int month() const { return date().month(); }
    int day() const { return date().day(); }
    int hour() const;
    int minute() const;
    int second() const;
    int microsecond() const;  // 0..999999 within the second

    // Wall-clock microseconds counted from 1970-01-01T00:00 as if it were UTC: orders values and does
    // arithmetic without touching the zone rules.
    std::int64_t wallMicros() const { return micros_; }
    static LocalDateTime fromWallMicros(std::int64_t micros);

    LocalDateTime addMicros(std::int64_t micros) const { return fromWallMicros(micros_ + micros); }
    LocalDateTime addSeconds(std::int64_t seconds) const { return addMicros(seconds * 1'000'000); }
    LocalDateTime addDays(std::int64_t days) const { return addSeconds(days * 86'400); }

    friend constexpr auto operator<=>(const LocalDateTime&, const LocalDateTime&) = default;

private:
    std::int64_t micros_ = 0;
};

// A stored time (the local clock text of the device that wrote it) told in the zone `hereOffset`
// (minutes east of UTC), when the zone it was written in (`writtenOffset`) is known; a time written
// before zones were kept is told as it stands. Its place on the time line is then that of the moment.
LocalDateTime momentHere(const LocalDateTime& stored, std::optional<int> writtenOffset, int hereOffset);

}  // namespace tobrin
