/*
 * Stores errors as rows of one table, keeps that table short, and reads it back for display or
 * export. log() does the trimming itself on every write, so no separate cleanup has to run.
 * Reading goes through list(), which exportLog() also uses, and one unreadable row makes either
 * call throw, because ErrorLogEntry::fromRow() does.
 */
#include "features/pilot/error_log_service.h"

#include "core/app_error.h"
#include "core/database/app_database.h"
#include "core/json/json_report.h"
#include "core/storage/app_paths.h"
#include "core/time/clock.h"

namespace tobrin {

ErrorLogService::ErrorLogService(AppDatabase& database, const Clock& clock, const AppPaths& paths,
                                 UuidGenerator uuids, int limit)
    : database_(database), clock_(clock), paths_(paths), uuids_(std::move(uuids)), limit_(limit) {
    // A caller may pass an empty generator; replacing it here lets log() call uuids_ without a
    // check.
    if (!uuids_) {
        uuids_ = randomUuidV4;
    }
}

ErrorLogEntry ErrorLogService::log(const QString& action, const QString& category, const QString& error,
                                   const std::optional<QString>& stackTrace, const Details& details) {
    auto db = database_.instance();
    ErrorLogEntry entry;
    entry.id = uuids_();
    entry.createdAt = clock_.now();
    entry.level = details.level;
    entry.category = category;
    entry.screen = details.screen;
    entry.action = action;
    entry.userMessage = details.userMessage;
    entry.technicalMessage = error;
    entry.stackTrace = stackTrace;
    db->transaction([&](Transaction& tx) {
        tx.execute(QStringLiteral("INSERT INTO error_logs (id, created_at, level, category, screen, action, "
                                  "user_message, technical_message, stack_trace, document_id, extra_json) "
                                  "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, NULL, NULL)"),
                   {entry.id, entry.createdAt.toIsoString(), entry.level, entry.category, entry.screen, entry.action,
                    entry.userMessage, entry.technicalMessage, entry.stackTrace});
        // The new row is already counted here: with a limit of 300 and 300 rows stored, the insert
        // makes 301 and the row with the lowest created_at goes. Age is judged by created_at and
        // not by insertion order, so a row stamped earlier than the others is the first to be
        // dropped.
        tx.execute(QStringLiteral("DELETE FROM error_logs WHERE id NOT IN "
                                  "(SELECT id FROM error_logs ORDER BY created_at DESC LIMIT ?)"),
                   {limit_});
    });
    return entry;
}

ErrorLogEntry ErrorLogService::log(const QString& action, const QString& category, const std::exception& error,
                                   const std::optional<QString>& stackTrace, const Details& details) {
    // Only turns the exception into text; storing and trimming happen in the overload above.
    return log(action, category, errorText(error), stackTrace, details);
}

std::vector<ErrorLogEntry> ErrorLogService::list(int limit) {
    std::vector<ErrorLogEntry> entries;
    for (const SqlRow& row : database_.instance()->query(
             QStringLiteral("SELECT * FROM error_logs ORDER BY created_at DESC LIMIT ?"), {limit})) {
        entries.push_back(ErrorLogEntry::fromRow(row));
    }
    return entries;
}

void ErrorLogService::clear() { database_.instance()->execute(QStringLiteral("DELETE FROM error_logs")); }

QString ErrorLogService::exportLog() {
    // The limit is passed explicitly because list() returns 200 entries by default, fewer than an
    // export should hold.
    const std::vector<ErrorLogEntry> entries = list(kDefaultLimit);
    // Read once, so that created_at in the document and the time in the file name agree.
    const LocalDateTime now = clock_.now();
    Json document = Json::object();
    document["app"] = "Tobrin";
    document["created_at"] = now.toIsoString().toStdString();
    document["entries_count"] = entries.size();
    // From here on this name hides the method list(), so the entries must be fetched before it.
    Json list = Json::array();
    for (const ErrorLogEntry& entry : entries) {
        list.push_back(entry.toJson(true));
    }
    document["entries"] = std::move(list);
    return writeJsonReport(paths_, QStringLiteral("diagnostics"), QStringLiteral("Tobrin_error_log_"), now,
                           document);
}

}  // namespace tobrin
