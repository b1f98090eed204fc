/*
 * Decides where a launch goes: it waits for the database, runs the optional step in beforeWindow_,
 * starts the cleanup, then asks the session gate. A database or session failure is logged and
 * returned as an error result with its code, while a failure of the other two steps does not stop
 * the start. Log writes go through logWriter_ with a bounded wait, so a slow log does not hold the
 * result back for long.
 */
#include "features/security/startup_service.h"

#include <QDebug>

#include "core/app_error.h"
#include "features/pilot/error_log_service.h"
#include "features/security/local_app_lock_repository.h"
#include "features/sync/data/sync_session_gate.h"

namespace tobrin {

StartupService::StartupService(const LocalAppLockRepository& lock, const SyncConfigStore& store, SyncSessionGate& gate,
                               std::function<ErrorLogService&()> errorLog, std::chrono::milliseconds logWriteWait,
                               std::function<void()> cleanup)
    : lock_(lock),
      store_(store),
      gate_(gate),
      errorLog_(std::move(errorLog)),
      logWriteWait_(logWriteWait),
      cleanup_(std::move(cleanup)) {}

StartupResult StartupService::run() const {
    try {
        lock_.ensureDatabaseReady();
    } catch (...) {
        // Kept so that the same exception can be thrown again to learn its type and then turned
        // into text for the log.
        const std::exception_ptr error = std::current_exception();
        QString code = startup_codes::kDbFailed;
        try {
            std::rethrow_exception(error);
        } catch (const LocalAccessException& e) {
            if (e.code() == QLatin1String("DATABASE_TIMEOUT")) {
                code = startup_codes::kDbTimeout;
            }
        } catch (...) {
        }
        logFailure(QStringLiteral("database_init"), code, errorText(error));
        return {StartupOutcome::error, code};
    }
    if (beforeWindow_) {
        try {
            beforeWindow_();
        } catch (...) {
            logFailure(QStringLiteral("finish_interrupted"), startup_codes::kFailed, errorText(std::current_exception()));
        }
    }
    // exchange() returns the old value, so only the first run() to get here starts the cleanup; a
    // retry skips it.
    if (cleanup_ && !cleanupStarted_.exchange(true)) {
        auto cleanup = cleanup_;
        // With a wait of 0 ms the check does not stay for the cleanup, so its errors are caught
        // inside and written as warnings.
        logWriter_.run(
            [cleanup] {
                try {
                    cleanup();
                } catch (...) {
                    qWarning().noquote() << "The start-up cleanup failed:" << errorText(std::current_exception());
                }
            },
            std::chrono::milliseconds(0));
    }
    try {
        gate_.refresh(store_);
        // Anything but true from signedIn() leads to the welcome page, and this is settled before
        // the password question is asked.
        if (gate_.signedIn() != true) {
            return {StartupOutcome::authWelcome, std::nullopt};
        }
        if (gate_.mustChangePassword() == true) {
            return {StartupOutcome::changePassword, std::nullopt};
        }
        return {StartupOutcome::dashboard, std::nullopt};
    } catch (...) {
        logFailure(QStringLiteral("session_check"), startup_codes::kSessionFailed,
                   errorText(std::current_exception()));
        return {StartupOutcome::error, startup_codes::kSessionFailed};
    }
}

void StartupService::abandonWaits() const {
    // Both are told: a run() freed from the database wait goes on to logFailure(), which uses
    // logWriter_.
    lock_.abandonWaits();
    logWriter_.abandonWaits();
}

void StartupService::logFailure(const QString& action, const QString& code, const QString& error) const {
    // The entry is written before the result is returned, but never holds the check up for long: after a
    // database time-out the write waits for the same open that did not answer.
    try {
        // The log getter and the texts are copied into the work, which may still run after the
        // wait has ended and this call has returned.
        auto errorLog = errorLog_;
        logWriter_.run(
            [errorLog, action, code, error] {
                ErrorLogService::Details details;
                details.screen = QStringLiteral("splash");
                details.userMessage = code;
                errorLog().log(action, QStringLiteral("startup"), error, std::nullopt, details);
            },
            logWriteWait_);
    } catch (...) {
        // A failed write is dropped.
    }
}

}  // namespace tobrin
