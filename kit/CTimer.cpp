#include "kit/CTimer.h"

#include "platform/Clock.h"

#include <atomic>
#include <cstdint>

namespace {

// Milliseconds per count of the performance counter, computed once on first use (every thread computes
// the same value, so a race only writes it twice). 0 when the frequency is not positive: every elapsed
// time is then 0.
double CounterFactor()
{
    static std::atomic<double> factor{-1.0};
    double value = factor.load(std::memory_order_relaxed);
    if (value < 0.0) {
        const auto frequency = static_cast<double>(platform::PerformanceFrequency());
        value = frequency > 0.0 ? 1000.0 / frequency : 0.0;
        factor.store(value, std::memory_order_relaxed);
    }
    return value;
}

} // namespace

CTimer::CTimer(const TIOApi<CIOGlobals>& owner, const char* name)
    : CSafeHVALUE(owner), m_startCount(platform::PerformanceCounter()), m_name(name)
{
}

void CTimer::Start(std::uint32_t milliseconds)
{
    if (m_name) {
        Log(ELogCategory::Driver, "(%p) Timer %s: started (expires after %umsec)!", static_cast<const void*>(this),
            m_name, milliseconds);
    }
    m_duration = milliseconds;
    m_running = true;
    m_startCount = platform::PerformanceCounter();
}

void CTimer::Stop()
{
    if (!m_running) return;
    m_running = false;
    if (m_name) Log(ELogCategory::Driver, "(%p) Timer %s: stopped!", static_cast<const void*>(this), m_name);
}

double CTimer::Elapsed() const
{
    const std::uint64_t now = platform::PerformanceCounter();
    return static_cast<double>(now - m_startCount) * CounterFactor();
}

bool CTimer::IsExpired() const
{
    if (!m_running) return false;
    const double elapsed = Elapsed();
    // Whole milliseconds in 64 bits: a timer that ran past 2^32 ms stays expired.
    const auto whole = elapsed >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(elapsed);
    if (whole < m_duration) return false;
    if (m_name) {
        Log(ELogCategory::Driver, "(%p) Timer %s: expired (%llu >= %u)!", static_cast<const void*>(this), m_name,
            static_cast<unsigned long long>(whole), m_duration);
    }
    return true;
}
