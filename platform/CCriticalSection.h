#pragma once
// A recursive lock: the thread that holds it may enter it again (each Enter needs its Leave).

#include <atomic>
#include <cstdint>
#include <mutex>

namespace platform {

// Use CCriticalSectionLock to hold it; Enter/Leave are for the rare hand-written pairs.
// Leave by a thread that does not hold the lock is ignored (and reported by the result), so a faulty
// caller cannot release a lock that another thread holds.
class CCriticalSection {
public:
    CCriticalSection() = default;
    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;

    void Enter();
    bool TryEnter();
    // False when the calling thread does not hold the lock (nothing is changed then).
    bool Leave();

    bool IsHeldByCurrentThread() const;
    // Recursion depth of the holder as seen by the holder itself; 0 for every other thread.
    std::uint32_t Depth() const;

private:
    std::mutex m_mutex;
    std::atomic<std::uint32_t> m_owner{0};  // thread id of the holder, 0 = free
    std::uint32_t m_depth = 0;              // touched only by the holder
};

}  // namespace platform
