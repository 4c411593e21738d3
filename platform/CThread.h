#pragma once
// An operating-system thread with a "started" handshake, optional suspended start, and a join with a
// time-out.

#include "platform/CEvent.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

// Start returns only after the new thread runs: its id is known and its message queue exists (so
// CMessageQueue::Post to Id() succeeds at once). The body runs with no lock of this class held; an
// exception that escapes the body is caught at the thread's entry (never crosses it) and gives the
// exit code kExitCodeException.
//
// Destroying a CThread whose thread still runs does not wait and does not kill it: the thread finishes
// on its own (its shared state lives until then). Join first when the owner must know it ended.
class CThread {
public:
    using Body = std::function<std::uint32_t()>;

    static constexpr std::uint32_t kExitCodeException = 0xE0000001u;
    static constexpr std::uint32_t kExitCodeStillActive = 259;  // ExitCode() while running

    CThread();
    ~CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // Creates the thread and waits for its started handshake. With suspended the body does not run until
    // Resume (the thread exists and has its id). name (may be null) names the thread. False when a thread
    // was started already by this object or the system refused a new thread (errno tells why).
    bool Start(Body body, const char* name = nullptr, bool suspended = false);
    // Lets a suspended thread run its body; does nothing otherwise.
    void Resume();

    // Waits up to timeoutMs for the body to return. True: it ended (or never started); false: time-out, or
    // called on the thread itself.
    bool Join(std::uint32_t timeoutMs = kInfinite);

    // Started and its body has not returned yet.
    bool IsRunning() const;
    // Kernel thread id; 0 before Start.
    std::uint32_t Id() const;
    // True when called on this thread.
    bool IsCurrentThread() const;
    // The body's result, kExitCodeStillActive while it runs, 0 before Start.
    std::uint32_t ExitCode() const;

    // A manual-reset event that becomes signalled when the body has returned (for WaitAny over several
    // threads). Null before Start.
    CEvent* EndedEvent() const;

private:
    struct SState;
    std::shared_ptr<SState> m_state;
};

}  // namespace platform
