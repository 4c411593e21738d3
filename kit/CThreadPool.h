#pragma once
// The thread pool of the kit: runs named jobs on reusable worker threads that pump their thread's
// messages between jobs. A worker that finished a job waits in the idle set (up to the idle timeout,
// two hours) for the next one, so a channel that stops and starts again reuses its thread.
//
// The user count starts at 1 (the globals that created the pool). Attach adds a user, Detach takes
// one away; when the last one leaves, the idle workers are stopped and waited for (at most 2000 ms
// together) and, when the pool was registered in a service registry (SetRegistration), it revokes
// itself there, so that no registry keeps a pool nobody uses (the host's registry would otherwise
// outlive the driver's code). Workers busy with a job finish it, find no users and stop.
//
// Locks: the pool lock guards the idle set, the serial counter, the user count and the registration.
// The pool lock and a worker's lock are never held together, and no lock is held while a job runs,
// while workers are waited for, or while the registry is called.

#include "kit/CInterfaceImpl.h"
#include "kit/IIOServiceProvider.h"
#include "kit/IIOThreadPool.h"
#include "kit/TComPtr.h"
#include "platform/CCriticalSection.h"
#include "platform/CEvent.h"

#include <cstdint>
#include <deque>

namespace ThreadPool {

class CThread;

class CThreadPool : public CInterfaceImpl<IIOThreadPool> {
public:
    static constexpr std::uint32_t kIdleTimeoutMs = 7200000;
    static constexpr std::uint32_t kShutdownWaitMs = 2000;

    CThreadPool();

    HRESULT CreateJob(const char16_t* name, IOJobCallback callback, void* userData, bool suspended,
                      IIOJob** out) override;
    HRESULT Attach() override;
    HRESULT Detach() override;

    // The registry in which the pool was registered under SID_IIOThreadPool: when the last user leaves,
    // the pool revokes itself there (if it is still the registered pool) and drops this reference.
    void SetRegistration(IIOServiceProvider* registry);

    // For tests and diagnostics.
    std::uint32_t GetUserCount();
    std::uint32_t GetIdleCount();
    // Waits up to timeoutMs (real time) until the idle set holds count workers; true when it does.
    bool WaitForIdleCount(std::uint32_t count, std::uint32_t timeoutMs);

    // Used by the workers.
    std::uint32_t GetIdleTimeoutMs() const { return kIdleTimeoutMs; }
    // A worker that finished its job: back into the idle set while the pool has users (true), else
    // false (the worker stops).
    bool ReturnIdle(CThread* thread);
    // An idle worker whose idle timeout passed: removed from the idle set (true). False when it is no
    // longer there (CreateJob took it for a job meanwhile): it must not stop then.
    bool Retire(CThread* thread);

protected:
    ~CThreadPool() override;

private:
    // Takes the first idle worker, or makes and starts a new one.
    HRESULT FindWorker(TComPtr<CThread>& worker);
    void ShutdownPool();
    void RevokeRegistration(IIOServiceProvider* registry);

    platform::CCriticalSection m_lock;
    std::deque<TComPtr<CThread>> m_idle;
    std::uint32_t m_serialCounter = 0;
    std::uint32_t m_users = 1;
    TComPtr<IIOServiceProvider> m_registry;
    // Set whenever the idle set changes (WaitForIdleCount).
    platform::CEvent m_idleChanged{platform::CEvent::EReset::Automatic};
};

} // namespace ThreadPool
