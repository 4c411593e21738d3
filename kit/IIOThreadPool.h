#pragma once
// The thread pool: runs named jobs on reusable worker threads. Its interface identifier is also
// its service id in the service registry. Shared by the driver and the host program.

#include "kit/IOCom.h"

class IIOJob;

// {BCEC093E-A121-4CE9-A5CC-1AB0D2AB60BD}
constexpr GUID IID_IIOThreadPool = {
    0xBCEC093E, 0xA121, 0x4CE9, {0xA5, 0xCC, 0x1A, 0xB0, 0xD2, 0xAB, 0x60, 0xBD}};
constexpr GUID SID_IIOThreadPool = IID_IIOThreadPool;

// The body of a job; it runs on a worker thread with no lock of the pool held and must not throw.
using IOJobCallback = void (*)(void* userData);

class IIOThreadPool : public IUnknown {
public:
    static constexpr GUID kIID = IID_IIOThreadPool;

    // Creates a job named name (UTF-16, may be null) and assigns it to a worker. Unless suspended it
    // starts at once; a suspended job runs when IIOJob::Start is called. Null out or callback:
    // E_POINTER; no memory: E_OUTOFMEMORY; a failed thread creation: its error code.
    virtual HRESULT CreateJob(const char16_t* name, IOJobCallback callback, void* userData, bool suspended,
                              IIOJob** out) = 0;
    // One more user of the pool. S_OK.
    virtual HRESULT Attach() = 0;
    // One user less; when the last one leaves, the idle workers are stopped (waiting at most 2000 ms).
    // S_OK.
    virtual HRESULT Detach() = 0;

protected:
    ~IIOThreadPool() = default;
};
