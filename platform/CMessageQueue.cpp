/*
 * Gives a thread a message queue that other threads can post to, and wakes its owner through file
 * descriptors. ForCurrentThread creates the queue and enters it in a process-wide registry; Post
 * finds it there by thread id and appends under the queue's own lock. An eventfd signals waiting
 * messages, and an epoll descriptor, created with the first notifier, signals watched fds. Peek
 * first turns that readiness into messages in the same list, so Get and PumpPending, which are
 * built on it, deliver both kinds.
 */
#include "platform/CMessageQueue.h"

#include "platform/CFdNotifier.h"
#include "platform/IMessageHandler.h"
#include "platform/ThisThread.h"
#include "platform/detail/RealDeadline.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace platform {

namespace {

// Every queue by thread id. The registry is never destroyed, so a thread that posts while the process
// exits finds a valid (if empty) map.
struct SRegistry {
    // Guards the map only. Find releases it before a queue's m_lock is taken, so the two locks are
    // not nested.
    std::mutex lock;
    std::map<std::uint32_t, std::shared_ptr<CMessageQueue>> queues;
};

SRegistry& Registry()
{
    static SRegistry* registry = [] {
        auto* created = new SRegistry;
#if defined(__SANITIZE_ADDRESS__)
        // Kept for the life of the process on purpose. Once a host unloads the driver library, the
        // pointer to it is unmapped and the leak checker would take it for a leak.
        __lsan_ignore_object(created);
#endif
        return created;
    }();
    return *registry;
}

// Owns the calling thread's queue; removes it from the registry when the thread ends.
struct SQueueHolder {
    std::shared_ptr<CMessageQueue> queue;

    ~SQueueHolder()
    {
        if (!queue) {
            return;
        }
        SRegistry& registry = Registry();
        std::shared_ptr<CMessageQueue> last;
        {
            std::lock_guard<std::mutex> guard(registry.lock);
            auto it = registry.queues.find(queue->ThreadId());
            // The entry may already belong to a newer thread that was given the same id; only this
            // thread's own queue may be removed.
            if (it != registry.queues.end() && it->second == queue) {
                last = std::move(it->second);
                registry.queues.erase(it);
            }
        }
        // Destroyed outside the registry lock (its messages may own captured objects).
        last.reset();
        // A Post that found the queue earlier holds its own reference, so the object can live on a
        // little after its thread.
        queue.reset();
    }
};

thread_local SQueueHolder t_holder;

std::uint32_t EpollInterest(std::uint32_t armed)
{
    // With EPOLLONESHOT the kernel disables the fd after one report until it is modified again.
    // Armed bits Read and Close (0x21), for example, become EPOLLIN, EPOLLRDHUP and EPOLLONESHOT.
    std::uint32_t events = EPOLLONESHOT;
    if ((armed & (CFdNotifier::kRead | CFdNotifier::kAccept)) != 0) {
        events |= EPOLLIN;
    }
    if ((armed & (CFdNotifier::kWrite | CFdNotifier::kConnect)) != 0) {
        events |= EPOLLOUT;
    }
    if ((armed & CFdNotifier::kClose) != 0) {
        events |= EPOLLRDHUP;
    }
    return events;
}

// The bits that become due for readiness revents, given the armed bits.
std::uint32_t DueBits(std::uint32_t armed, std::uint32_t revents)
{
    // Epoll reports these two without being asked. With Read and Close armed, EPOLLIN alone makes
    // only Read due (0x01), while EPOLLHUP makes both due (0x21).
    const bool failed = (revents & (EPOLLERR | EPOLLHUP)) != 0;
    std::uint32_t due = 0;
    if ((revents & EPOLLIN) != 0 || failed) {
        due |= armed & (CFdNotifier::kRead | CFdNotifier::kAccept);
    }
    if ((revents & EPOLLOUT) != 0 || failed) {
        due |= armed & (CFdNotifier::kWrite | CFdNotifier::kConnect);
    }
    if ((revents & EPOLLRDHUP) != 0 || failed) {
        due |= armed & CFdNotifier::kClose;
    }
    return due;
}

}  // namespace

CMessageQueue::CMessageQueue(std::uint32_t threadId) : m_threadId(threadId) {}

CMessageQueue::~CMessageQueue()
{
    if (m_eventFd >= 0) {
        ::close(m_eventFd);
    }
    if (m_epollFd >= 0) {
        ::close(m_epollFd);
    }
}

bool CMessageQueue::Init()
{
    // Non-blocking, so the read in UpdateFdLocked cannot hang while it holds the lock.
    m_eventFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return m_eventFd >= 0;
}

// The pointer is owned by the thread's holder and is valid until that thread ends. After a null
// return nothing has been stored, so the next call tries again.
CMessageQueue* CMessageQueue::ForCurrentThread()
{
    if (t_holder.queue) {
        return t_holder.queue.get();
    }
    const std::uint32_t self = CurrentThreadId();
    std::shared_ptr<CMessageQueue> queue(new (std::nothrow) CMessageQueue(self));
    if (!queue || !queue->Init()) {
        return nullptr;
    }
    {
        SRegistry& registry = Registry();
        std::lock_guard<std::mutex> guard(registry.lock);
        // A stale entry of an ended thread whose id the kernel gave to this one is replaced.
        registry.queues[self] = queue;
    }
    t_holder.queue = std::move(queue);
    return t_holder.queue.get();
}

std::shared_ptr<CMessageQueue> CMessageQueue::Find(std::uint32_t threadId)
{
    SRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.lock);
    auto it = registry.queues.find(threadId);
    return it == registry.queues.end() ? nullptr : it->second;
}

bool CMessageQueue::Exists(std::uint32_t threadId) { return Find(threadId) != nullptr; }

// False when the target thread has no queue, which means it must have called ForCurrentThread
// first, or when memory runs out.
bool CMessageQueue::Post(std::uint32_t threadId, SMessage message)
{
    std::shared_ptr<CMessageQueue> queue = Find(threadId);
    return queue && queue->Push(std::move(message));
}

bool CMessageQueue::PostQuit(std::uint32_t threadId, std::int32_t exitCode)
{
    SMessage quit;
    quit.code = kMessageQuit;
    quit.arg2 = exitCode;
    return Post(threadId, std::move(quit));
}

bool CMessageQueue::Push(SMessage&& message)
{
    std::lock_guard<std::mutex> guard(m_lock);
    try {
        m_messages.push_back(std::move(message));
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Done under the same lock as the list change, so that the eventfd and the list cannot drift
    // apart.
    UpdateFdLocked();
    return true;
}

// Call with m_lock held. It touches the eventfd only when the list turns non-empty or empty: a
// hundred posts in a row cost one write, and one read resets the counter. If the write fails,
// m_fdRaised stays false and the next call tries again.
void CMessageQueue::UpdateFdLocked()
{
    if (!m_messages.empty() && !m_fdRaised) {
        const std::uint64_t one = 1;
        if (::write(m_eventFd, &one, sizeof(one)) == static_cast<ssize_t>(sizeof(one))) {
            m_fdRaised = true;
        }
    } else if (m_messages.empty() && m_fdRaised) {
        std::uint64_t value = 0;
        while (::read(m_eventFd, &value, sizeof(value)) < 0 && errno == EINTR) {
        }
        m_fdRaised = false;
    }
}

bool CMessageQueue::Peek(SMessage& out, bool remove)
{
    // Must come before the guard: it takes m_lock itself, and locking a std::mutex twice in one
    // thread would deadlock.
    CollectNotifications();
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_messages.empty()) {
        return false;
    }
    if (remove) {
        out = std::move(m_messages.front());
        m_messages.pop_front();
        UpdateFdLocked();
    } else {
        // The message is copied and stays queued, so the eventfd remains raised and a later wait
        // returns at once.
        out = m_messages.front();
    }
    return true;
}

bool CMessageQueue::Get(SMessage& out, std::uint32_t timeoutMs)
{
    // Fixed once for the whole call, so early wake-ups do not lengthen the wait. The list is
    // checked before the time, so a time-out of 0 still fetches a waiting message.
    const detail::CRealDeadline deadline(timeoutMs);
    for (;;) {
        if (Peek(out, true)) {
            return true;
        }
        timespec left{};
        const timespec* limit = deadline.Left(left);
        if (limit != nullptr && limit->tv_sec == 0 && limit->tv_nsec == 0) {
            return false;
        }
        // Before the first notifier m_epollFd is -1, and ppoll ignores negative descriptors.
        pollfd entries[2] = {{m_eventFd, POLLIN, 0}, {m_epollFd, POLLIN, 0}};
        if (::ppoll(entries, 2, limit, nullptr) < 0 && errno != EINTR) {
            return false;
        }
    }
}

// A handler takes precedence over a call; a message with neither has no effect.
void CMessageQueue::Dispatch(const SMessage& message)
{
    if (message.IsQuit()) {
        return;
    }
    if (message.handler != nullptr) {
        message.handler->OnMessage(message);
    } else if (message.call) {
        message.call();
    }
}

// Handlers run without m_lock, so they may post to this queue, and what they post is handled in
// the same call. A quit message is removed and ends the loop; messages behind it stay queued.
bool CMessageQueue::PumpPending()
{
    SMessage message;
    while (Peek(message, true)) {
        if (message.IsQuit()) {
            return false;
        }
        Dispatch(message);
    }
    return true;
}

void CMessageQueue::DiscardFor(const IMessageHandler* handler)
{
    // Declared outside the locked block so that the messages are destroyed after the unlock:
    // objects they captured may call back into this queue.
    std::deque<SMessage> discarded;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto it = m_messages.begin(); it != m_messages.end();) {
            // A null handler matches the messages that have no handler, including those that carry
            // a call.
            if (it->handler == handler) {
                discarded.push_back(std::move(*it));
                it = m_messages.erase(it);
            } else {
                ++it;
            }
        }
        UpdateFdLocked();
    }
}

std::size_t CMessageQueue::Size() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_messages.size();
}

void CMessageQueue::CollectNotifications()
{
    if (m_epollFd < 0) {
        return;
    }
    constexpr int kBatch = 16;
    epoll_event ready[kBatch];
    for (;;) {
        // Time-out 0 only collects what is ready now; waiting is left to Get. With 20 fds ready,
        // the first round takes 16 and the second the remaining 4.
        const int count = ::epoll_wait(m_epollFd, ready, kBatch, 0);
        if (count <= 0) {
            return;
        }
        std::lock_guard<std::mutex> guard(m_lock);
        for (int i = 0; i < count; ++i) {
            // Looked up by id because epoll_wait ran without the lock, and RemoveNotifier may have
            // erased the entry since.
            auto it = m_notifiers.find(ready[i].data.u64);
            if (it == m_notifiers.end()) {
                continue;  // cancelled meanwhile
            }
            SRegistration& registration = it->second;
            const std::uint32_t revents = ready[i].events;
            const std::uint32_t due = DueBits(registration.armed, revents);
            const bool failed = (revents & (EPOLLERR | EPOLLHUP)) != 0;
            // Cleared before delivery, so each bit gives one message until ArmNotifier sets it
            // again.
            registration.armed &= ~due;
            constexpr std::uint32_t kOrder[] = {CFdNotifier::kConnect, CFdNotifier::kAccept, CFdNotifier::kRead,
                                                CFdNotifier::kWrite, CFdNotifier::kClose};
            for (std::uint32_t bit : kOrder) {
                if ((due & bit) == 0) {
                    continue;
                }
                SMessage message;
                message.code = registration.code;
                message.arg1 = static_cast<std::uint64_t>(registration.fd);
                message.arg2 = static_cast<std::int64_t>(bit | (failed ? CFdNotifier::kFailedFlag : 0u));
                message.handler = registration.handler;
                try {
                    m_messages.push_back(std::move(message));
                } catch (const std::bad_alloc&) {
                    registration.armed |= bit;  // try again at the next collection
                }
            }
            // The one-shot registration is disabled now; enable what is still armed.
            if (registration.armed != 0) {
                RegisterWithEpollLocked(it->first, registration, false);
            }
        }
        UpdateFdLocked();
        if (count < kBatch) {
            return;
        }
    }
}

// Call with m_lock held. Modifying an entry enables it again and makes the kernel check readiness
// at once, so a condition that still holds is reported anew.
bool CMessageQueue::RegisterWithEpollLocked(std::uint64_t id, SRegistration& registration, bool add)
{
    epoll_event interest{};
    interest.events = EpollInterest(registration.armed);
    interest.data.u64 = id;
    return ::epoll_ctl(m_epollFd, add ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, registration.fd, &interest) == 0;
}

bool CMessageQueue::AddNotifier(std::uint64_t id, const SRegistration& registration)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_epollFd < 0) {
        m_epollFd = ::epoll_create1(EPOLL_CLOEXEC);
        if (m_epollFd < 0) {
            return false;
        }
    }
    try {
        // The map keeps its own copy. If epoll then refuses the fd, the entry is taken out again,
        // so a failed call leaves no registration behind.
        auto [it, inserted] = m_notifiers.emplace(id, registration);
        if (!inserted) {
            errno = EEXIST;
            return false;
        }
        if (!RegisterWithEpollLocked(id, it->second, true)) {
            // Saved because erasing the entry may change errno, which the caller reads.
            const int error = errno;
            m_notifiers.erase(it);
            errno = error;
            return false;
        }
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return false;
    }
    return true;
}

// Works from another thread too: if the fd is already ready, the epoll descriptor turns readable
// and wakes an owner waiting in Get. The bits are added as given, without a check against the
// interest.
bool CMessageQueue::ArmNotifier(std::uint64_t id, std::uint32_t bits)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_notifiers.find(id);
    if (it == m_notifiers.end()) {
        return false;
    }
    it->second.armed |= bits;
    return RegisterWithEpollLocked(id, it->second, false);
}

void CMessageQueue::RemoveNotifier(std::uint64_t id)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_notifiers.find(id);
    if (it == m_notifiers.end()) {
        return;
    }
    // The fd may be closed already (close removes it from the epoll set); ENOENT/EBADF are fine.
    ::epoll_ctl(m_epollFd, EPOLL_CTL_DEL, it->second.fd, nullptr);
    // From here on, an event that epoll_wait has already returned for this id finds no entry and
    // is skipped. Messages already in the list are left there.
    m_notifiers.erase(it);
}

}  // namespace platform
