#pragma once

#include <atomic>
#include <chrono>

#include "core/time/monotonic_clock.h"

namespace tobrin::test {

// A monotonic clock that moves only when the test advances it. Thread-safe.
class ManualMonotonicClock final : public MonotonicClock {
  public:
    std::chrono::microseconds elapsed() const override { return std::chrono::microseconds(micros_.load()); }
    void advance(std::chrono::microseconds step) { micros_ += step.count(); }

  private:
    std::atomic<std::int64_t> micros_{1'000'000'000};
};

}  // namespace tobrin::test
