/*
 * Converts between date text and QDate, with one shared format string serving both directions.
 * Text that does not form a real calendar day is never guessed at: parsing yields none, and the
 * display function hands the stored text back.
 */
#include "features/work_order/domain/work_order_date.h"

namespace tobrin {

namespace {

const QString kWorkOrderDateFormat = QStringLiteral("dd.MM.yyyy");

}  // namespace

// "31.02.2024" fits the pattern but is no real day, so it gives none.
std::optional<QDate> tryParseWorkOrderDate(const QString& text) {
    const QDate date = QDate::fromString(text.trimmed(), kWorkOrderDateFormat);
    return date.isValid() ? std::optional<QDate>(date) : std::nullopt;
}

QString formatWorkOrderDate(const QDate& date) {
    return date.toString(kWorkOrderDateFormat);
}

QString shownWorkOrderDate(const QString& stored) {
    const QString trimmed = stored.trimmed();
    // Exactly ten characters of "yyyy-MM-dd": QDate's ISO reading alone would take more forms.
    if (trimmed.size() != 10 || trimmed.at(4) != u'-' || trimmed.at(7) != u'-') {
        return stored;
    }
    const QDate date = QDate::fromString(trimmed, QStringLiteral("yyyy-MM-dd"));
    // "2024-03-05" becomes "05.03.2024"; "2024-13-05" comes back untrimmed, exactly as stored.
    return date.isValid() ? formatWorkOrderDate(date) : stored;
}

std::optional<QString> shownWorkOrderDate(const std::optional<QString>& stored) {
    return stored ? std::optional<QString>(shownWorkOrderDate(*stored)) : std::nullopt;
}

}  // namespace tobrin
