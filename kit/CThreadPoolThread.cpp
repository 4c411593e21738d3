#include "kit/CThreadPoolThread.h"

#include "kit/CThreadPool.h"
#include "kit/CThreadPoolJob.h"
#include "platform/CCriticalSectionLock.h"
#include "platform/CMessageQueue.h"
#include "platform/CThread.h"
#include "platform/Clock.h"
#include "platform/ErrorMap.h"
#include "platform/Wait.h"

#include <cerrno>
#include <new>
#include <utility>

namespace ThreadPool {

namespace {

// Longest wait of an idle worker before it looks at its messages and its idle time again.
constexpr std::uint32_t kWakeWaitMs = 5000;

} // namespace

CThread::CThread(CThreadPool* pool, std::uint32_t serial) : m_pool(pool), m_serial(serial) {}

CThread::~CThread() = default;

HRESULT CThread::StartThread()
{
    if (!m_wake.IsValid() || !m_started.IsValid()) return E_OUTOFMEMORY;
    std::unique_ptr<platform::CThread> thread(new (std::nothrow) platform::CThread);
    if (!thread) return E_OUTOFMEMORY;

    // The running thread's own reference, given back when it ends.
    AddRef();
    bool started = false;
    int error = 0;
    try {
        started = thread->Start([this] { return Main(); }, "IOThreadPool");
        error = errno;
    } catch (const std::bad_alloc&) {
        error = ENOMEM;
    }
    if (!started) {
        Release();
        return platform::ErrnoToHResult(error ? error : EAGAIN);
    }
    m_threadId.store(thread->Id(), std::memory_order_release);
    {
        platform::CCriticalSectionLock lock(m_lock);
        m_thread = std::move(thread);
    }
    m_started.Wait(platform::kInfinite);
    return S_OK;
}

HRESULT CThread::Run(CJob* job, bool suspended)
{
    if (!job) return E_POINTER;
    platform::CCriticalSectionLock lock(m_lock);
    if (m_job) return E_UNEXPECTED;
    m_job = TComPtr<CJob>(job);
    m_wake.Set();
    if (!suspended) job->Start();
    return S_OK;
}

std::unique_ptr<platform::CThread> CThread::TakeThreadForShutdown()
{
    std::unique_ptr<platform::CThread> thread;
    {
        platform::CCriticalSectionLock lock(m_lock);
        thread = std::move(m_thread);
    }
    RequestStop();
    return thread;
}

void CThread::RequestStop()
{
    m_stop.store(true, std::memory_order_release);
    m_wake.Set();
}

std::uint32_t CThread::Main()
{
    // The thread's reference taken by StartThread, given back when the thread ends.
    const TComPtr<CThread> self = TComPtr<CThread>::Attach(this);
    m_started.Set();
    platform::CMessageQueue::ForCurrentThread();
    m_lastTick = platform::TickCount();

    while (!m_stop.load(std::memory_order_acquire)) {
        platform::CEvent* const events[] = {&m_wake};
        platform::WaitAny(events, kWakeWaitMs, true);
        if (platform::CMessageQueue* queue = platform::CMessageQueue::ForCurrentThread()) {
            try {
                queue->PumpPending();
            } catch (...) {
                // A message handler must not throw; the worker survives one that does.
            }
        }
        if (RunAssignedJob()) continue;
        if (platform::TickElapsed(m_lastTick, platform::TickCount()) >= m_pool->GetIdleTimeoutMs()) {
            if (m_pool->Retire(this)) RequestStop();
        }
    }
    return 0;
}

bool CThread::RunAssignedJob()
{
    TComPtr<CJob> job;
    {
        platform::CCriticalSectionLock lock(m_lock);
        job = std::move(m_job);
    }
    if (!job) return false;

    job->RunOnCurrentThread();
    m_lastTick = platform::TickCount();
    // Ready for the next job before the caller learns that this one is done.
    if (m_serial == 0 || !m_pool->ReturnIdle(this)) RequestStop();
    job->SignalDone();
    return true;
}

} // namespace ThreadPool
