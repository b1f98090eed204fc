#pragma once

#include <mutex>
#include <optional>

#include "core/time/clock.h"

namespace tobrin::test {

// A clock that tells the time the test sets; advance() moves it on. Thread-safe.
class ManualClock final : public Clock {
public:
    explicit ManualClock(LocalDateTime start = LocalDateTime::fromParts(2026, 3, 1, 10, 0, 0)) : now_(start) {}

    LocalDateTime now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void set(LocalDateTime value) {
        std::lock_guard lock(mutex_);
        now_ = value;
    }
    void advanceSeconds(std::int64_t seconds) {
        std::lock_guard lock(mutex_);
        now_ = now_.addSeconds(seconds);
    }
    void advanceMicros(std::int64_t micros) {
        std::lock_guard lock(mutex_);
        now_ = now_.addMicros(micros);
    }
    // The zone the clock tells its time in (minutes east of UTC); the machine's until set.
    void setUtcOffsetMinutes(int minutes) {
        std::lock_guard lock(mutex_);
        offset_ = minutes;
    }
    int utcOffsetMinutes() const override {
        std::unique_lock lock(mutex_);
        if (offset_) {
            return *offset_;
        }
        lock.unlock();
        return Clock::utcOffsetMinutes();
    }

private:
    mutable std::mutex mutex_;
    LocalDateTime now_;
    std::optional<int> offset_;
};

}  // namespace tobrin::test
