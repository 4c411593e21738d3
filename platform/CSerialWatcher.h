#pragma once
// The receive watcher of a serial line: a thread that sets an automatic-reset event each time
// octets arrive on the line, so that a thread waiting on several things at once (the connection
// thread's WaitAny) wakes when there is input.
//
// The watcher waits with epoll, edge-triggered: one wake-up per arrival, never a spin while
// octets stay unread. It is stopped through its own eventfd, not by closing the line, so Stop
// works whatever state the line is in; the owner stops the watcher before it closes the line.

#include "platform/CEvent.h"
#include "platform/CThread.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace platform {

class CSerialWatcher {
public:
    CSerialWatcher() = default;
    // Stops the thread.
    ~CSerialWatcher();
    CSerialWatcher(const CSerialWatcher&) = delete;
    CSerialWatcher& operator=(const CSerialWatcher&) = delete;

    // Starts watching fd (octets already waiting count as one arrival). Each arrival sets
    // arrivalEvent, which must outlive the watcher's run. False when the watcher runs already
    // or the thread or its descriptors could not be made (errno tells why).
    bool Start(int fd, CEvent& arrivalEvent);
    // Ends the thread and waits for it; does nothing when it does not run. Start and Stop are
    // called by the owner's thread (never by the watcher's own); the readings below by any thread.
    void Stop();

    bool IsRunning() const { return m_running.load(std::memory_order_acquire); }
    // The descriptor being watched, -1 when not running.
    int WatchedFd() const { return m_watchedFd.load(std::memory_order_acquire); }
    // Kernel id of the watcher thread; 0 when not running.
    std::uint32_t ThreadId() const { return m_threadId.load(std::memory_order_acquire); }
    // Arrivals signalled since Start (for diagnostics and tests).
    std::uint64_t Arrivals() const { return m_arrivals.load(std::memory_order_relaxed); }

private:
    std::uint32_t Run(CEvent& arrivalEvent);
    void CloseDescriptors();

    int m_epollFd = -1;
    int m_stopFd = -1;
    std::atomic<int> m_watchedFd{-1};
    std::atomic<bool> m_running{false};
    std::atomic<std::uint64_t> m_arrivals{0};
    std::atomic<std::uint32_t> m_threadId{0};
    std::unique_ptr<CThread> m_thread; // a CThread runs once: a new one for each Start
};

}  // namespace platform
