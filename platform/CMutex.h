#pragma once
// A recursive mutex with an owner and timed acquisition.

#include "platform/Wait.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

// The owning thread may lock it again (each Lock needs its Unlock). Other threads wait up to a time-out
// measured on the monotonic clock. Only the owner can unlock: Unlock by another thread fails and changes
// nothing. A thread that ends while it owns the mutex leaves it locked (there is no "abandoned" state):
// every owner in this code base unlocks through CMutexLock, so that cannot happen by accident.
class CMutex {
public:
    // initiallyOwned: the creating thread owns it once.
    explicit CMutex(bool initiallyOwned = false);
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;

    // True: the caller owns the mutex (once more); false: not within timeoutMs (0: just try).
    bool Lock(std::uint32_t timeoutMs = kInfinite);
    // False when the caller is not the owner.
    bool Unlock();

    bool IsOwnedByCurrentThread() const;
    // Thread id of the owner, 0 when free (a snapshot).
    std::uint32_t OwnerThreadId() const;

private:
    mutable std::mutex m_lock;
    std::condition_variable m_released;
    std::uint32_t m_owner = 0;
    std::uint32_t m_depth = 0;
};

}  // namespace platform
