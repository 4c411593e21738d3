#include "platform/CSystemClock.h"

#include <cerrno>
#include <new>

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

int CSystemClock::SetSystemTime(std::int64_t utcMicroseconds)
{
    if (utcMicroseconds < 0) {
        return EINVAL;
    }
    timespec when{};
    when.tv_sec = static_cast<time_t>(utcMicroseconds / 1000000);
    when.tv_nsec = static_cast<long>(utcMicroseconds % 1000000) * 1000;
    if (::clock_settime(CLOCK_REALTIME, &when) != 0) {
        return errno != 0 ? errno : EPERM;
    }
    return 0;
}

CSystemClock& CSystemClock::Instance()
{
    // Built in static storage and never destroyed: threads may still read the clock while the
    // process (or the library holding this copy) exits. Static storage is not a heap leak.
    alignas(CSystemClock) static unsigned char storage[sizeof(CSystemClock)];
    static CSystemClock* clock = new (storage) CSystemClock;
    return *clock;
}

}  // namespace platform
