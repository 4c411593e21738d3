/*
 * Runs a command on a worker thread while the calling thread waits for its first result.
 * ExecuteOnThread publishes the command, the request and the address of its local result under the
 * mutex, resumes the worker and blocks on m_released. CompleteThreadedCall or the worker's end
 * releases it, whichever comes first. m_busy outlasts that release and holds back the next request
 * until the worker is done. Disable is final: nothing sets m_enabled again.
 */
#include "iec/CThreadedCommandManager.h"

#include "iec/CStation.h"
#include "iec/CThreadedCommand.h"
#include "kit/ELogCategory.h"
#include "platform/Clock.h"
#include "platform/ThisThread.h"

#include <new>

namespace {

constexpr const char* kTextStarted = "ExecuteOnThread (%u,%u,%u,%u) started\r\n";
constexpr const char* kTextBusy = "ExecuteOnThread (%u,%u,%u,%u) failed (another request running)\r\n";
constexpr const char* kTextFinished = "ExecuteOnThread (%u,%u,%u,%u) finished = %u\r\n";
constexpr const char* kTextExecuted = "ExecuteOnThread - Execution finished(%u)\r\n";
constexpr const char* kTextCompleted = "ExecuteOnThread - CompleteThreadedCall(%u)\r\n";

// The cancel of a stopping station is repeated this often while the worker still runs (a command
// the worker starts after a cancel is cancelled too).
constexpr std::uint32_t kDisableSliceMs = 50;

std::uint64_t NowMs()
{
    return platform::PerformanceCounter() / 1000u;
}

} // namespace

CThreadedCommandManager::CThreadedCommandManager(CStation& station) : CSafeHVALUE(station), m_station(station) {}

CThreadedCommandManager::~CThreadedCommandManager()
{
    Disable();
}

bool CThreadedCommandManager::IsEnabled()
{
    std::lock_guard hold(m_lock);
    return m_enabled;
}

bool CThreadedCommandManager::IsBusy()
{
    std::lock_guard hold(m_lock);
    return m_busy;
}

std::int32_t CThreadedCommandManager::ExecuteOnThread(CThreadedCommand& command, SIORequest* request)
{
    // The cast stops sign extension in the log: -1 prints as 65535. A null request logs zeros.
    const unsigned n1 = request ? static_cast<std::uint16_t>(request->m_n1) : 0;
    const unsigned n2 = request ? static_cast<std::uint16_t>(request->m_n2) : 0;
    const unsigned n3 = request ? request->m_n3 : 0;
    const unsigned n4 = request ? request->m_n4 : 0;
    Log(ELogCategory::Driver, kTextStarted, n1, n2, n3, n4);
    std::unique_lock hold(m_lock);
    if (!m_enabled) return 0;
    const std::uint64_t start = NowMs();
    while (m_busy) {
        // The worker needs this mutex to clear m_busy, so it must be free during the sleep.
        hold.unlock();
        if (NowMs() - start >= kBusyWaitMs) {
            Log(ELogCategory::Driver, kTextBusy, n1, n2, n3, n4);
            return 0;
        }
        platform::SleepMs(kBusyPollMs);
        hold.lock();
        // Disable may have run during the sleep, so the flag is tested again.
        if (!m_enabled) return 0;
    }
    // The previous worker has ended; join what is left of it.
    if (m_worker) {
        // Joining under the mutex can't deadlock: with m_busy clear, the worker has finished its
        // last locked section.
        m_worker->Join(platform::kInfinite);
        m_worker.reset();
    }
    std::unique_ptr<platform::CThread> worker(new (std::nothrow) platform::CThread);
    bool created = false;
    if (worker) {
        try {
            created = worker->Start([this] { return RunWorker(); }, "command", true);
        } catch (...) {
            created = false;
        }
    }
    // Nothing has been published yet, so a failed start leaves the manager idle.
    if (!created) return 0;
    std::int32_t result = 0;
    // This points into the current stack frame, which stays alive because the function waits for
    // the release below.
    m_callerResult = &result;
    m_request = request;
    m_command = &command;
    m_busy = true;
    // The event is manual-reset and starts set; without this, Disable's timed wait would return at
    // once while the worker runs.
    m_workerEnded.Reset();
    m_worker = std::move(worker);
    m_worker->Resume();
    hold.unlock();
    m_released.Wait(platform::kInfinite);
    Log(ELogCategory::Driver, kTextFinished, n1, n2, n3, n4, static_cast<unsigned>(result));
    return result;
}

void CThreadedCommandManager::ReleaseCaller(std::int32_t result)
{
    // The second release is dropped: after CompleteThreadedCall gave 1, the worker's final result
    // reaches only the log.
    if (!m_callerResult) return;
    Log(ELogCategory::Driver, kTextCompleted, static_cast<unsigned>(result));
    *m_callerResult = result;
    // Cleared before the event is set, since the variable it points to is gone once the caller
    // returns.
    m_callerResult = nullptr;
    m_request = nullptr;
    m_command = nullptr;
    m_released.Set();
}

void CThreadedCommandManager::CompleteThreadedCall()
{
    std::lock_guard hold(m_lock);
    ReleaseCaller(1);
}

std::uint32_t CThreadedCommandManager::RunWorker()
{
    CThreadedCommand* command = nullptr;
    SIORequest* request = nullptr;
    {
        // Local copies are needed because CompleteThreadedCall clears both members while the
        // command still runs.
        std::lock_guard hold(m_lock);
        command = m_command;
        request = m_request;
    }
    std::int32_t result = 0;
    try {
        if (command) result = command->Run(request);
    } catch (...) {
        // An exception counts as result 0, so the caller is still released and m_busy still
        // cleared.
        result = 0;
    }
    Log(ELogCategory::Driver, kTextExecuted, static_cast<unsigned>(result));
    std::lock_guard hold(m_lock);
    ReleaseCaller(result);
    m_busy = false;
    m_workerEnded.Set();
    return 0;
}

void CThreadedCommandManager::Disable()
{
    std::unique_ptr<platform::CThread> worker;
    {
        std::lock_guard hold(m_lock);
        m_enabled = false;
    }
    for (;;) {
        {
            std::lock_guard hold(m_lock);
            if (!m_busy) {
                // Taken out under the mutex but joined after it is free.
                worker = std::move(m_worker);
                break;
            }
        }
        m_station.CancelCurrentCommand();
        m_workerEnded.Wait(kDisableSliceMs);
    }
    if (worker && !worker->IsCurrentThread()) worker->Join(platform::kInfinite);
}
