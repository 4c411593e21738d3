#pragma once
// One named job of the thread pool: a callback with its user data, run once on a worker thread.
// Shared by the driver and the host program.

#include "kit/IOCom.h"

#include <cstdint>

// {516BC290-8F3E-4E47-AB72-55CBA6001DCB}
constexpr GUID IID_IIOJob = {0x516BC290, 0x8F3E, 0x4E47, {0xAB, 0x72, 0x55, 0xCB, 0xA6, 0x00, 0x1D, 0xCB}};

// Outcomes of IIOJob::Wait.
constexpr std::uint32_t kIOJobWaitDone = 0;
constexpr std::uint32_t kIOJobWaitTimeout = 258;
// A Wait without a time limit.
constexpr std::uint32_t kIOJobInfinite = 0xFFFFFFFFu;

class IIOJob : public IUnknown {
public:
    static constexpr GUID kIID = IID_IIOJob;

    // Lets a job that was created suspended run (signals its start event). S_OK.
    virtual HRESULT Start() = 0;
    // Waits up to milliseconds (kIOJobInfinite: no limit) for the job to finish: kIOJobWaitDone when it
    // has finished (at once for every later call too), kIOJobWaitTimeout otherwise.
    virtual std::uint32_t Wait(std::uint32_t milliseconds) = 0;
    // True when the caller runs on the job's worker thread.
    virtual bool IsCurrentThread() = 0;
    // The worker thread's id; 0 before the job runs.
    virtual std::uint32_t GetThreadId() = 0;

protected:
    ~IIOJob() = default;
};
