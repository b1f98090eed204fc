/*
 * Logs a screen's failure through the queue and picks the message key to show for it.
 * reportSaveError() logs first and then classifies the error text, so the entry is posted whatever
 * key comes back.
 */
#include "core/diagnostics/error_reporting.h"

#include "core/diagnostics/error_log_queue.h"
#include "features/pilot/user_friendly_error_service.h"

namespace tobrin {

ErrorReporting::ErrorReporting(ErrorLogQueue* errorLog, const UserFriendlyErrorService& messages)
    : errorLog_(errorLog), messages_(messages) {}

void ErrorReporting::logError(const QString& error, const std::optional<QString>& stackTrace, const QString& action,
                              const QString& screen) const noexcept {
    try {
        // Without a log only the entry is skipped; reportSaveError() still chooses its key.
        if (errorLog_ != nullptr) {
            ErrorLogService::Details details;
            details.screen = screen;
            errorLog_->post(action, QStringLiteral("ui"), error, stackTrace, details);
        }
    } catch (...) {
        // The log is where failures go; a failure to write it has nowhere else to go.
    }
}

QString ErrorReporting::reportSaveError(const QString& error, const std::optional<QString>& stackTrace,
                                        const QString& action, const QString& fallbackKey,
                                        const QString& screen) const noexcept {
    logError(error, stackTrace, action, screen);
    try {
        const QString key = messages_.messageKey(error);
        // Only the storage key passes through; any other key the service finds gives way to the
        // caller's own, more specific fallback.
        return key == QLatin1String("not_enough_storage") ? key : fallbackKey;
    } catch (...) {
        return fallbackKey;
    }
}

}  // namespace tobrin
