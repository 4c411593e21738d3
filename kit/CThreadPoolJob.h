#pragma once
// ThreadPool::CJob: one named job of the thread pool. The caller and the worker each hold a
// reference. The done event resets manually: once the job has finished, every Wait returns at once.
//
// A job created suspended runs its callback only after Start. When every reference but the worker's
// has gone and the job was never started, nobody can start it any more: the worker drops it without
// calling the callback (and the job counts as done) instead of waiting for it forever.

#include "kit/CInterfaceImpl.h"
#include "kit/IIOJob.h"
#include "kit/IIOThreadPool.h"
#include "platform/CEvent.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace ThreadPool {

class CJob : public CInterfaceImpl<IIOJob> {
public:
    CJob(std::string name, IOJobCallback callback, void* userData);

    HRESULT Start() override;
    std::uint32_t Wait(std::uint32_t milliseconds) override;
    bool IsCurrentThread() override;
    std::uint32_t GetThreadId() override;

    const std::string& GetName() const { return m_name; }

    // False when the job's events could not be made (no descriptors left).
    bool IsValid() const { return m_startEvent.IsValid() && m_doneEvent.IsValid(); }

    // Used by the worker: runs the job on the calling thread (records its id, waits for the start
    // event, calls the callback unless the job was abandoned). True when the callback ran.
    bool RunOnCurrentThread();
    // Used by the worker once it is ready for its next job: the job is done.
    void SignalDone() { m_doneEvent.Set(); }

private:
    ~CJob() override = default;

    const std::string m_name;
    const IOJobCallback m_callback;
    void* const m_userData;
    std::atomic<std::uint32_t> m_threadId{0};
    platform::CEvent m_startEvent{platform::CEvent::EReset::Automatic};
    platform::CEvent m_doneEvent{platform::CEvent::EReset::Manual};
};

} // namespace ThreadPool
