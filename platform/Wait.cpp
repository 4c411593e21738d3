/*
 * Waits in ppoll for events, descriptors and the thread's message queue together, then checks what
 * is ready in a fixed order. Each event gives a ticket when the wait registers with it; the ticket
 * is used to try to take the event and is handed back at the end. Polling only wakes the loop:
 * whether an event was won is decided by the attempt to take it, so a wake-up that brings nothing
 * leads to another round. The other overloads only fill in arguments or turn a list into a span.
 */
#include "platform/Wait.h"

#include "platform/CEvent.h"
#include "platform/CMessageQueue.h"
#include "platform/detail/RealDeadline.h"

#include <poll.h>

#include <cerrno>
#include <new>
#include <vector>

namespace platform {

SWaitResult WaitAny(std::span<CEvent* const> events, std::span<SWaitFd> fds, std::uint32_t timeoutMs,
                    bool wakeOnMessage)
{
    SWaitResult result;
    // Arguments are checked before anything is registered, so these early returns have nothing to
    // undo; result starts out as Failed.
    for (CEvent* event : events) {
        if (event == nullptr || !event->IsValid()) {
            errno = EINVAL;
            return result;
        }
    }
    CMessageQueue* queue = nullptr;
    if (wakeOnMessage) {
        queue = CMessageQueue::ForCurrentThread();
        if (queue == nullptr) {
            errno = ENOMEM;
            return result;
        }
    }
    for (SWaitFd& entry : fds) {
        entry.revents = 0;
    }

    std::vector<std::uint64_t> tickets;
    std::vector<pollfd> entries;
    try {
        // All memory is taken here, so the push_backs below cannot throw and leave an event
        // registered. The extra 2 are for the queue's descriptors.
        tickets.reserve(events.size());
        entries.reserve(events.size() + fds.size() + 2);
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return result;
    }
    for (CEvent* event : events) {
        tickets.push_back(event->RegisterWaiter());
        entries.push_back({event->Fd(), POLLIN, 0});
    }
    const std::size_t fdBase = entries.size();
    for (const SWaitFd& entry : fds) {
        entries.push_back({entry.fd, entry.events, 0});
    }
    const std::size_t queueBase = entries.size();
    if (queue != nullptr) {
        entries.push_back({queue->MessageFd(), POLLIN, 0});
        entries.push_back({queue->NotifierFd(), POLLIN, 0});
    }

    const detail::CRealDeadline deadline(timeoutMs);
    std::size_t acquired = events.size();
    bool polled = false;
    for (;;) {
        for (std::size_t i = 0; i < events.size(); ++i) {
            if (events[i]->TryAcquire(tickets[i])) {
                acquired = i;
                break;
            }
        }
        if (acquired < events.size()) {
            result.status = EWaitStatus::Event;
            result.index = acquired;
            break;
        }
        // Skipped on the first round, so even a time-out of 0 polls once before it gives up.
        if (polled) {
            bool anyFd = false;
            for (std::size_t j = 0; j < fds.size(); ++j) {
                fds[j].revents = entries[fdBase + j].revents;
                if (!anyFd && fds[j].revents != 0) {
                    anyFd = true;
                    result.index = j;
                }
            }
            if (anyFd) {
                result.status = EWaitStatus::Fd;
                break;
            }
            if (queue != nullptr) {
                // Ready notifications become queued messages here, so the size must be read
                // afterwards.
                queue->CollectNotifications();
                if (queue->Size() > 0) {
                    result.status = EWaitStatus::Message;
                    break;
                }
                // The notifier descriptor may have appeared since the entries were made.
                entries[queueBase + 1].fd = queue->NotifierFd();
            }
            if (deadline.Expired() || timeoutMs == 0) {
                result.status = EWaitStatus::Timeout;
                break;
            }
        }
        timespec left{};
        const timespec* limit = deadline.Left(left);
        // A ppoll broken off by a signal fills in nothing; clearing first keeps the next round
        // from taking old results as ready.
        for (pollfd& entry : entries) {
            entry.revents = 0;
        }
        if (::ppoll(entries.data(), entries.size(), limit, nullptr) < 0) {
            if (errno != EINTR) {
                result.status = EWaitStatus::Failed;
                break;
            }
        }
        polled = true;
    }

    // Reached after success, time-out and poll failure alike. The flag is true just for the event
    // that was taken; with none taken, acquired equals events.size() and matches no index.
    for (std::size_t i = 0; i < events.size(); ++i) {
        events[i]->UnregisterWaiter(tickets[i], i == acquired);
    }
    return result;
}

SWaitResult WaitAny(std::span<CEvent* const> events, std::uint32_t timeoutMs, bool wakeOnMessage)
{
    return WaitAny(events, std::span<SWaitFd>(), timeoutMs, wakeOnMessage);
}

SWaitResult WaitAny(std::initializer_list<CEvent*> events, std::uint32_t timeoutMs, bool wakeOnMessage)
{
    return WaitAny(std::span<CEvent* const>(events.begin(), events.size()), std::span<SWaitFd>(), timeoutMs,
                   wakeOnMessage);
}

SWaitResult WaitAny(std::initializer_list<CEvent*> events, std::span<SWaitFd> fds, std::uint32_t timeoutMs,
                    bool wakeOnMessage)
{
    return WaitAny(std::span<CEvent* const>(events.begin(), events.size()), fds, timeoutMs, wakeOnMessage);
}

bool WaitForMessage(std::uint32_t timeoutMs)
{
    return WaitAny(std::span<CEvent* const>(), std::span<SWaitFd>(), timeoutMs, true).status == EWaitStatus::Message;
}

}  // namespace platform
