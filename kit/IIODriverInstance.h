#pragma once
// The driver instance behind the driver services. Hosts that create their own instances
// (drvCreateDriverInstance) call it directly; the flat services forward to the process-wide one.
// The slots are in this order and the interface has no virtual destructor: an instance is released,
// never deleted through this pointer.

#include "kit/IOCom.h"
#include "kit/SIORequest.h"
#include "morvel/morvel.h"

#include <cstdint>

// {BC758971-D406-407F-A6C7-CD56752C50E3}
constexpr GUID IID_IIODriverInstance = {0xBC758971, 0xD406, 0x407F, {0xA6, 0xC7, 0xCD, 0x56, 0x75, 0x2C, 0x50, 0xE3}};

// The host's parent window for the setup dialog (opaque to the driver).
using IOWindowHandle = void*;

class IIODriverInstance : public IUnknown {
public:
    static constexpr GUID kIID = IID_IIODriverInstance;

    // "Driver Pelorin v2.22.54 (TalvikLib v2.0.39)"; never null.
    virtual const char* GetDriverName() = 0;
    // Hands over the host's settings value (a reference is kept) and loads it; fills an empty set
    // with the defaults and renames legacy keys, writing the result back into the value. S_OK; a
    // handle that the value library refuses gives E_INVALIDARG.
    virtual HRESULT SetSettingsHandle(HVALUE settings) = 0;
    // Shows the setup property sheet over the settings; edits are written back on OK.
    virtual HRESULT DriverDialog(IOWindowHandle parent) = 0;
    // Always 63.
    virtual std::uint32_t GetCaps() = 0;
    // Stops a running protocol, then creates and starts a new one. S_OK (online or offline) or a
    // failure code.
    virtual HRESULT StartComm(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d) = 0;
    // Stops and releases the protocol; S_FALSE when none was running.
    virtual HRESULT StopComm(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d) = 0;
    // One read or write (the drvIO road). request may be an older layout (versions 0 to 2).
    virtual HRESULT IO(SIORequest* request, HVALUE value) = 0;
    // drvGetStatus and drvSetStatus ("LOG", "LOGFILE").
    virtual HRESULT GetStatus(const char* name, HVALUE value) = 0;
    virtual HRESULT SetStatus(const char* name, HVALUE value) = 0;
    // Called once on the process-wide instance when the library unloads: stops a running protocol.
    virtual void Shutdown() = 0;

protected:
    ~IIODriverInstance() = default;
};
