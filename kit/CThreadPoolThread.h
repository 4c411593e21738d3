#pragma once
// ThreadPool::CThread: one worker of the thread pool and its operating-system thread.
//
// The worker waits for its wake event (at most 5000 ms, waking also for any message of its thread),
// dispatches its thread's pending messages, then runs the job assigned to it, if any. After a job a
// numbered worker goes back to its pool's idle set (before the job's done event is signalled, so a
// job created after IIOJob::Wait returned reuses it); an unnumbered one (made while the pool had no
// users) stops. An idle worker retires when its idle timeout has passed (tick counts of the clock
// seam). The running thread holds a reference to its own object.

#include "kit/CRefCountClass.h"
#include "kit/TComPtr.h"
#include "platform/CCriticalSection.h"
#include "platform/CEvent.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace platform {
class CThread;
}

namespace ThreadPool {

class CJob;
class CThreadPool;

class CThread : public CRefCountClass<CThread> {
public:
    // {61B8E09F-4DA6-4DB6-A47A-FF0BF9738666}
    static constexpr GUID kIID = {0x61B8E09F, 0x4DA6, 0x4DB6, {0xA4, 0x7A, 0xFF, 0x0B, 0xF9, 0x73, 0x86, 0x66}};

    // serial is 0 for a worker that stops after its first job.
    CThread(CThreadPool* pool, std::uint32_t serial);

    // Creates the operating-system thread and waits until it runs. A refused thread creation gives
    // its system error as a result code.
    HRESULT StartThread();
    // Assigns job; unless suspended the job is started as well. Null job E_POINTER; a job assigned
    // already E_UNEXPECTED.
    HRESULT Run(CJob* job, bool suspended);
    // Pool shutdown: takes the operating-system thread (the caller waits for it) and tells the worker
    // to stop.
    std::unique_ptr<platform::CThread> TakeThreadForShutdown();
    // Sets the stop flag and the wake event.
    void RequestStop();

    std::uint32_t GetSerial() const { return m_serial; }
    // The operating-system thread id; 0 before StartThread.
    std::uint32_t GetThreadId() const { return m_threadId.load(std::memory_order_acquire); }

protected:
    ~CThread() override;

private:
    std::uint32_t Main();
    bool RunAssignedJob();

    TComPtr<CThreadPool> m_pool;
    const std::uint32_t m_serial;
    platform::CCriticalSection m_lock;
    TComPtr<CJob> m_job;
    std::unique_ptr<platform::CThread> m_thread;
    std::atomic<std::uint32_t> m_threadId{0};
    std::atomic<bool> m_stop{false};
    std::uint32_t m_lastTick = 0;  // touched only by the worker thread
    platform::CEvent m_wake{platform::CEvent::EReset::Automatic};
    platform::CEvent m_started{platform::CEvent::EReset::Automatic};
};

} // namespace ThreadPool
