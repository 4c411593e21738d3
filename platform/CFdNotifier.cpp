/*
 * Ties a descriptor to the message queue of the thread that calls Select. The queue does the
 * watching under a process-wide unique id; this object remembers the id and a weak reference, so
 * it does not keep the queue alive. Rearm and Cancel copy both under m_lock and call the queue
 * after releasing it.
 */
#include "platform/CFdNotifier.h"

#include "platform/ThisThread.h"

#include <atomic>
#include <cerrno>

namespace platform {

namespace {
// Starts at 1 because an m_id of 0 means that nothing is registered.
std::atomic<std::uint64_t> g_nextNotifierId{1};
}

CFdNotifier::CFdNotifier() = default;

CFdNotifier::~CFdNotifier() { Cancel(); }

bool CFdNotifier::Select(int fd, std::uint32_t interest, std::uint32_t messageCode, IMessageHandler* handler)
{
    // The old registration goes first, so a Select that fails leaves the notifier unregistered.
    Cancel();
    interest &= kAll;
    if (fd < 0 || interest == 0) {
        errno = EINVAL;
        return false;
    }
    CMessageQueue* own = CMessageQueue::ForCurrentThread();
    if (own == nullptr) {
        errno = ENOMEM;
        return false;
    }
    std::shared_ptr<CMessageQueue> queue = CMessageQueue::Find(own->ThreadId());
    if (!queue) {
        errno = ENOMEM;
        return false;
    }
    CMessageQueue::SRegistration registration;
    registration.fd = fd;
    registration.armed = interest;
    registration.code = messageCode;
    registration.handler = handler;
    const std::uint64_t id = g_nextNotifierId.fetch_add(1, std::memory_order_relaxed);
    if (!queue->AddNotifier(id, registration)) {
        return false;
    }
    // The members are filled only once the queue has accepted the registration.
    std::lock_guard<std::mutex> guard(m_lock);
    m_queue = queue;
    m_id = id;
    m_fd = fd;
    m_interest = interest;
    m_threadId = queue->ThreadId();
    return true;
}

bool CFdNotifier::Rearm(std::uint32_t bits)
{
    std::shared_ptr<CMessageQueue> queue;
    std::uint64_t id = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Bits outside the interest given to Select are dropped; if none remain, the call succeeds
        // without touching the queue.
        bits &= m_interest;
        queue = m_queue.lock();
        id = m_id;
    }
    if (!queue || id == 0) {
        return false;
    }
    if (bits == 0) {
        return true;
    }
    return queue->ArmNotifier(id, bits);
}

void CFdNotifier::Cancel()
{
    std::shared_ptr<CMessageQueue> queue;
    std::uint64_t id = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        queue = m_queue.lock();
        id = m_id;
        m_queue.reset();
        // With the id zeroed, a second Cancel, such as the destructor's, does nothing.
        m_id = 0;
        m_fd = -1;
        m_interest = 0;
        m_threadId = 0;
    }
    if (queue && id != 0) {
        queue->RemoveNotifier(id);
    }
}

bool CFdNotifier::IsRegistered() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Turns false by itself once the queue has been destroyed, even though m_id is still set.
    return m_id != 0 && !m_queue.expired();
}

int CFdNotifier::Fd() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_fd;
}

std::uint32_t CFdNotifier::Interest() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_interest;
}

std::uint32_t CFdNotifier::ThreadId() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_threadId;
}

}  // namespace platform
