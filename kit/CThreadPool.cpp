/*
 * CreateJob wraps the callback in a job, gets a worker from FindWorker and hands it the job with
 * Run. After the job the worker calls ReturnIdle, which puts it into m_idle for a later
 * FindWorker, and Retire once it has been idle too long. Workers leave m_idle under m_lock, so
 * just one of FindWorker, Retire and ShutdownPool gets a given worker. The Detach that brings
 * m_users to 0 empties the set through ShutdownPool.
 */
#include "kit/CThreadPool.h"

#include "kit/CThreadPoolJob.h"
#include "kit/CThreadPoolThread.h"
#include "platform/CCriticalSectionLock.h"
#include "platform/CThread.h"
#include "platform/Text.h"

#include <chrono>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace ThreadPool {

CThreadPool::CThreadPool() = default;
CThreadPool::~CThreadPool() = default;

HRESULT CThreadPool::CreateJob(const char16_t* name, IOJobCallback callback, void* userData, bool suspended,
                               IIOJob** out)
{
    if (!out || !callback) return E_POINTER;
    *out = nullptr;

    std::string narrowName;
    try {
        narrowName = platform::ToUtf8(name);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    auto job = TComPtr<CJob>::Attach(new (std::nothrow) CJob(std::move(narrowName), callback, userData));
    if (!job || !job->IsValid()) return E_OUTOFMEMORY;

    TComPtr<CThread> worker;
    HRESULT hr = FindWorker(worker);
    if (Failed(hr)) return hr;
    hr = worker->Run(job.Get(), suspended);
    if (Failed(hr)) return hr;

    *out = job.Detach();
    return S_OK;
}

HRESULT CThreadPool::FindWorker(TComPtr<CThread>& worker)
{
    std::uint32_t serial = 0;
    {
        platform::CCriticalSectionLock lock(m_lock);
        if (!m_idle.empty()) {
            // ReturnIdle adds at the back, so the worker that has been idle longest is reused
            // first.
            worker = std::move(m_idle.front());
            m_idle.pop_front();
            m_idleChanged.Set();
            return S_OK;
        }
        if (m_users != 0) {
            serial = ++m_serialCounter;
            // After 4294967295 the counter wraps to 0, and the second increment makes it 1.
            if (serial == 0) serial = ++m_serialCounter;  // 0 marks a worker that stops after one job
        }
    }
    // The lock is released by now: StartThread waits until the new thread runs, and other calls
    // into the pool must not wait with it.
    auto created = TComPtr<CThread>::Attach(new (std::nothrow) CThread(this, serial));
    if (!created) return E_OUTOFMEMORY;
    const HRESULT hr = created->StartThread();
    if (Failed(hr)) return hr;
    worker = std::move(created);
    return S_OK;
}

HRESULT CThreadPool::Attach()
{
    platform::CCriticalSectionLock lock(m_lock);
    ++m_users;
    return S_OK;
}

HRESULT CThreadPool::Detach()
{
    TComPtr<IIOServiceProvider> registry;
    {
        platform::CCriticalSectionLock lock(m_lock);
        // A Detach too many ends here, which keeps the unsigned count from wrapping below 0.
        if (m_users == 0) return S_OK;
        if (--m_users != 0) return S_OK;
        registry = std::move(m_registry);
    }
    ShutdownPool();
    if (registry) RevokeRegistration(registry.Get());
    return S_OK;
}

void CThreadPool::SetRegistration(IIOServiceProvider* registry)
{
    TComPtr<IIOServiceProvider> held(registry);
    platform::CCriticalSectionLock lock(m_lock);
    std::swap(m_registry, held);
    // The replaced reference (if any) goes with held, after the lock.
    lock.Unlock();
}

void CThreadPool::RevokeRegistration(IIOServiceProvider* registry)
{
    void* found = nullptr;
    if (Failed(registry->QueryService(SID_IIOThreadPool, IID_IIOThreadPool, &found)) || !found) return;
    const auto registered = TComPtr<IIOThreadPool>::Attach(static_cast<IIOThreadPool*>(found));
    // Another pool may have been registered meanwhile: leave that one alone.
    if (registered.Get() == static_cast<IIOThreadPool*>(this)) registry->RevokeService(SID_IIOThreadPool);
}

void CThreadPool::ShutdownPool()
{
    std::vector<std::unique_ptr<platform::CThread>> threads;
    // The lock is taken anew for each worker because TakeThreadForShutdown takes the worker's own
    // lock. While m_users stays 0, ReturnIdle adds nothing, so the loop ends once the set is
    // empty.
    for (;;) {
        TComPtr<CThread> worker;
        {
            platform::CCriticalSectionLock lock(m_lock);
            if (m_idle.empty()) break;
            worker = std::move(m_idle.front());
            m_idle.pop_front();
            m_idleChanged.Set();
        }
        std::unique_ptr<platform::CThread> thread = worker->TakeThreadForShutdown();
        if (!thread) continue;
        try {
            threads.push_back(std::move(thread));
        } catch (const std::bad_alloc&) {
            // Told to stop already; it ends without being waited for.
        }
    }

    // All of them together at most kShutdownWaitMs; threads still running then are left to end alone.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kShutdownWaitMs);
    for (const auto& thread : threads) {
        if (thread->IsCurrentThread()) continue;  // the last user left from a message on a worker
        // The deadline is shared: if the first Join takes 1500 ms, the second gets at most 500,
        // and after the deadline the rest get 0.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        thread->Join(left.count() > 0 ? static_cast<std::uint32_t>(left.count()) : 0);
    }
}

bool CThreadPool::ReturnIdle(CThread* thread)
{
    platform::CCriticalSectionLock lock(m_lock);
    // Checked under the same lock as the decrement in Detach: a worker either sees 0 here and
    // stops, or is in the set before ShutdownPool empties it. Without that, a worker could go idle
    // after the shutdown and keep its thread.
    if (m_users == 0) return false;
    try {
        m_idle.emplace_back(thread);
        m_idleChanged.Set();
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool CThreadPool::Retire(CThread* thread)
{
    // Declared before the lock so that it is destroyed after it.
    TComPtr<CThread> removed;
    platform::CCriticalSectionLock lock(m_lock);
    for (auto it = m_idle.begin(); it != m_idle.end(); ++it) {
        if (it->Get() == thread) {
            removed = std::move(*it);
            m_idle.erase(it);
            m_idleChanged.Set();
            lock.Unlock();
            return true;  // the set's reference goes with removed, after the lock
        }
    }
    return false;
}

std::uint32_t CThreadPool::GetUserCount()
{
    platform::CCriticalSectionLock lock(m_lock);
    return m_users;
}

std::uint32_t CThreadPool::GetIdleCount()
{
    platform::CCriticalSectionLock lock(m_lock);
    return static_cast<std::uint32_t>(m_idle.size());
}

// The event only tells that the set changed, so the count is read again after each wake-up. A
// change between that check and the Wait leaves the event set, and the Wait then returns at once.
// With timeoutMs 0 the count is checked just once.
bool CThreadPool::WaitForIdleCount(std::uint32_t count, std::uint32_t timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (GetIdleCount() == count) return true;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        m_idleChanged.Wait(static_cast<std::uint32_t>(left.count()));
    }
}

} // namespace ThreadPool
