#pragma once

#include <mutex>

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

private:
    mutable std::mutex mutex_;
    LocalDateTime now_;
};

}  // namespace tobrin::test
