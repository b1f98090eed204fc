/*
 * Converts an error log entry from a database row to a typed value, and from there to JSON. The
 * two directions are not symmetric: an optional that fromRow() leaves empty becomes a missing key
 * in toJson(), not a null, and the column extra_json comes out as the key "extra".
 */
#include "features/pilot/error_log_entry.h"

#include "core/app_error.h"
#include "core/database/sql_row.h"

namespace tobrin {

ErrorLogEntry ErrorLogEntry::fromRow(const SqlRow& row) {
    ErrorLogEntry entry;
    // Read first, because the error for bad extra data below names the entry by this id.
    entry.id = row.text(QStringLiteral("id"));
    entry.createdAt = LocalDateTime::parse(row.text(QStringLiteral("created_at")));
    entry.level = row.text(QStringLiteral("level"));
    entry.category = row.text(QStringLiteral("category"));
    entry.screen = row.optionalText(QStringLiteral("screen"));
    entry.action = row.optionalText(QStringLiteral("action"));
    entry.userMessage = row.optionalText(QStringLiteral("user_message"));
    entry.technicalMessage = row.optionalText(QStringLiteral("technical_message"));
    entry.stackTrace = row.optionalText(QStringLiteral("stack_trace"));
    entry.documentId = row.optionalText(QStringLiteral("document_id"));
    const std::optional<QString> extra = row.optionalText(QStringLiteral("extra_json"));
    // Empty text counts as no extra data; it is not valid JSON, so it must not reach the parser.
    // Text such as [1] or 5 parses but is refused below, since extra is an object by contract.
    if (extra && !extra->isEmpty()) {
        Json value = parseJsonText(*extra);
        if (!value.is_object()) {
            throw FormatError(QStringLiteral("The extra data of error log entry %1 is not a JSON object").arg(entry.id));
        }
        entry.extra = std::move(value);
    }
    return entry;
}

Json ErrorLogEntry::toJson(bool includeStackTrace) const {
    Json json = Json::object();
    json["id"] = id.toStdString();
    json["created_at"] = createdAt.toIsoString().toStdString();
    json["level"] = level.toStdString();
    json["category"] = category.toStdString();
    // Keeps absent fields out of the object; a field that is present but empty is still written.
    const auto put = [&json](const char* key, const std::optional<QString>& value) {
        if (value) {
            json[key] = value->toStdString();
        }
    };
    put("screen", screen);
    put("action", action);
    put("user_message", userMessage);
    put("technical_message", technicalMessage);
    if (includeStackTrace) {
        put("stack_trace", stackTrace);
    }
    put("document_id", documentId);
    if (extra) {
        json["extra"] = *extra;
    }
    return json;
}

}  // namespace tobrin
