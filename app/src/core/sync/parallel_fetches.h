#pragma once

#include <QString>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tobrin {

// Fetches a few files at once on threads of its own, ahead of the one thread that uses them, so that
// receiving, hashing and writing of several files overlap. Each fetch has a key (a content hash) and a job
// that gives a `Result` or throws. The using thread starts fetches (never more than `capacity()` untaken:
// the results waiting and the files they hold stay bounded) and takes the result of a key in its own order,
// waiting for it; what the job threw is thrown again there, so that the user handles it as it would a fetch
// of its own. At most `threads` jobs run at once (open transfers stay bounded); the capacity may be larger,
// so that the threads go on with the next files while one slow file, or the user keeping a file, holds up
// the taking in order.
//
// Ending (or stop()) tells running jobs to stop (`stopFlag()`, to be looked at while they transfer),
// waits for them and drops every result not taken: a Result's destructor removes what it holds.
template <typename Result>
class ParallelFetches {
  public:
    using Job = std::function<Result()>;

    explicit ParallelFetches(int threads, int capacity = 0)
        : threads_(std::max(1, threads)), capacity_(std::max(threads_, capacity)) {}
    ~ParallelFetches() { stop(); }
    ParallelFetches(const ParallelFetches&) = delete;
    ParallelFetches& operator=(const ParallelFetches&) = delete;

    int capacity() const { return capacity_; }
    const std::atomic_bool& stopFlag() const { return stopping_; }

    // Keys started and not taken yet.
    int outstanding() const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(slots_.size());
    }
    bool contains(const QString& key) const {
        std::lock_guard lock(mutex_);
        return slots_.count(key) > 0;
    }
    // Whether the fetch of `key` is started and finished: taking it does not wait.
    bool ready(const QString& key) const {
        std::lock_guard lock(mutex_);
        const auto found = slots_.find(key);
        return found != slots_.end() && found->second->done;
    }

    // Starts the fetch of `key` unless it is started and not taken.
    void start(const QString& key, Job job) {
        std::lock_guard lock(mutex_);
        if (slots_.count(key) == 0) {
            enqueue(key, std::move(job), false);
        }
    }

    // The result of `key`; a fetch not started yet is started first, ahead of those waiting.
    Result take(const QString& key, Job job) {
        std::shared_ptr<Slot> slot;
        {
            std::unique_lock lock(mutex_);
            const auto found = slots_.find(key);
            slot = found != slots_.end() ? found->second : enqueue(key, std::move(job), true);
            done_.wait(lock, [&] { return slot->done; });
            slots_.erase(key);
        }
        if (slot->error) {
            std::rethrow_exception(slot->error);
        }
        return std::move(*slot->value);
    }

    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        queued_.notify_all();
        for (std::thread& worker : workers_) {
            worker.join();
        }
        workers_.clear();
        std::lock_guard lock(mutex_);
        queue_.clear();
        slots_.clear();
    }

  private:
    struct Slot {
        bool done = false;
        std::optional<Result> value;
        std::exception_ptr error;
    };
    struct Queued {
        std::shared_ptr<Slot> slot;
        Job job;
    };

    // Under mutex_.
    std::shared_ptr<Slot> enqueue(const QString& key, Job job, bool first) {
        auto slot = std::make_shared<Slot>();
        slots_[key] = slot;
        if (first) {
            queue_.push_front(Queued{slot, std::move(job)});
        } else {
            queue_.push_back(Queued{slot, std::move(job)});
        }
        // The threads start with the first fetch: a run with nothing to fetch starts none.
        while (static_cast<int>(workers_.size()) < threads_) {
            workers_.emplace_back([this] { work(); });
        }
        queued_.notify_one();
        return slot;
    }

    void work() {
        for (;;) {
            Queued item;
            {
                std::unique_lock lock(mutex_);
                queued_.wait(lock, [&] { return stopping_.load() || !queue_.empty(); });
                if (stopping_) {
                    return;
                }
                item = std::move(queue_.front());
                queue_.pop_front();
            }
            std::optional<Result> value;
            std::exception_ptr error;
            try {
                value.emplace(item.job());
            } catch (...) {
                error = std::current_exception();
            }
            {
                std::lock_guard lock(mutex_);
                item.slot->value = std::move(value);
                item.slot->error = error;
                item.slot->done = true;
            }
            done_.notify_all();
        }
    }

    const int threads_;
    const int capacity_;
    mutable std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable done_;
    std::deque<Queued> queue_;
    std::map<QString, std::shared_ptr<Slot>> slots_;
    std::vector<std::thread> workers_;
    std::atomic_bool stopping_{false};
};

}  // namespace tobrin
