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

void SyncExecutor::shutdown() {
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        thread = std::move(thread_);
    }
    wake_.notify_all();
    if (thread.joinable()) {
        thread.join();
    }
}

}  // namespace tobrin
