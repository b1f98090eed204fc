#pragma once

#include <QString>

#include <chrono>
#include <exception>
#include <functional>

#include "core/app_error.h"

namespace tobrin {

class AppDatabase;

// The start-up wait for the database failed: "DATABASE_TIMEOUT" or "DATABASE_FAILED", with the cause.
class LocalAccessException : public AppError {
public:
    LocalAccessException(QString code, QString cause);

    const QString& code() const { return code_; }
    const QString& cause() const { return cause_; }

private:
    QString code_;
    QString cause_;
};

// Makes sure the database is open before the application goes on, waiting a bounded time.
class LocalAppLockRepository {
public:
    static constexpr std::chrono::milliseconds kDefaultWait{25'000};

    // `open` opens the database (by default AppDatabase::instance()); tests give a slow one.
    explicit LocalAppLockRepository(AppDatabase& database, std::chrono::milliseconds wait = kDefaultWait,
                                    std::function<void()> open = {});

    // Waits for the open for at most the wait time. The open is not cancelled by a time-out: it goes
    // on in the background and later callers of AppDatabase::instance() share it. Throws
    // LocalAccessException.
    void ensureDatabaseReady() const;

    std::chrono::milliseconds waitTime() const { return wait_; }

private:
    std::function<void()> open_;
    std::chrono::milliseconds wait_;
};

// Runs `work` on a thread of its own and waits for it at most `timeout`. Returns true when it finished
// in time (rethrowing what it threw), false on time-out; the work then goes on by itself, so it must
// only touch objects that outlive it.
bool runWithDeadline(std::function<void()> work, std::chrono::milliseconds timeout);

}  // namespace tobrin
