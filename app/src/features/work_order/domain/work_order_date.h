#pragma once

#include <QDate>
#include <QString>

#include <optional>

namespace tobrin {

// Dates inside a work order (the request date, the act's dates, a period's day) are "dd.MM.yyyy" text, as
// the date picker writes them and as the interface shows and prints them.

// The date of "dd.MM.yyyy" (surrounding white space allowed), or none: no other form is read.
std::optional<QDate> tryParseWorkOrderDate(const QString& text);
// "dd.MM.yyyy" of a date.
QString formatWorkOrderDate(const QDate& date);

// A stored date as it is shown and printed: an ISO date "yyyy-MM-dd" (what older versions stored as a new
// work order's request date) as "dd.MM.yyyy"; any other text, and none, as stored.
std::optional<QString> shownWorkOrderDate(const std::optional<QString>& stored);
QString shownWorkOrderDate(const QString& stored);

}  // namespace tobrin
