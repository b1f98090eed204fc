#pragma once

#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <exception>
#include <functional>
#include <memory>
#include <type_traits>

#include "platform/background_task.h"

namespace tobrin {

// A future to be settled by hand, for operations whose steps hop between threads. Copies share it.
template <typename T>
class FuturePromise {
  public:
    FuturePromise() : promise_(std::make_shared<QPromise<T>>()) { promise_->start(); }

    QFuture<T> future() const { return promise_->future(); }

    template <typename U = T, typename = std::enable_if_t<!std::is_void_v<U>>>
    void resolve(const U& value) const {
        promise_->addResult(value);
        promise_->finish();
    }
    template <typename U = T, typename = std::enable_if_t<std::is_void_v<U>>>
    void resolve() const {
        promise_->finish();
    }
    void reject(std::exception_ptr error) const {
        promise_->setException(std::move(error));
        promise_->finish();
    }

  private:
    std::shared_ptr<QPromise<T>> promise_;
};

// Settles `promise` with what `work` returns or throws.
template <typename T>
void settleWith(const FuturePromise<T>& promise, const std::function<T()>& work) {
    try {
        if constexpr (std::is_void_v<T>) {
            work();
            promise.resolve();
        } else {
            promise.resolve(work());
        }
    } catch (...) {
        promise.reject(std::current_exception());
    }
}

// Runs `work` on the background pool. The future carries its result or exactly what it threw (the
// exception itself, not a wrapper), so callers can tell failures apart by type.
template <typename T>
QFuture<T> runInBackground(std::function<T()> work) {
    FuturePromise<T> promise;
    BackgroundTask::pool()->start([promise, work = std::move(work)] { settleWith(promise, work); });
    return promise.future();
}

// Runs `work` on `queue`, after everything posted there before it; the future as runInBackground's.
template <typename T>
QFuture<T> runOnQueue(SerialTaskQueue& queue, std::function<T()> work) {
    FuturePromise<T> promise;
    queue.post([promise, work = std::move(work)] { settleWith(promise, work); });
    return promise.future();
}

}  // namespace tobrin
