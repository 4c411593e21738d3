/*
 * Holds a monotonic and a wall time as two atomics that stand still until a caller changes them.
 * Advancing adds the same amount to both, while the setters replace just one. SetSystemTime logs
 * each request under a mutex before it looks at the configured error.
 */
#include "platform/CManualClock.h"

#include "platform/Clock.h"

namespace platform {

CManualClock::CManualClock()
    : m_monotonic(static_cast<std::uint64_t>(kStartTick) * 1000u), m_utc(kStartUtcMicroseconds)
{
}

std::uint64_t CManualClock::MonotonicMicroseconds() { return m_monotonic.load(); }

std::int64_t CManualClock::UtcMicroseconds() { return m_utc.load(); }

void CManualClock::AdvanceMs(std::uint64_t ms) { AdvanceMicroseconds(ms * 1000u); }

void CManualClock::AdvanceMicroseconds(std::uint64_t us)
{
    // Two separate atomic steps: another thread may briefly see the monotonic time moved and the
    // wall time not yet.
    m_monotonic.fetch_add(us);
    m_utc.fetch_add(static_cast<std::int64_t>(us));
}

// Widened before multiplying, because 0xFFFFFF00 * 1000 does not fit in 32 bits.
void CManualClock::SetTickCount(std::uint32_t tick) { m_monotonic.store(static_cast<std::uint64_t>(tick) * 1000u); }

void CManualClock::SetMonotonicMicroseconds(std::uint64_t us) { m_monotonic.store(us); }

void CManualClock::SetUtcMicroseconds(std::int64_t us) { m_utc.store(us); }

bool CManualClock::SetUtc(const SDateTime& utc)
{
    std::int64_t us = 0;
    if (!MicrosecondsFromUtc(utc, us)) {
        return false;
    }
    m_utc.store(us);
    return true;
}

int CManualClock::SetSystemTime(std::int64_t utcMicroseconds)
{
    {
        std::lock_guard<std::mutex> hold(m_requestsLock);
        m_systemTimeRequests.push_back(utcMicroseconds);
    }
    const int error = m_systemTimeError.load();
    if (error != 0) {
        return error;
    }
    m_utc.store(utcMicroseconds);
    return 0;
}

void CManualClock::FailSystemTime(int error) { m_systemTimeError.store(error); }

std::vector<std::int64_t> CManualClock::SystemTimeRequests() const
{
    std::lock_guard<std::mutex> hold(m_requestsLock);
    return m_systemTimeRequests;
}

}  // namespace platform
