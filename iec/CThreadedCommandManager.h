#pragma once
// Runs a long command of a station on a short-lived worker thread, so that the host's write can
// return as soon as the command has its first confirmation (CompleteThreadedCall) while the worker
// goes on alone to the end. One worker at a time: a second request waits up to 2000 ms for the
// running one, then gives 0.
//
// Disable (before the station's I/O thread is stopped) refuses new requests, cancels the station's
// running command and waits on an event for the worker's end; a finished worker is joined.
//
// Locks: the manager's mutex guards the enabled flag, the worker, the caller's result, the request
// and the command; it is a leaf (the command runs without it; it is never held across a wait).

#include "kit/CSafeHVALUE.h"
#include "kit/SIORequest.h"
#include "platform/CEvent.h"
#include "platform/CThread.h"

#include <cstdint>
#include <memory>
#include <mutex>

class CStation;
class CThreadedCommand;

class CThreadedCommandManager : public CSafeHVALUE {
public:
    // How long a request waits for the running one, and how often it looks.
    static constexpr std::uint32_t kBusyWaitMs = 2000;
    static constexpr std::uint32_t kBusyPollMs = 100;

    explicit CThreadedCommandManager(CStation& station);
    // Disables and joins the worker.
    ~CThreadedCommandManager() override;
    CThreadedCommandManager(const CThreadedCommandManager&) = delete;
    CThreadedCommandManager& operator=(const CThreadedCommandManager&) = delete;

    // Runs command on a worker for request and waits for its first confirmation or its end: the
    // command's result (1 after CompleteThreadedCall), or 0 when disabled, busy or no worker.
    std::int32_t ExecuteOnThread(CThreadedCommand& command, SIORequest* request);
    // Hands 1 to the waiting caller, which returns; the worker goes on.
    void CompleteThreadedCall();
    void Disable();
    bool IsEnabled();
    // A worker runs now.
    bool IsBusy();

private:
    std::uint32_t RunWorker();
    // Hands result to the waiting caller (under m_lock).
    void ReleaseCaller(std::int32_t result);

    CStation& m_station;
    std::mutex m_lock;
    bool m_enabled = true;                                   // guarded
    platform::CEvent m_released{platform::CEvent::EReset::Automatic};
    std::unique_ptr<platform::CThread> m_worker;             // guarded
    bool m_busy = false;                                     // guarded; cleared by the worker at its end
    std::int32_t* m_callerResult = nullptr;                  // guarded; null when no caller waits
    SIORequest* m_request = nullptr;                         // guarded
    CThreadedCommand* m_command = nullptr;                   // guarded
    platform::CEvent m_workerEnded{platform::CEvent::EReset::Manual, true};
};
