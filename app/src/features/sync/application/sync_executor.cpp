/*
 * Runs queued jobs one at a time on a single worker thread, which post() starts on first use.
 * mutex_ guards the queue, the stop flag and the list of pauses, and wake_ rouses the loop in
 * run(). A pause is itself a queued job that blocks the worker, so shutdown() releases the
 * recorded pauses before it joins.
 */
#include "features/sync/application/sync_executor.h"

namespace tobrin {

SyncExecutor::~SyncExecutor() {
    shutdown();
}

bool SyncExecutor::post(Job job) {
    std::unique_lock lock(mutex_);
    if (stopping_) {
        return false;
    }
    jobs_.push_back(std::move(job));
    if (!thread_.joinable()) {
        thread_ = std::thread([this] { run(); });
    }
    lock.unlock();
    wake_.notify_one();
    return true;
}

bool SyncExecutor::stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
}

void SyncExecutor::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // The wait ends with an empty queue only when stopping, so the thread exits after the
            // queued jobs were handed over.
            if (jobs_.empty()) {
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
            if (stopping_) {
                lock.unlock();
                job(true);
                continue;
            }
        }
        job(false);
    }
}

void SyncExecutor::Pause::State::release() {
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    released.notify_all();
}

void SyncExecutor::Pause::release() {
    state_->release();
}

std::unique_ptr<SyncExecutor::Pause> SyncExecutor::pause() {
    std::unique_ptr<Pause> pause(new Pause());
    auto promise = std::make_shared<QPromise<void>>();
    pause->reached_ = promise->future();
    promise->start();
    const bool queued = post([state = pause->state_, promise](bool cancelled) {
        // Finished before the wait, and on cancellation too, so whoever waits for reached() is not
        // left hanging.
        promise->finish();
        if (!cancelled) {
            std::unique_lock lock(state->mutex);
            state->released.wait(lock, [&] { return state->done; });
        }
    });
    if (!queued) {
        promise->finish();
    } else {
        std::lock_guard lock(mutex_);
        // Entries whose Pause and job are both gone are dropped, so repeated pauses do not pile
        // up.
        std::erase_if(pauses_, [](const std::weak_ptr<Pause::State>& held) { return held.expired(); });
        pauses_.push_back(pause->state_);
    }
    return pause;
}

void SyncExecutor::shutdown() {
    std::thread thread;
    std::vector<std::weak_ptr<Pause::State>> pauses;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Taken out under the lock, so a second call finds nothing to join; the join runs unlocked
        // because run() needs mutex_ to drain the queue.
        thread = std::move(thread_);
        pauses.swap(pauses_);
    }
    for (const std::weak_ptr<Pause::State>& held : pauses) {
        if (const std::shared_ptr<Pause::State> state = held.lock()) {
            state->release();
        }
    }
    wake_.notify_all();
    if (thread.joinable()) {
        thread.join();
    }
}

}  // namespace tobrin
