#pragma once

#include <QString>

#include <optional>

#include "core/json/json_text.h"
#include "core/time/local_date_time.h"

namespace tobrin {

class SqlRow;

// One row of the application-wide error log (table error_logs).
struct ErrorLogEntry {
    QString id;
    LocalDateTime createdAt;
    QString level;
    QString category;
    std::optional<QString> screen;
    std::optional<QString> action;
    std::optional<QString> userMessage;
    std::optional<QString> technicalMessage;
    std::optional<QString> stackTrace;
    std::optional<QString> documentId;
    std::optional<Json> extra;  // a JSON object

    // Reads a row by column name. Throws FormatError when created_at is not an ISO-8601 time or
    // extra_json is present, not empty and not a JSON object.
    static ErrorLogEntry fromRow(const SqlRow& row);

    // "id", "created_at", "level", "category", then each present optional field in this order: "screen",
    // "action", "user_message", "technical_message", "stack_trace" (only with includeStackTrace),
    // "document_id", "extra".
    Json toJson(bool includeStackTrace = true) const;
};

}  // namespace tobrin
