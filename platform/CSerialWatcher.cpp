/*
 * Runs one thread that sleeps in epoll on two descriptors, the serial line and an eventfd used
 * only to end it. Input on the line counts an arrival and sets the caller's event; the octets
 * themselves are left for the reader. Start builds the descriptors before the thread, and Stop
 * takes them down in the reverse order. The atomics let other threads read the state meanwhile.
 */
#include "platform/CSerialWatcher.h"

#include <cerrno>
#include <cstdint>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr std::uint64_t kStopTag = 1;
constexpr std::uint64_t kLineTag = 2;

}  // namespace

CSerialWatcher::~CSerialWatcher()
{
    Stop();
}

bool CSerialWatcher::Start(int fd, CEvent& arrivalEvent)
{
    if (m_running.load(std::memory_order_acquire) || fd < 0) {
        errno = fd < 0 ? EBADF : EBUSY;
        return false;
    }
    m_epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    m_stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_epollFd < 0 || m_stopFd < 0) {
        // Closing can overwrite errno, so the reason is kept across the clean-up; the later
        // failure paths do the same.
        int err = errno;
        CloseDescriptors();
        errno = err;
        return false;
    }
    epoll_event stop {};
    stop.events = EPOLLIN;
    stop.data.u64 = kStopTag;
    epoll_event line {};
    // Edge-triggered, because this thread never reads the line: with level triggering, unread
    // octets would wake it again at once. The stop descriptor can stay level-triggered, since its
    // first wake-up ends the thread.
    line.events = EPOLLIN | EPOLLET;
    line.data.u64 = kLineTag;
    if (::epoll_ctl(m_epollFd, EPOLL_CTL_ADD, m_stopFd, &stop) != 0 ||
        ::epoll_ctl(m_epollFd, EPOLL_CTL_ADD, fd, &line) != 0) {
        int err = errno;
        CloseDescriptors();
        errno = err;
        return false;
    }
    m_arrivals.store(0, std::memory_order_relaxed);
    m_watchedFd.store(fd, std::memory_order_release);
    m_thread = std::make_unique<CThread>();
    if (!m_thread->Start([this, &arrivalEvent] { return Run(arrivalEvent); }, "SerialWatcher")) {
        int err = errno;
        m_thread.reset();
        m_watchedFd.store(-1, std::memory_order_release);
        CloseDescriptors();
        errno = err;
        return false;
    }
    m_threadId.store(m_thread->Id(), std::memory_order_release);
    m_running.store(true, std::memory_order_release);
    return true;
}

void CSerialWatcher::Stop()
{
    if (!m_running.load(std::memory_order_acquire)) return;
    std::uint64_t one = 1;
    ssize_t rc;
    do {
        rc = ::write(m_stopFd, &one, sizeof(one));
    } while (rc < 0 && errno == EINTR);
    // The thread may still be inside epoll_wait, so the descriptors are closed only after it has
    // ended.
    m_thread->Join(kInfinite);
    m_thread.reset();
    m_watchedFd.store(-1, std::memory_order_release);
    m_threadId.store(0, std::memory_order_release);
    CloseDescriptors();
    m_running.store(false, std::memory_order_release);
}

std::uint32_t CSerialWatcher::Run(CEvent& arrivalEvent)
{
    for (;;) {
        epoll_event events[2];
        int n = ::epoll_wait(m_epollFd, events, 2, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        bool arrived = false;
        for (int i = 0; i < n; ++i) {
            // A stop request wins over input reported in the same wake-up, provided it is listed
            // first; otherwise the loop still returns before setting the event.
            if (events[i].data.u64 == kStopTag) return 0;
            if (events[i].events & EPOLLIN) arrived = true;
        }
        if (arrived) {
            // Counts wake-ups, not octets: 20 octets that came before the thread woke can be one
            // arrival.
            m_arrivals.fetch_add(1, std::memory_order_relaxed);
            arrivalEvent.Set();
        }
    }
}

void CSerialWatcher::CloseDescriptors()
{
    if (m_epollFd >= 0) ::close(m_epollFd);
    if (m_stopFd >= 0) ::close(m_stopFd);
    m_epollFd = -1;
    m_stopFd = -1;
}

}  // namespace platform
