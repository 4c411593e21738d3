#include "platform/CSystemClock.h"

#include <time.h>

namespace platform {

std::uint64_t CSystemClock::MonotonicMicroseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

std::int64_t CSystemClock::UtcMicroseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

CSystemClock& CSystemClock::Instance()
{
    static CSystemClock* clock = new CSystemClock;  // never destroyed: threads may read it during exit
    return *clock;
}

}  // namespace platform
