#pragma once

#include "core/time/local_date_time.h"

namespace tobrin {

// The source of "now". The registry owns one; tests give their own.
class Clock {
public:
    virtual ~Clock() = default;
    virtual LocalDateTime now() const = 0;
    // Minutes east of UTC of the zone now() is told in: the machine's, unless the clock tells another.
    virtual int utcOffsetMinutes() const;
};

// The machine's local time.
class SystemClock final : public Clock {
public:
    LocalDateTime now() const override;
};

}  // namespace tobrin
