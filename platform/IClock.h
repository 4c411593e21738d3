#pragma once
// The one seam through which the code reads time. platform/Clock.h holds the process-wide current clock
// and the derived readings (tick count, performance counter, broken-down wall time).

#include <cerrno>
#include <cstdint>

namespace platform {

class IClock {
public:
    virtual ~IClock() = default;

    // Monotonic time in microseconds from an arbitrary origin; never goes back.
    virtual std::uint64_t MonotonicMicroseconds() = 0;
    // Wall time in microseconds since 1970-01-01 00:00:00 UTC (may jump when the system clock is set).
    virtual std::int64_t UtcMicroseconds() = 0;

    // Sets the wall time (microseconds since 1970-01-01 00:00:00 UTC): 0 when it was set, else an errno
    // and the wall time is unchanged. A clock that cannot be set refuses with EPERM; the real clock needs
    // the privilege to set the computer's time (CAP_SYS_TIME). The monotonic time never moves.
    virtual int SetSystemTime(std::int64_t utcMicroseconds)
    {
        static_cast<void>(utcMicroseconds);
        return EPERM;
    }
};

}  // namespace platform
