#pragma once

#include <QString>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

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

// Runs work on threads of its own and waits for each a bounded time. Work that outlives its wait goes on
// by itself, but never outlives the runner: the destructor waits for it, so whoever owns the runner (and
// the objects the work touches, destroyed after it) settles the work before those objects go.
class DeadlineRunner {
public:
    DeadlineRunner() = default;
    // Ends the waits and joins every thread (the work itself runs to its end).
    ~DeadlineRunner();

    DeadlineRunner(const DeadlineRunner&) = delete;
    DeadlineRunner& operator=(const DeadlineRunner&) = delete;

    // Runs `work` and waits at most `timeout`. True when it finished in time (rethrowing what it threw);
    // false on time-out, or at once when the waits were abandoned (the work is then not started).
    bool run(std::function<void()> work, std::chrono::milliseconds timeout);
    // Ends every current wait at once as a time-out, and every later one before it starts: for a core
    // that is shutting down. Work already running goes on and is joined by the destructor.
    void abandonWaits();

private:
    struct Run {
        bool done = false;
        std::exception_ptr error;
    };
    struct Worker {
        std::thread thread;
        std::shared_ptr<Run> run;
    };
    void joinFinished();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::list<Worker> workers_;
    bool abandoned_ = false;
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
    // Ends a running wait at once (as a time-out) and refuses later ones: the core is going. An open that
    // runs goes on; this repository's destructor waits for it, so it never outlives the database.
    void abandonWaits() const { runner_.abandonWaits(); }

private:
    std::function<void()> open_;
    std::chrono::milliseconds wait_;
    mutable DeadlineRunner runner_;  // last: joined before the members above go
};

}  // namespace tobrin
