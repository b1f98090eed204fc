#pragma once

// Which of two versions of a row came later, by the date-times that the devices write into `updated_at`
// and `deleted_at` (local date-time texts without a zone, "YYYY-MM-DDTHH:MM:SS.mmm"). The sync server
// decides with it whether a change sent after the row's deletion reached the server undoes that deletion,
// as a device decides it when the two versions meet over the local network. Plain C++ only.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tobrin::change_order {

// The wall-clock instant a date-time text names, in microseconds from 1970-01-01T00:00:00: a date
// "YYYY-MM-DD", optionally followed by "T" (or a space) and "HH:MM", ":SS" and a fraction of any length (six
// digits count). None for any other text, a text with a zone among them.
constexpr std::optional<std::int64_t> wallMicrosOf(std::string_view text) {
    std::size_t at = 0;
    const auto digits = [&](std::size_t count) -> std::optional<int> {
        if (at + count > text.size()) {
            return std::nullopt;
        }
        int value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const char c = text[at + i];
            if (c < '0' || c > '9') {
                return std::nullopt;
            }
            value = value * 10 + (c - '0');
        }
        at += count;
        return value;
    };
    const auto take = [&](char c) {
        if (at < text.size() && text[at] == c) {
            ++at;
            return true;
        }
        return false;
    };
    const std::optional<int> year = digits(4);
    if (!year || !take('-')) {
        return std::nullopt;
    }
    const std::optional<int> month = digits(2);
    if (!month || !take('-')) {
        return std::nullopt;
    }
    const std::optional<int> day = digits(2);
    if (!day || *month < 1 || *month > 12 || *day < 1 || *day > 31) {
        return std::nullopt;
    }
    int hour = 0;
    int minute = 0;
    int second = 0;
    std::int64_t micro = 0;
    if (at < text.size()) {
        if (!take('T') && !take(' ')) {
            return std::nullopt;
        }
        const std::optional<int> h = digits(2);
        if (!h || !take(':')) {
            return std::nullopt;
        }
        const std::optional<int> m = digits(2);
        if (!m || *h > 23 || *m > 59) {
            return std::nullopt;
        }
        hour = *h;
        minute = *m;
        if (take(':')) {
            const std::optional<int> s = digits(2);
            if (!s || *s > 60) {
                return std::nullopt;
            }
            second = *s;
            if (take('.')) {
                int count = 0;
                while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
                    if (count < 6) {
                        micro = micro * 10 + (text[at] - '0');
                    }
                    ++count;
                    ++at;
                }
                if (count == 0) {
                    return std::nullopt;
                }
                for (int i = count; i < 6; ++i) {
                    micro *= 10;
                }
            }
        }
        if (at != text.size()) {
            return std::nullopt;
        }
    }
    // Days from the civil date (proleptic Gregorian).
    const int y = *year - (*month <= 2 ? 1 : 0);
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yearOfEra = y - era * 400;
    const int dayOfYear = (153 * (*month + (*month > 2 ? -3 : 9)) + 2) / 5 + *day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    const std::int64_t days = std::int64_t{era} * 146097 + dayOfEra - 719468;
    return (((days * 24 + hour) * 60 + minute) * 60 + second) * 1'000'000 + micro;
}

// True when a version stamped `incoming` is later than one stamped `current`: an empty current always
// loses, an empty incoming never wins; two date-times compare as instants, anything else as plain text.
// Equal stamps never win.
constexpr bool isLater(std::string_view incoming, std::string_view current) {
    if (current.empty()) {
        return true;
    }
    if (incoming.empty()) {
        return false;
    }
    const std::optional<std::int64_t> there = wallMicrosOf(incoming);
    const std::optional<std::int64_t> here = wallMicrosOf(current);
    if (there && here) {
        return *there > *here;
    }
    return incoming > current;
}

// The stamp a version of a row is compared by: the later of its `updated_at` and `deleted_at` (empty
// texts for none).
constexpr std::string_view stampOf(std::string_view updatedAt, std::string_view deletedAt) {
    if (updatedAt.empty() || deletedAt.empty()) {
        return updatedAt.empty() ? deletedAt : updatedAt;
    }
    return isLater(deletedAt, updatedAt) ? deletedAt : updatedAt;
}

// A change of what a row says (stamped `changedAt`, its `updated_at`) made on a version from before the
// row's deletion, meeting that deletion (the deleted version's stamp, `deletionStamp`): the change undoes
// the deletion when it was made after it; otherwise the deletion stands.
constexpr bool changeUndoesDeletion(std::string_view changedAt, std::string_view deletionStamp) {
    return !changedAt.empty() && isLater(changedAt, deletionStamp);
}

}  // namespace tobrin::change_order
