#pragma once
// The message queue of one thread: created on first use, posted to from any thread by thread id, read and
// dispatched by its own thread.

#include "platform/SMessage.h"
#include "platform/Wait.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace platform {

class CFdNotifier;

// Every thread has at most one queue. ForCurrentThread creates it on first use (threads started with
// CThread have one before their Start returns); it lives until the thread ends, and messages still in it
// then are dropped. Messages are delivered in the order they were posted (per poster).
//
// Only the owning thread calls the instance operations (Peek, Get, Dispatch, PumpPending, DiscardFor);
// Post and PostQuit work from any thread.
class CMessageQueue {
public:
    ~CMessageQueue();
    CMessageQueue(const CMessageQueue&) = delete;
    CMessageQueue& operator=(const CMessageQueue&) = delete;

    // The calling thread's queue, created on first use. Null only when no descriptor or memory is left.
    static CMessageQueue* ForCurrentThread();

    // Appends a message to the queue of thread threadId. False when that thread has no queue (it never
    // made one, or it ended) or no memory is left; the message is then dropped.
    static bool Post(std::uint32_t threadId, SMessage message);
    // Posts kMessageQuit with arg2 = exitCode.
    static bool PostQuit(std::uint32_t threadId, std::int32_t exitCode = 0);
    // True when thread threadId has a queue.
    static bool Exists(std::uint32_t threadId);

    // Looks at the oldest message without waiting. With remove it is taken out. False: the queue is empty.
    // Fd notifications that became due are queued first (see CFdNotifier).
    bool Peek(SMessage& out, bool remove);
    // Takes the oldest message, waiting up to timeoutMs (kInfinite: no limit) for one. True: out holds a
    // message (check out.IsQuit()); false: time-out.
    bool Get(SMessage& out, std::uint32_t timeoutMs = kInfinite);
    // Hands the message to its handler or call (nothing for a message with neither, or a quit message).
    static void Dispatch(const SMessage& message);
    // Dispatches every waiting message, in order, until the queue is empty or a quit message was taken.
    // Returns false when a quit message ended it (the quit message is consumed), true otherwise.
    bool PumpPending();
    // Removes every waiting message addressed to handler (before the handler goes away).
    void DiscardFor(const IMessageHandler* handler);
    // Number of waiting messages (fd notifications are counted once they were queued).
    std::size_t Size() const;

    std::uint32_t ThreadId() const { return m_threadId; }

    // Descriptors that WaitAny polls for "a message is waiting": the queue's own eventfd (readable while
    // messages wait) and the epoll descriptor of the fd notifiers (-1 until the first one registers).
    int MessageFd() const { return m_eventFd; }
    int NotifierFd() const { return m_epollFd; }
    // Turns ready fd notifications into queued messages; called by Peek, Get and WaitAny.
    void CollectNotifications();

private:
    friend class CFdNotifier;
    struct SRegistration {
        int fd = -1;
        std::uint32_t armed = 0;        // ENotify bits that may still deliver
        std::uint32_t code = kMessageFdNotify;
        IMessageHandler* handler = nullptr;
    };

    explicit CMessageQueue(std::uint32_t threadId);
    bool Init();
    // The queue of thread threadId as a shared reference (null when it has none).
    static std::shared_ptr<CMessageQueue> Find(std::uint32_t threadId);
    bool Push(SMessage&& message);
    void UpdateFdLocked();

    // Fd notifier registry (CFdNotifier only), all under m_lock.
    bool AddNotifier(std::uint64_t id, const SRegistration& registration);
    bool ArmNotifier(std::uint64_t id, std::uint32_t bits);
    void RemoveNotifier(std::uint64_t id);
    bool RegisterWithEpollLocked(std::uint64_t id, SRegistration& registration, bool add);

    const std::uint32_t m_threadId;
    int m_eventFd = -1;
    int m_epollFd = -1;
    mutable std::mutex m_lock;
    std::deque<SMessage> m_messages;
    bool m_fdRaised = false;
    std::map<std::uint64_t, SRegistration> m_notifiers;
};

}  // namespace platform
