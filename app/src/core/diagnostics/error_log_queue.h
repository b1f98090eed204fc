#pragma once

#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "features/pilot/error_log_service.h"

namespace tobrin {

// Error-log writes that nobody waits for: the caller (often the UI thread, with a failing screen or an
// uncaught error) hands the entry over and returns at once; one worker thread writes the entries in the
// order they were posted; it starts with the first entry posted. A write that fails is dropped (the log is
// where failures go). One per application core, over the registry's error log.
//
// drain() runs when the core goes: it waits a bounded time for what was posted, drops what has not
// started by then, and lets the entry being written finish.
class ErrorLogQueue {
public:
    static constexpr std::chrono::milliseconds kDrainLimit{2'000};

    explicit ErrorLogQueue(ErrorLogService& log);
    // drain(kDrainLimit).
    ~ErrorLogQueue();

    ErrorLogQueue(const ErrorLogQueue&) = delete;
    ErrorLogQueue& operator=(const ErrorLogQueue&) = delete;

    // Queues one entry (ErrorLogService::log's arguments). Never throws and never waits for the database;
    // after drain() entries are dropped.
    void post(const QString& action, const QString& category, const QString& error,
              const std::optional<QString>& stackTrace, const ErrorLogService::Details& details) noexcept;

    // Waits until every posted entry is written (tests, and before reading the log back).
    void waitForIdle();
    // Waits at most `limit` for the posted entries, then drops the ones not started, waits for the one
    // being written and stops the worker. True when nothing was dropped. Later posts are dropped.
    bool drain(std::chrono::milliseconds limit);

private:
    void work();

    ErrorLogService& log_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> pending_;
    bool writing_ = false;
    bool closed_ = false;
    bool stopped_ = false;
    std::thread worker_;  // started by the first post(), under mutex_
};

}  // namespace tobrin
