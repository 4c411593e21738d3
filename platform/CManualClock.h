#pragma once
// A clock that moves only when a test moves it.

#include "platform/IClock.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace platform {

struct SDateTime;

// Install it with CScopedClock (platform/Clock.h) for the length of a test:
//   platform::CManualClock clock;
//   platform::CScopedClock use(clock);
//   clock.SetTickCount(0xFFFFFF00u);   // just before the 32-bit wrap
//   clock.AdvanceMs(0x200);            // TickCount() is now 0x100
// Advancing moves the monotonic and the wall time together; SetUtc moves only the wall time (a clock
// set by the user), SetTickCount only the monotonic time. Thread-safe.
//
// SetSystemTime, the code under test setting the computer's clock, is recorded (SystemTimeRequests) and
// moves the wall time as SetUtcMicroseconds does; after FailSystemTime(EPERM) it is still recorded but
// fails with that errno and moves nothing.
//
// Timed waits (CEvent::Wait, WaitAny, CMutex::Lock, SleepMs) do not follow this clock: they always wait
// in real time. Code under test therefore polls (time-out 0) after each AdvanceMs instead of sleeping.
class CManualClock final : public IClock {
public:
    // Starts with tick count kStartTick and wall time kStartUtcMicroseconds.
    static constexpr std::uint32_t kStartTick = 1000000u;
    static constexpr std::int64_t kStartUtcMicroseconds = 1425729600000000;  // 2015-03-07 12:00:00 UTC

    CManualClock();

    std::uint64_t MonotonicMicroseconds() override;
    std::int64_t UtcMicroseconds() override;
    int SetSystemTime(std::int64_t utcMicroseconds) override;

    void AdvanceMs(std::uint64_t ms);
    void AdvanceMicroseconds(std::uint64_t us);
    // Monotonic time such that TickCount() == tick (and the performance counter is tick * 1000 us).
    void SetTickCount(std::uint32_t tick);
    void SetMonotonicMicroseconds(std::uint64_t us);
    void SetUtcMicroseconds(std::int64_t us);
    // Wall time from a UTC breakdown (false for invalid fields; nothing changes then).
    bool SetUtc(const SDateTime& utc);

    // Every later SetSystemTime fails with error and changes nothing (0: they succeed again).
    void FailSystemTime(int error);
    // The times passed to SetSystemTime, oldest first, the failed calls included.
    std::vector<std::int64_t> SystemTimeRequests() const;

private:
    std::atomic<std::uint64_t> m_monotonic;
    std::atomic<std::int64_t> m_utc;
    std::atomic<int> m_systemTimeError{0};
    mutable std::mutex m_requestsLock;
    std::vector<std::int64_t> m_systemTimeRequests;
};

}  // namespace platform
