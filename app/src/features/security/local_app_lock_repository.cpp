/*
 * Opens the database on a separate thread and gives up waiting after a set time, while the open
 * itself goes on. ensureDatabaseReady() hands the open to run(), which starts a worker, sleeps
 * until the worker reports, the time is up or the waits are abandoned, and gives back true, false
 * or the worker's error. The worker list, the done flags and the abandoned flag are shared under
 * one mutex, and one condition variable wakes the waiters.
 */
#include "features/security/local_app_lock_repository.h"


#include "core/database/app_database.h"

namespace tobrin {

LocalAccessException::LocalAccessException(QString code, QString cause)
    : AppError(QStringLiteral("LocalAccessException(%1: %2)").arg(code, cause)),
      code_(std::move(code)),
      cause_(std::move(cause)) {}

DeadlineRunner::~DeadlineRunner() {
    std::list<Worker> workers;
    {
        std::lock_guard lock(mutex_);
        abandoned_ = true;
        // Taken out under the lock but joined without it: a worker needs the mutex to report that
        // it is done, so joining while holding it could wait forever.
        workers.swap(workers_);
    }
    changed_.notify_all();
    for (Worker& worker : workers) {
        worker.thread.join();
    }
}

void DeadlineRunner::joinFinished() {
    // Called with the mutex held; a finished worker has only its return left, so joining is short.
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->run->done) {
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

void DeadlineRunner::abandonWaits() {
    {
        std::lock_guard lock(mutex_);
        abandoned_ = true;
    }
    changed_.notify_all();
}

bool DeadlineRunner::run(std::function<void()> work, std::chrono::milliseconds timeout) {
    auto run = std::make_shared<Run>();
    std::unique_lock lock(mutex_);
    if (abandoned_) {
        return false;
    }
    joinFinished();
    // The thread starts while the mutex is held, so it cannot report before it is listed; wait_for
    // releases the mutex.
    workers_.push_back(Worker{std::thread([this, run, work = std::move(work)] {
                                  std::exception_ptr error;
                                  try {
                                      work();
                                  } catch (...) {
                                      error = std::current_exception();
                                  }
                                  std::lock_guard done(mutex_);
                                  run->error = error;
                                  run->done = true;
                                  changed_.notify_all();
                              }),
                              run});
    changed_.wait_for(lock, timeout, [&] { return run->done || abandoned_; });
    // Only done is tested, so work that finished just as the waits were abandoned still counts as
    // finished.
    if (!run->done) {
        return false;
    }
    if (run->error) {
        std::rethrow_exception(run->error);
    }
    return true;
}

LocalAppLockRepository::LocalAppLockRepository(AppDatabase& database, std::chrono::milliseconds wait,
                                               std::function<void()> open)
    : open_(open ? std::move(open) : std::function<void()>([&database] { database.instance(); })), wait_(wait) {}

void LocalAppLockRepository::ensureDatabaseReady() const {
    bool finished = false;
    try {
        finished = runner_.run(open_, wait_);
    } catch (const LocalAccessException&) {
        throw;
    } catch (...) {
        throw LocalAccessException(QStringLiteral("DATABASE_FAILED"), errorText(std::current_exception()));
    }
    // Abandoned waits come here too, so a shutdown is reported as DATABASE_TIMEOUT.
    if (!finished) {
        throw LocalAccessException(QStringLiteral("DATABASE_TIMEOUT"),
                                   QStringLiteral("The database was not ready within %1 ms").arg(wait_.count()));
    }
}

}  // namespace tobrin
