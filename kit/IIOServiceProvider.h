#pragma once
// The service registry of a driver instance: the host's own when the host offers one (so that the
// instances of one host share services, above all one thread pool), else the kit's
// CIOServiceProvider. Shared by the driver and the host program.

#include "kit/IOCom.h"

// {493AC57A-6EDA-45E1-8BD5-20D6F493BA7B}
constexpr GUID IID_IIOServiceProvider = {
    0x493AC57A, 0x6EDA, 0x45E1, {0x8B, 0xD5, 0x20, 0xD6, 0xF4, 0x93, 0xBA, 0x7B}};

class IIOServiceProvider : public IUnknown {
public:
    static constexpr GUID kIID = IID_IIOServiceProvider;

    // Asks the object registered under service for the interface iid. Null out: E_POINTER; the out
    // pointer is cleared; no such service: E_FAIL; otherwise the object's QueryInterface decides.
    virtual HRESULT QueryService(REFIID service, REFIID iid, void** out) = 0;
    // Registers object under service (one reference kept), replacing and releasing an earlier one.
    // Null object: E_POINTER.
    virtual HRESULT RegisterService(REFIID service, IUnknown* object) = 0;
    // Removes the entry of service and releases its object: S_OK, or S_FALSE when there was none.
    virtual HRESULT RevokeService(REFIID service) = 0;

protected:
    ~IIOServiceProvider() = default;
};
