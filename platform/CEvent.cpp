#include "platform/CEvent.h"

#include "platform/detail/RealDeadline.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform {

CEvent::CEvent(EReset reset, bool initiallySet) : m_reset(reset)
{
    m_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    std::lock_guard<std::mutex> guard(m_lock);
    m_signalled = initiallySet;
    UpdateFd();
}

CEvent::~CEvent()
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

void CEvent::RaiseFd()
{
    if (!m_fdRaised && m_fd >= 0) {
        const std::uint64_t one = 1;
        // The counter is 0 here, so the write cannot block or fail with EAGAIN.
        if (::write(m_fd, &one, sizeof(one)) == static_cast<ssize_t>(sizeof(one))) {
            m_fdRaised = true;
        }
    }
}

void CEvent::DrainFd()
{
    if (m_fdRaised && m_fd >= 0) {
        std::uint64_t value = 0;
        while (::read(m_fd, &value, sizeof(value)) < 0 && errno == EINTR) {
        }
        m_fdRaised = false;
    }
}

void CEvent::UpdateFd()
{
    if (m_signalled || m_pulseRemaining > 0) {
        RaiseFd();
    } else {
        DrainFd();
    }
}

void CEvent::Set()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_signalled = true;
    UpdateFd();
}

void CEvent::Reset()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_signalled = false;
    UpdateFd();
}

void CEvent::Pulse()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_signalled = false;
    if (m_waiters > 0) {
        // Every thread waiting now holds a ticket older than the new generation; those may take the pulse:
        // all of them for a manual event, one for an automatic one. Later waiters may not.
        ++m_generation;
        m_pulseOld = m_waiters;
        m_pulseRemaining = (m_reset == EReset::Manual) ? m_waiters : 1;
    }
    UpdateFd();
}

bool CEvent::IsSet() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_signalled;
}

std::uint32_t CEvent::WaiterCount() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_waiters;
}

std::uint64_t CEvent::RegisterWaiter()
{
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_waiters;
    return m_generation;
}

bool CEvent::TryAcquire(std::uint64_t ticket)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_signalled) {
        if (m_reset == EReset::Automatic) {
            m_signalled = false;
            UpdateFd();
        }
        return true;
    }
    if (ticket < m_generation && m_pulseRemaining > 0) {
        --m_pulseRemaining;
        UpdateFd();
        return true;
    }
    return false;
}

void CEvent::UnregisterWaiter(std::uint64_t ticket, bool /*acquired*/)
{
    std::lock_guard<std::mutex> guard(m_lock);
    --m_waiters;
    if (ticket < m_generation && m_pulseOld > 0) {
        // One waiter of the pulsed generation is gone: its share of a manual pulse goes with it, and once
        // all are gone an untaken pulse is lost.
        --m_pulseOld;
        m_pulseRemaining = std::min(m_pulseRemaining, m_pulseOld);
        UpdateFd();
    }
}

bool CEvent::Wait(std::uint32_t timeoutMs)
{
    if (m_fd < 0) {
        return false;
    }
    const detail::CRealDeadline deadline(timeoutMs);
    const std::uint64_t ticket = RegisterWaiter();
    bool acquired = false;
    for (;;) {
        if (TryAcquire(ticket)) {
            acquired = true;
            break;
        }
        timespec left{};
        const timespec* limit = deadline.Left(left);
        if (limit != nullptr && limit->tv_sec == 0 && limit->tv_nsec == 0) {
            break;
        }
        pollfd entry{m_fd, POLLIN, 0};
        const int ready = ::ppoll(&entry, 1, limit, nullptr);
        if (ready < 0 && errno != EINTR) {
            break;
        }
    }
    UnregisterWaiter(ticket, acquired);
    return acquired;
}

}  // namespace platform
