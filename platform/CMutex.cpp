/*
 * Keeps the mutex as two plain fields, m_owner (0 when free) and m_depth, guarded by the briefly
 * held m_lock. Lock waits on m_released until the owner is 0; the last Unlock makes it so and
 * signals.
 */
#include "platform/CMutex.h"

#include "platform/ThisThread.h"

#include <chrono>

namespace platform {

CMutex::CMutex(bool initiallyOwned)
{
    if (initiallyOwned) {
        m_owner = CurrentThreadId();
        m_depth = 1;
    }
}

bool CMutex::Lock(std::uint32_t timeoutMs)
{
    const std::uint32_t self = CurrentThreadId();
    std::unique_lock<std::mutex> guard(m_lock);
    // Checked before the time-out, so the owner gets in again even with timeoutMs 0. After two
    // Locks m_depth is 2, and only the second Unlock frees the mutex.
    if (m_owner == self) {
        ++m_depth;
        return true;
    }
    if (m_owner != 0) {
        if (timeoutMs == 0) {
            return false;
        }
        if (timeoutMs == kInfinite) {
            m_released.wait(guard, [this] { return m_owner == 0; });
        } else {
            // steady_clock: the time-out is immune to changes of the wall clock.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
            if (!m_released.wait_until(guard, deadline, [this] { return m_owner == 0; })) {
                return false;
            }
        }
    }
    m_owner = self;
    m_depth = 1;
    return true;
}

bool CMutex::Unlock()
{
    std::unique_lock<std::mutex> guard(m_lock);
    if (m_owner != CurrentThreadId() || m_depth == 0) {
        return false;
    }
    if (--m_depth == 0) {
        m_owner = 0;
        // Released first so that the woken thread does not block on m_lock at once. One wake-up is
        // enough, since only one waiter can become the owner.
        guard.unlock();
        m_released.notify_one();
    }
    return true;
}

bool CMutex::IsOwnedByCurrentThread() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_owner == CurrentThreadId();
}

std::uint32_t CMutex::OwnerThreadId() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_owner;
}

}  // namespace platform
