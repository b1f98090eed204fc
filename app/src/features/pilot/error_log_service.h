#pragma once

#include <QString>

#include <exception>
#include <optional>
#include <vector>

#include "core/sync/uuid_generator.h"
#include "features/pilot/error_log_entry.h"

namespace tobrin {

class AppDatabase;
class AppPaths;
class Clock;

// The optional parts of an error-log entry.
struct ErrorLogDetails {
    QString level = QStringLiteral("error");  // "error" or "fatal"
    std::optional<QString> screen;
    std::optional<QString> userMessage;
};

// The one application-wide error log: the table error_logs, never more than the newest `limit` (300)
// entries. Thread-safe; every call opens the database when it is not open yet, and database and file
// failures reach the caller (writers that must not fail wrap their call, as ErrorReporting and
// CrashReporter do).
class ErrorLogService {
public:
    static constexpr int kDefaultLimit = 300;

    using Details = ErrorLogDetails;

    ErrorLogService(AppDatabase& database, const Clock& clock, const AppPaths& paths, UuidGenerator uuids = randomUuidV4,
                    int limit = kDefaultLimit);

    // Writes one entry (document id and extra stay empty) and trims the log to the newest `limit` rows by
    // created_at, in one transaction. `error` is the error's text.
    ErrorLogEntry log(const QString& action, const QString& category, const QString& error,
                      const std::optional<QString>& stackTrace = std::nullopt, const Details& details = Details());
    ErrorLogEntry log(const QString& action, const QString& category, const std::exception& error,
                      const std::optional<QString>& stackTrace = std::nullopt, const Details& details = Details());

    // The newest entries first, at most `limit`.
    std::vector<ErrorLogEntry> list(int limit = 200);
    void clear();
    // Writes the newest 300 entries as "diagnostics/Tobrin_error_log_<yyyy-MM-dd_HH-mm>.json" in the
    // documents directory (replacing a file of the same minute) and returns its path.
    QString exportLog();

private:
    AppDatabase& database_;
    const Clock& clock_;
    const AppPaths& paths_;
    UuidGenerator uuids_;
    int limit_;
};

}  // namespace tobrin
