#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

#include "features/security/local_app_lock_repository.h"

namespace tobrin {

class ErrorLogService;
class LocalAppLockRepository;
class SyncConfigStore;
class SyncSessionGate;

enum class StartupOutcome { dashboard, authWelcome, changePassword, error };

struct StartupResult {
    StartupOutcome outcome = StartupOutcome::error;
    std::optional<QString> code;  // only with `error`
};

// The start-up codes shown on the start-up error screen.
namespace startup_codes {
inline const QString kDbTimeout = QStringLiteral("STARTUP_DB_TIMEOUT");
inline const QString kDbFailed = QStringLiteral("STARTUP_DB_FAILED");
inline const QString kSessionFailed = QStringLiteral("STARTUP_SESSION_FAILED");
inline const QString kFailed = QStringLiteral("STARTUP_FAILED");
}  // namespace startup_codes

// The check behind the splash: the database must be ready in time, then the session state decides
// where the user goes. Blocks (database open, key store), so it runs in a background task.
class StartupService {
public:
    // How long the check waits for its own error-log entry after a failure; the write needs the database
    // that may be the very thing that does not answer.
    static constexpr std::chrono::milliseconds kLogWriteWait{5'000};

    // `cleanup` runs once per process, on a thread of its own, the first time the database is ready (the
    // removal of files a killed process left behind); the check does not wait for it.
    StartupService(const LocalAppLockRepository& lock, const SyncConfigStore& store, SyncSessionGate& gate,
                   std::function<ErrorLogService&()> errorLog,
                   std::chrono::milliseconds logWriteWait = kLogWriteWait, std::function<void()> cleanup = {});

    // `step` runs at each check once the database is ready, and the check waits for it: work a stop
    // interrupted that must be finished before anything can be typed (a change of account). A failure of
    // it is logged; the check goes on.
    void setBeforeWindow(std::function<void()> step) { beforeWindow_ = std::move(step); }

    // Never throws: every failure becomes an `error` result with its code, logged under "startup".
    StartupResult run() const;
    // The core is going: a running check stops waiting (for the database or its log entry) at once and
    // reports a time-out. Work that still runs is joined when the service and the lock repository go.
    void abandonWaits() const;

private:
    void logFailure(const QString& action, const QString& code, const QString& error) const;

    const LocalAppLockRepository& lock_;
    const SyncConfigStore& store_;
    SyncSessionGate& gate_;
    std::function<ErrorLogService&()> errorLog_;
    std::chrono::milliseconds logWriteWait_;
    std::function<void()> cleanup_;
    std::function<void()> beforeWindow_;
    mutable std::atomic<bool> cleanupStarted_{false};
    mutable DeadlineRunner logWriter_;  // last: joined before the members above go (the cleanup too)
};

}  // namespace tobrin
