/*
 * Reads the system clock as UTC microseconds, converts them to local wall time, and derives the
 * default zone offset from that.
 */
#include "core/time/clock.h"

#include <chrono>

namespace tobrin {

int Clock::utcOffsetMinutes() const {
    return now().toQDateTime().offsetFromUtc() / 60;
}

LocalDateTime SystemClock::now() const {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return LocalDateTime::fromUtcMicros(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

}  // namespace tobrin
