#pragma once
// One-shot readiness notifications of a file descriptor (a socket, usually), delivered as messages to the
// message queue of the thread that registered it.
//
// This is the mechanism behind the socket wrappers' notification messages. Each interest bit, once it has
// delivered one message, stays quiet until the caller re-enables it, which a socket wrapper does right
// after the call that consumes the condition:
//   - Read:    re-enabled by the next recv (Rearm(kRead) after recv, whatever recv returned);
//   - Accept:  re-enabled by the next accept (Rearm(kAccept));
//   - Write:   re-enabled when a send would block (Rearm(kWrite) after EAGAIN);
//   - Connect: delivered once when a non-blocking connect completes (well or not);
//   - Close:   delivered once when the peer closed or the connection broke.
// So a peer that keeps sending while the owner does not read produces one message, not a stream of them:
// level-triggered readiness would make the connection thread spin. Re-arming while the condition still
// holds (octets left after a partial recv) delivers a new message at once.
//
// Delivery: readiness is collected by the owning thread itself whenever it peeks, gets or waits with
// wakeOnMessage (CMessageQueue::Peek/Get/PumpPending, WaitAny): the fd is watched by the queue's epoll
// descriptor (EPOLLONESHOT), which WaitAny polls, so a waiting connection thread wakes at once. Each due
// bit becomes one message { code, arg1 = fd, arg2 = bit, plus kFailedFlag, handler }, in the order Connect,
// Accept, Read, Write, Close. kFailedFlag is set when the fd reported an error or a hang-up; the notifier
// never reads SO_ERROR itself (reading it clears it), the owner does that when it handles the message.
// On an error or hang-up every armed bit of Read, Write, Accept, Connect and Close becomes due, so the
// owner's next call sees the failure instead of waiting for a bit that would never come.
// One notifier per fd and thread (epoll refuses the same fd twice).
//
// Use (socket wrapper on the connection thread):
//   m_notifier.Select(fd, CFdNotifier::kRead | CFdNotifier::kClose);     // after connect/accept
//   ... recv(fd, ...); m_notifier.Rearm(CFdNotifier::kRead);             // every recv
//   m_notifier.Cancel();                                                 // before close(fd)
// The notifier belongs to the thread that called Select; Rearm and Cancel may be called from any thread.
// Destroying it cancels. Messages already queued stay queued; they carry the fd only, so a stale one just
// wakes the thread (a handler given to Select must outlive them or call CMessageQueue::DiscardFor).

#include "platform/CMessageQueue.h"
#include "platform/SMessage.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace platform {

class IMessageHandler;

class CFdNotifier {
public:
    // Interest bits.
    static constexpr std::uint32_t kRead = 0x01;
    static constexpr std::uint32_t kWrite = 0x02;
    static constexpr std::uint32_t kAccept = 0x08;
    static constexpr std::uint32_t kConnect = 0x10;
    static constexpr std::uint32_t kClose = 0x20;
    static constexpr std::uint32_t kAll = kRead | kWrite | kAccept | kConnect | kClose;

    // In arg2 of a notification: the fd reported an error or a hang-up.
    static constexpr std::uint32_t kFailedFlag = 0x10000;

    // Helpers for a notification message.
    static std::uint32_t EventOf(const SMessage& message) { return static_cast<std::uint32_t>(message.arg2) & kAll; }
    static bool IsFailed(const SMessage& message) { return (static_cast<std::uint32_t>(message.arg2) & kFailedFlag) != 0; }
    static int FdOf(const SMessage& message) { return static_cast<int>(message.arg1); }

    CFdNotifier();
    ~CFdNotifier();
    CFdNotifier(const CFdNotifier&) = delete;
    CFdNotifier& operator=(const CFdNotifier&) = delete;

    // Watches fd for the interest bits on the calling thread's queue (created on first use), every bit
    // armed. A previous registration of this notifier is replaced (like a new select call). False: bad fd,
    // no interest, or epoll refused (errno tells why); nothing is registered then.
    bool Select(int fd, std::uint32_t interest, std::uint32_t messageCode = kMessageFdNotify,
                IMessageHandler* handler = nullptr);
    // Re-enables the bits (only those of the registered interest). False when not registered.
    bool Rearm(std::uint32_t bits);
    // Stops watching; harmless when not registered. Call it before closing the fd.
    void Cancel();

    bool IsRegistered() const;
    int Fd() const;
    std::uint32_t Interest() const;
    // The thread whose queue receives the messages; 0 when not registered.
    std::uint32_t ThreadId() const;

private:
    mutable std::mutex m_lock;
    std::weak_ptr<CMessageQueue> m_queue;
    std::uint64_t m_id = 0;
    int m_fd = -1;
    std::uint32_t m_interest = 0;
    std::uint32_t m_threadId = 0;
};

}  // namespace platform
