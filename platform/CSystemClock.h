#pragma once
// The real clock: CLOCK_MONOTONIC and CLOCK_REALTIME.

#include "platform/IClock.h"

namespace platform {

class CSystemClock final : public IClock {
public:
    std::uint64_t MonotonicMicroseconds() override;
    std::int64_t UtcMicroseconds() override;
    // clock_settime(CLOCK_REALTIME): sets the computer's clock, for every process. Needs CAP_SYS_TIME;
    // without it the result is EPERM. A time before 1970 gives EINVAL.
    int SetSystemTime(std::int64_t utcMicroseconds) override;

    // The one process-wide instance (what CurrentClock gives when no other clock is installed).
    static CSystemClock& Instance();
};

}  // namespace platform
