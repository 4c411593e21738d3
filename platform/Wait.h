#pragma once
// Waiting for several things at once: events, file descriptors and the calling thread's message queue.
//
// Every time-out here is a real duration on the monotonic clock (CLOCK_MONOTONIC), never the wall clock
// and never the injectable clock of platform/Clock.h: a test that installs a CManualClock still waits in
// real time, so protocol tests poll with a time-out of 0 and advance the manual clock instead of sleeping.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

namespace platform {

class CEvent;

// A time-out that never expires.
constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

enum class EWaitStatus {
    Event,    // events[index] was signalled (and consumed, when it resets automatically)
    Fd,       // fds[index] is ready; revents of every fd are filled in
    Message,  // the calling thread's message queue holds a message (see CMessageQueue)
    Timeout,  // nothing happened within the time-out
    Failed,   // bad arguments (null event, invalid event) or poll failed; errno tells why
};

// One file descriptor to wait for, as for poll(): events is POLLIN, POLLOUT, ...; revents is written.
struct SWaitFd {
    int fd = -1;
    short events = 0;
    short revents = 0;
};

struct SWaitResult {
    EWaitStatus status = EWaitStatus::Failed;
    std::size_t index = 0;  // for Event and Fd

    bool IsEvent(std::size_t i) const { return status == EWaitStatus::Event && index == i; }
};

// Waits until one of the events is signalled, one of the fds is ready, or (wakeOnMessage) the calling
// thread's message queue holds a message (created on first use), for at most timeoutMs (kInfinite: no
// limit; 0: just look).
// - Priority when several are ready at once: events in order, then fds in order, then messages, so the
//   lowest index wins as with the usual multi-object waits.
// - An automatic-reset event that ends the wait is consumed (reset) by it; other signalled events are left.
// - A wake-up is never lost: an event set (or a message posted) before the call, or at any moment during
//   it, ends the wait. A pulse (CEvent::Pulse) ends it only while the thread waits.
// - The message condition is "input available": any message that waits in the queue ends the wait, even
//   one that was already there before the call. Readiness of fds registered with CFdNotifier on this
//   thread is turned into queued messages while waiting, so those also end the wait.
// - A negative fd is ignored (like poll), so callers can keep a fixed array with unused slots.
SWaitResult WaitAny(std::span<CEvent* const> events, std::span<SWaitFd> fds, std::uint32_t timeoutMs,
                    bool wakeOnMessage);

// Shorthand without fds.
SWaitResult WaitAny(std::span<CEvent* const> events, std::uint32_t timeoutMs, bool wakeOnMessage = false);
// With a braced list: WaitAny({&m_wake, &m_posted}, 1000, true).
SWaitResult WaitAny(std::initializer_list<CEvent*> events, std::uint32_t timeoutMs, bool wakeOnMessage = false);
SWaitResult WaitAny(std::initializer_list<CEvent*> events, std::span<SWaitFd> fds, std::uint32_t timeoutMs,
                    bool wakeOnMessage);

// Waits for the calling thread's message queue only (true: a message waits; false: time-out).
bool WaitForMessage(std::uint32_t timeoutMs);

}  // namespace platform
