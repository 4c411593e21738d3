/*
 * Builds a recursive lock from a plain mutex, an owner id and a depth count; only the outermost
 * Enter and its matching Leave touch the mutex.
 */
#include "platform/CCriticalSection.h"

#include "platform/ThisThread.h"

namespace platform {

void CCriticalSection::Enter()
{
    const std::uint32_t self = CurrentThreadId();
    // Relaxed order is enough: only this thread stores its own id, so a match proves that it
    // already holds the mutex.
    if (m_owner.load(std::memory_order_relaxed) == self) {
        ++m_depth;
        return;
    }
    m_mutex.lock();
    m_owner.store(self, std::memory_order_relaxed);
    m_depth = 1;
}

bool CCriticalSection::TryEnter()
{
    const std::uint32_t self = CurrentThreadId();
    if (m_owner.load(std::memory_order_relaxed) == self) {
        ++m_depth;
        return true;
    }
    if (!m_mutex.try_lock()) {
        return false;
    }
    m_owner.store(self, std::memory_order_relaxed);
    m_depth = 1;
    return true;
}

bool CCriticalSection::Leave()
{
    if (m_owner.load(std::memory_order_relaxed) != CurrentThreadId()) {
        return false;
    }
    if (--m_depth == 0) {
        // Cleared while the mutex is still held; after the unlock this store could erase the id of
        // the next holder.
        m_owner.store(0, std::memory_order_relaxed);
        m_mutex.unlock();
    }
    return true;
}

bool CCriticalSection::IsHeldByCurrentThread() const
{
    return m_owner.load(std::memory_order_relaxed) == CurrentThreadId();
}

std::uint32_t CCriticalSection::Depth() const { return IsHeldByCurrentThread() ? m_depth : 0; }

}  // namespace platform
