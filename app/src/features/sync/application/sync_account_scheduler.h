#pragma once

#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>

#include "features/sync/application/sync_executor.h"

namespace tobrin {

// Where the account operations run. Their requests and reads go to a small pool of its own, so a
// running cycle does not hold them up; the steps that store or clear a session run as jobs on the
// executor, between cycles, and reach it in the order the operations were called, whichever finished
// its requests first (a sign-out after a sign-in leaves the device signed out). Failures reach the
// futures unchanged.
class SyncAccountScheduler {
  public:
    explicit SyncAccountScheduler(SyncExecutor& executor);
    ~SyncAccountScheduler();

    SyncAccountScheduler(const SyncAccountScheduler&) = delete;
    SyncAccountScheduler& operator=(const SyncAccountScheduler&) = delete;

    // Runs `work` on the pool.
    template <typename T>
    QFuture<T> onPool(std::function<T()> work);
    // Runs `reads` on the pool, then the step it returns as a job on the executor (none: the future ends
    // with the reads).
    template <typename T>
    QFuture<T> readThenStore(std::function<std::function<T()>()> reads);

    // No new operation starts; store steps waiting for their turn give up. Call before the executor's
    // shutdown, then waitForDone() after it.
    void stop();
    void waitForDone();

  private:
    bool stopping() const;
    // The next ticket, or none (false) once stopping.
    bool takeTicket(std::uint64_t& ticket);
    // Waits for the ticket's turn, queues `job` (when set) on the executor and passes the turn on;
    // true when the job was queued.
    bool queueInTurn(std::uint64_t ticket, SyncExecutor::Job job);

    template <typename T>
    static void settle(QPromise<T>& promise, const std::function<T()>& work);
    template <typename T>
    static void fail(QPromise<T>& promise, std::exception_ptr error);

    SyncExecutor& executor_;
    mutable std::mutex mutex_;  // guards the three fields below
    bool stopping_ = false;
    std::uint64_t nextTicket_ = 0;
    std::uint64_t ticketDue_ = 0;
    std::condition_variable turn_;
    QThreadPool pool_;
};

template <typename T>
void SyncAccountScheduler::settle(QPromise<T>& promise, const std::function<T()>& work) {
    try {
        if constexpr (std::is_void_v<T>) {
            work();
        } else {
            promise.addResult(work());
        }
    } catch (...) {
        promise.setException(std::current_exception());
    }
    promise.finish();
}

template <typename T>
void SyncAccountScheduler::fail(QPromise<T>& promise, std::exception_ptr error) {
    promise.setException(std::move(error));
    promise.finish();
}

template <typename T>
QFuture<T> SyncAccountScheduler::onPool(std::function<T()> work) {
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    if (stopping()) {
        fail(*promise, std::make_exception_ptr(SyncExecutor::stopped()));
        return future;
    }
    pool_.start([promise, work = std::move(work)] { settle<T>(*promise, work); });
    return future;
}

template <typename T>
QFuture<T> SyncAccountScheduler::readThenStore(std::function<std::function<T()>()> reads) {
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    std::uint64_t ticket = 0;
    if (!takeTicket(ticket)) {
        fail(*promise, std::make_exception_ptr(SyncExecutor::stopped()));
        return future;
    }
    pool_.start([this, promise, ticket, reads = std::move(reads)] {
        std::function<T()> store;
        std::exception_ptr failure;
        try {
            store = reads();
        } catch (...) {
            failure = std::current_exception();
        }
        SyncExecutor::Job job;
        if (!failure && store) {
            job = [promise, store](bool cancelled) {
                if (cancelled) {
                    fail(*promise, std::make_exception_ptr(SyncExecutor::stopped()));
                } else {
                    settle<T>(*promise, store);
                }
            };
        }
        const bool queued = queueInTurn(ticket, std::move(job));
        if (queued) {
            return;
        }
        if (failure) {
            fail(*promise, failure);
        } else if (!store) {
            if constexpr (std::is_void_v<T>) {
                promise->finish();
            } else {
                fail(*promise, std::make_exception_ptr(StateError("Nothing to store")));
            }
        } else {
            fail(*promise, std::make_exception_ptr(SyncExecutor::stopped()));
        }
    });
    return future;
}

}  // namespace tobrin
