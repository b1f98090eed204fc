#pragma once

#include <chrono>

namespace tobrin {

// A clock that only moves forward, for gaps and intervals (never for stored times): a change of the
// system time does not shorten or stretch them. The registry owns one; tests give their own.
class MonotonicClock {
  public:
    virtual ~MonotonicClock() = default;
    // Time since an arbitrary fixed point; only differences mean anything.
    virtual std::chrono::microseconds elapsed() const = 0;
};

// The machine's steady clock.
class SteadyMonotonicClock final : public MonotonicClock {
  public:
    std::chrono::microseconds elapsed() const override {
        return std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
    }
};

}  // namespace tobrin
