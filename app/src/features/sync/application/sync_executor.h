#pragma once

#include <QFuture>
#include <QPromise>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/app_error.h"

namespace tobrin {

// A serial executor on a thread of its own: jobs run one after the other in the order they were
// queued, and the caller never waits on them. The thread starts with the first job. shutdown() (also
// run by the destructor) lets the running job end, hands every job still queued `cancelled` = true and
// joins the thread; after it nothing more is queued.
class SyncExecutor {
  public:
    using Job = std::function<void(bool cancelled)>;

    SyncExecutor() = default;
    ~SyncExecutor();

    SyncExecutor(const SyncExecutor&) = delete;
    SyncExecutor& operator=(const SyncExecutor&) = delete;

    // Queues a job; false once the executor stops (the job then never runs).
    bool post(Job job);
    // Queues `work` and returns its future at once; a job cancelled or refused ends in StateError.
    template <typename T>
    QFuture<T> enqueue(std::function<T()> work);

    bool stopping() const;
    void shutdown();

    // A hold on the thread for maintenance (a restore): reached() ends once every job queued before it
    // has run, and from then on the thread waits until release(), the Pause's destruction or shutdown().
    // Jobs queued meanwhile run after it.
    class Pause {
      public:
        ~Pause() { release(); }
        Pause(const Pause&) = delete;
        Pause& operator=(const Pause&) = delete;
        QFuture<void> reached() const { return reached_; }
        void release();

      private:
        friend class SyncExecutor;
        struct State {
            std::mutex mutex;
            std::condition_variable released;
            bool done = false;
            void release();
        };
        Pause() = default;
        std::shared_ptr<State> state_ = std::make_shared<State>();
        QFuture<void> reached_;
    };
    std::unique_ptr<Pause> pause();

    static StateError stopped() { return StateError("The sync service has stopped"); }

  private:
    void run();

    mutable std::mutex mutex_;  // guards everything below
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::vector<std::weak_ptr<Pause::State>> pauses_;  // released by shutdown()
    std::thread thread_;
};

template <typename T>
QFuture<T> SyncExecutor::enqueue(std::function<T()> work) {
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    const bool queued = post([promise, work = std::move(work)](bool cancelled) {
        if (cancelled) {
            promise->setException(std::make_exception_ptr(stopped()));
        } else {
            try {
                promise->addResult(work());
            } catch (...) {
                promise->setException(std::current_exception());
            }
        }
        promise->finish();
    });
    if (!queued) {
        promise->setException(std::make_exception_ptr(stopped()));
        promise->finish();
    }
    return future;
}

}  // namespace tobrin
