#include "core/diagnostics/error_log_queue.h"

#include <QDebug>

namespace tobrin {

ErrorLogQueue::ErrorLogQueue(ErrorLogService& log) : log_(log) {}

ErrorLogQueue::~ErrorLogQueue() { drain(kDrainLimit); }

void ErrorLogQueue::post(const QString& action, const QString& category, const QString& error,
                         const std::optional<QString>& stackTrace,
                         const ErrorLogService::Details& details) noexcept {
    try {
        std::lock_guard lock(mutex_);
        if (closed_) {
            return;
        }
        if (!worker_.joinable()) {
            // The worker starts with the first entry: a start that logs nothing starts no thread.
            worker_ = std::thread([this] { work(); });
        }
        pending_.push_back([this, action, category, error, stackTrace, details] {
            log_.log(action, category, error, stackTrace, details);
        });
        changed_.notify_all();
    } catch (...) {
        // Out of memory while queueing: the entry is lost, the caller goes on.
    }
}

void ErrorLogQueue::waitForIdle() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return (pending_.empty() && !writing_) || stopped_; });
}

bool ErrorLogQueue::drain(std::chrono::milliseconds limit) {
    bool complete = true;
    {
        std::unique_lock lock(mutex_);
        if (closed_) {
            // Drained already (or being drained by another thread): wait for the worker to stop.
            changed_.wait(lock, [this] { return stopped_; });
            return true;
        }
        complete = changed_.wait_for(lock, limit, [this] { return pending_.empty() && !writing_; });
        if (!pending_.empty()) {
            qWarning().noquote() << "Dropping" << pending_.size()
                                 << "error-log entries that could not be written in time";
            pending_.clear();
        }
        closed_ = true;
        changed_.notify_all();
    }
    if (worker_.joinable()) {  // none when nothing was ever posted
        worker_.join();  // the entry being written, if any, finishes first
    }
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    changed_.notify_all();
    return complete;
}

void ErrorLogQueue::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return closed_ || !pending_.empty(); });
        if (pending_.empty()) {
            return;  // closed and nothing left
        }
        std::function<void()> write = std::move(pending_.front());
        pending_.pop_front();
        writing_ = true;
        lock.unlock();
        try {
            write();
        } catch (...) {
            // Dropped: reporting the failure of the error log would only start a loop.
        }
        lock.lock();
        writing_ = false;
        changed_.notify_all();
    }
}

}  // namespace tobrin
