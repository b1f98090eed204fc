#include "features/security/local_app_lock_repository.h"

#include <future>
#include <thread>

#include "core/database/app_database.h"

namespace tobrin {

LocalAccessException::LocalAccessException(QString code, QString cause)
    : AppError(QStringLiteral("LocalAccessException(%1: %2)").arg(code, cause)),
      code_(std::move(code)),
      cause_(std::move(cause)) {}

bool runWithDeadline(std::function<void()> work, std::chrono::milliseconds timeout) {
    auto promise = std::make_shared<std::promise<void>>();
    std::future<void> done = promise->get_future();
    std::thread([promise, work = std::move(work)] {
        try {
            work();
            promise->set_value();
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    }).detach();
    if (done.wait_for(timeout) != std::future_status::ready) {
        return false;
    }
    done.get();
    return true;
}

LocalAppLockRepository::LocalAppLockRepository(AppDatabase& database, std::chrono::milliseconds wait,
                                               std::function<void()> open)
    : open_(open ? std::move(open) : std::function<void()>([&database] { database.instance(); })), wait_(wait) {}

void LocalAppLockRepository::ensureDatabaseReady() const {
    bool finished = false;
    try {
        finished = runWithDeadline(open_, wait_);
    } catch (const LocalAccessException&) {
        throw;
    } catch (...) {
        throw LocalAccessException(QStringLiteral("DATABASE_FAILED"), errorText(std::current_exception()));
    }
    if (!finished) {
        throw LocalAccessException(QStringLiteral("DATABASE_TIMEOUT"),
                                   QStringLiteral("The database was not ready within %1 ms").arg(wait_.count()));
    }
}

}  // namespace tobrin
