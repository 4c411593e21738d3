#include "kit/CThreadPoolJob.h"

#include "platform/ThisThread.h"
#include "platform/Wait.h"

#include <utility>

namespace ThreadPool {

namespace {

// How often a worker waiting for the start of a suspended job checks whether it was abandoned.
constexpr std::uint32_t kAbandonCheckMs = 5000;

} // namespace

CJob::CJob(std::string name, IOJobCallback callback, void* userData)
    : m_name(std::move(name)), m_callback(callback), m_userData(userData)
{
}

HRESULT CJob::Start()
{
    m_startEvent.Set();
    return S_OK;
}

std::uint32_t CJob::Wait(std::uint32_t milliseconds)
{
    return m_doneEvent.Wait(milliseconds == kIOJobInfinite ? platform::kInfinite : milliseconds) ? kIOJobWaitDone
                                                                                                  : kIOJobWaitTimeout;
}

bool CJob::IsCurrentThread()
{
    const std::uint32_t id = m_threadId.load(std::memory_order_acquire);
    return id != 0 && id == platform::CurrentThreadId();
}

std::uint32_t CJob::GetThreadId()
{
    return m_threadId.load(std::memory_order_acquire);
}

bool CJob::RunOnCurrentThread()
{
    m_threadId.store(platform::CurrentThreadId(), std::memory_order_release);
    while (!m_startEvent.Wait(kAbandonCheckMs)) {
        if (GetRefCount() != 1) continue;
        // Only the worker's own reference is left: nobody can start the job any more. A Start made
        // just before the last other reference went (after the wait above gave up) still counts.
        if (!m_startEvent.Wait(0)) return false;
        break;
    }
    try {
        m_callback(m_userData);
    } catch (...) {
        // A job must not throw; the worker survives one that does.
    }
    return true;
}

} // namespace ThreadPool
