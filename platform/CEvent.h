#pragma once
// An event that threads wait for: automatic or manual reset, with set, reset, pulse and timed waits.

#include "platform/Wait.h"

#include <cstdint>
#include <mutex>
#include <span>

namespace platform {

// The state lives under a mutex; an eventfd mirrors it (readable exactly while the event is signalled
// or a pulse is being delivered), so WaitAny can combine events with sockets and message queues in one
// poll. No wake-up is ever lost: Set before, during or after a waiter started waiting is always seen.
//
// Semantics:
// - Automatic reset: Set releases exactly one waiter (the one whose wait consumes it); with no waiter the
//   event stays signalled until a wait consumes it. Setting a signalled event again changes nothing
//   (events do not count).
// - Manual reset: Set releases every waiter and stays signalled until Reset.
// - Pulse releases threads that wait at that very moment (manual: all of them; automatic: one) and then
//   leaves the event unsignalled; with nobody waiting a pulse is lost.
//
// The object is thread-safe; destroying it while another thread waits for it is a programming error.
class CEvent {
public:
    enum class EReset { Automatic, Manual };

    explicit CEvent(EReset reset = EReset::Automatic, bool initiallySet = false);
    ~CEvent();
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    // False when the eventfd could not be created (no descriptors left); such an event still keeps its
    // state, but waits on it fail at once (Wait returns false, WaitAny Failed).
    bool IsValid() const { return m_fd >= 0; }
    bool IsManualReset() const { return m_reset == EReset::Manual; }

    void Set();
    void Reset();
    void Pulse();

    // Waits up to timeoutMs (kInfinite: no limit). True: signalled (an automatic event is consumed);
    // false: time-out or invalid event.
    bool Wait(std::uint32_t timeoutMs);

    // True while signalled; does not consume.
    bool IsSet() const;
    // Threads waiting for it right now (Wait or WaitAny); a snapshot for diagnostics and tests.
    std::uint32_t WaiterCount() const;

    // The readiness descriptor (for WaitAny). Never read or write it.
    int Fd() const { return m_fd; }

private:
    friend SWaitResult WaitAny(std::span<CEvent* const>, std::span<SWaitFd>, std::uint32_t, bool);

    // Waiter bookkeeping used by Wait and WaitAny. Register before polling, then TryAcquire after each
    // wake-up, Unregister at the end (acquired tells whether this waiter consumed the event).
    std::uint64_t RegisterWaiter();
    bool TryAcquire(std::uint64_t ticket);
    void UnregisterWaiter(std::uint64_t ticket, bool acquired);

    void RaiseFd();  // under m_lock
    void DrainFd();  // under m_lock
    void UpdateFd(); // under m_lock: fd readable exactly while signalled or a pulse is pending

    const EReset m_reset;
    int m_fd = -1;
    mutable std::mutex m_lock;
    bool m_signalled = false;
    bool m_fdRaised = false;
    std::uint32_t m_waiters = 0;
    std::uint64_t m_generation = 0;      // increments with each pulse; a waiter's ticket is the generation
    std::uint32_t m_pulseOld = 0;        // waiters of older generations (present at the last pulse) still waiting
    std::uint32_t m_pulseRemaining = 0;  // how many of them may still take the pulse
};

}  // namespace platform
