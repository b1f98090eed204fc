/*
 * Turns uncaught errors from three engine hooks into queued error-log entries. installErrorHooks()
 * swaps in lambdas that call report() and keeps the hooks they replace, which the destructor puts
 * back. The lambdas capture this reporter, so it must outlive its installed hooks, and the error
 * log queue must outlive the reporter.
 */
#include "core/diagnostics/crash_reporter.h"

#include "core/diagnostics/error_log_queue.h"

namespace tobrin {

CrashReporter::CrashReporter(ErrorLogQueue& errorLog) : errorLog_(errorLog) {}

CrashReporter::~CrashReporter() {
    // A reporter that never installed anything holds empty previous hooks; restoring those would
    // wipe out hooks set by others.
    if (installed_) {
        engine::setErrorHook(engine::ErrorSource::Zone, previousZone_);
        engine::setErrorHook(engine::ErrorSource::Platform, previousPlatform_);
        engine::setErrorHook(engine::ErrorSource::Framework, previousFramework_);
    }
}

void CrashReporter::report(const QString& error, const std::optional<QString>& stackTrace,
                           const QString& source) const noexcept {
    // The function is noexcept, so an exception leaving it, such as a failed allocation while
    // building the strings, would end the process.
    try {
        ErrorLogService::Details details;
        details.level = QStringLiteral("fatal");
        errorLog_.post(QStringLiteral("uncaught_error"), source, error, stackTrace, details);
    } catch (...) {
        // Dropped: reporting the failure of the error log would only start a loop.
    }
}

void CrashReporter::installErrorHooks() {
    const auto trace = [](const engine::UncaughtError& error) -> std::optional<QString> {
        // An empty trace becomes nullopt, so the log sees "no trace" rather than an empty text.
        if (error.stackTrace.isEmpty()) {
            return std::nullopt;
        }
        return error.stackTrace;
    };
    using engine::ErrorSource;
    previousZone_ = engine::setErrorHook(ErrorSource::Zone, [this, trace](const engine::UncaughtError& error) {
        report(error.message, trace(error), engine::errorSourceName(ErrorSource::Zone));
    });
    previousPlatform_ = engine::setErrorHook(ErrorSource::Platform, [this, trace](const engine::UncaughtError& error) {
        report(error.message, trace(error), engine::errorSourceName(ErrorSource::Platform));
    });
    // The framework hook keeps what was there (printing the error) and runs it first.
    auto previous = engine::setErrorHook(ErrorSource::Framework, {});
    // One copy is kept for the destructor and another is captured by the lambda below, which has
    // to call it on each error.
    previousFramework_ = previous;
    engine::setErrorHook(ErrorSource::Framework, [this, trace, previous](const engine::UncaughtError& error) {
        if (previous) {
            try {
                previous(error);
            } catch (...) {
            }
        }
        // Reached even when the earlier hook threw, so its failure does not cost the log entry.
        report(error.message, trace(error), engine::errorSourceName(ErrorSource::Framework));
    });
    installed_ = true;
}

}  // namespace tobrin
