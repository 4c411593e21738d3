#pragma once
// Scoped holder of a CMutex, with a time-out and the ability to step out and back in.

#include "platform/CMutex.h"

namespace platform {

// CMutexLock lock(mutex, 4000); if (!lock.IsLocked()) { ... not acquired in time ... }
// A holder constructed with deferLock takes nothing until Lock. The destructor unlocks what this holder
// still holds (once, whatever the mutex's recursion depth from other holders).
class CMutexLock {
public:
    struct SDefer {};
    static constexpr SDefer kDefer{};

    explicit CMutexLock(CMutex& mutex, std::uint32_t timeoutMs = kInfinite) : m_mutex(mutex)
    {
        m_held = m_mutex.Lock(timeoutMs);
    }
    CMutexLock(CMutex& mutex, SDefer) : m_mutex(mutex) {}
    ~CMutexLock() { Unlock(); }
    CMutexLock(const CMutexLock&) = delete;
    CMutexLock& operator=(const CMutexLock&) = delete;

    // True when held (also when it was held already).
    bool Lock(std::uint32_t timeoutMs = kInfinite)
    {
        if (!m_held) {
            m_held = m_mutex.Lock(timeoutMs);
        }
        return m_held;
    }
    void Unlock()
    {
        if (m_held) {
            m_held = false;
            m_mutex.Unlock();
        }
    }
    bool IsLocked() const { return m_held; }

private:
    CMutex& m_mutex;
    bool m_held = false;
};

}  // namespace platform
