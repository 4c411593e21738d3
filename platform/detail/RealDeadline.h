#pragma once
// A deadline on the real monotonic clock, for the timed waits of the platform (which never follow the
// injectable clock).

#include "platform/Wait.h"

#include <time.h>

#include <cstdint>

namespace platform::detail {

inline std::uint64_t RealMonotonicNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
}

class CRealDeadline {
public:
    explicit CRealDeadline(std::uint32_t timeoutMs)
        : m_infinite(timeoutMs == kInfinite),
          m_end(m_infinite ? 0 : RealMonotonicNs() + static_cast<std::uint64_t>(timeoutMs) * 1000000u)
    {
    }

    bool IsInfinite() const { return m_infinite; }
    bool Expired() const { return !m_infinite && RealMonotonicNs() >= m_end; }

    // The time left for ppoll: null for no limit, else out (zero once expired).
    const timespec* Left(timespec& out) const
    {
        if (m_infinite) {
            return nullptr;
        }
        const std::uint64_t now = RealMonotonicNs();
        const std::uint64_t left = now >= m_end ? 0 : m_end - now;
        out.tv_sec = static_cast<time_t>(left / 1000000000u);
        out.tv_nsec = static_cast<long>(left % 1000000000u);
        return &out;
    }

private:
    bool m_infinite;
    std::uint64_t m_end;
};

}  // namespace platform::detail
