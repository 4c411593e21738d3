#pragma once
// The protocol object as the channel and the driver instance see it. CIOHost implements it with the
// kit's defaults; a protocol derives from CIOHost and overrides what it needs.
//
// The slots are in this order and the interface has no virtual destructor (an object is released,
// never deleted through this pointer):
//   - OnConnected .. OnSent: called by the channel's connection thread;
//   - ReadValue .. WriteTag and WaitInterfaceReady: the drvIO dispatch;
//   - OnBeforeStart .. OnBeforeStop: the start and stop hooks;
//   - OnParameterChanged and ReadStatistics: the driver's special tags.

#include "kit/IOCom.h"
#include "kit/SIORequest.h"
#include "morvel/morvel.h"

#include <cstdint>

class CBuffer;

// {5A2819C6-E745-43F1-A465-C3B4EFE51E83}
constexpr GUID IID_IIOHost = {0x5A2819C6, 0xE745, 0x43F1, {0xA4, 0x65, 0xC3, 0xB4, 0xEF, 0xE5, 0x1E, 0x83}};

class IIOHost : public IUnknown {
public:
    static constexpr GUID kIID = IID_IIOHost;

    // Channel callbacks.
    virtual HRESULT OnConnected() = 0;
    virtual HRESULT OnDisconnected() = 0;
    // Before each read of unsolicited frames; negative: not now.
    virtual HRESULT CanReceive() = 0;
    // Around every write of a frame (the result of OnBeforeSend is not used by the channels).
    virtual HRESULT OnBeforeSend(CBuffer& frame) = 0;
    // After every frame read.
    virtual HRESULT OnReceived(CBuffer& frame) = 0;
    // An unsolicited frame.
    virtual HRESULT ProcessFrame(CBuffer& frame) = 0;
    // Reads one frame into frame; request holds the frame sent for a reply, or is empty for
    // unsolicited frames.
    virtual HRESULT ReadFrame(CBuffer& frame, CBuffer& request) = 0;
    // Queues one host event row (severity, source, code, formatted text). Null format: E_POINTER.
    virtual HRESULT PostEvent(std::int32_t severity, std::int32_t source, std::int32_t code, const char* format, ...)
        __attribute__((format(printf, 5, 6))) = 0;
    virtual HRESULT OnSent(CBuffer& frame) = 0;

    // The drvIO dispatch, one slot per operation (EIOOperation); value is drvIO's value argument.
    virtual HRESULT ReadValue(SIORequest* request, HVALUE value) = 0;
    virtual HRESULT WriteValue(SIORequest* request, HVALUE value) = 0;
    virtual HRESULT ReadBlock(SIORequest* request, HVALUE value) = 0;
    virtual HRESULT WriteBlock(SIORequest* request, HVALUE value) = 0;
    virtual HRESULT ReadBlockElement(SIORequest* request, HVALUE value) = 0;
    virtual HRESULT WriteBlockElement(SIORequest* request, HVALUE value) = 0;
    virtual HRESULT MaskWriteValue(SIORequest* request, HVALUE value) = 0;
    virtual HRESULT MaskWriteBlockElement(SIORequest* request, HVALUE value) = 0;
    virtual HRESULT MaskWrite(SIORequest* request, HVALUE value) = 0;
    virtual HRESULT ReadTag(SIORequest* request, HVALUE value) = 0;
    virtual HRESULT WriteTag(SIORequest* request, HVALUE value) = 0;

    // Start and stop hooks. OnAfterStart gets the start's result (S_OK, 1 offline, or a failure).
    virtual HRESULT OnBeforeStart() = 0;
    virtual HRESULT OnAfterStart(HRESULT startResult) = 0;
    virtual HRESULT OnAfterStop() = 0;
    virtual HRESULT OnBeforeStop() = 0;

    // A setting of the protocol object's copy was changed through a special tag.
    virtual HRESULT OnParameterChanged(const char* name) = 0;
    // Before the first tag request: waits while the channel's first connection attempt is pending.
    virtual HRESULT WaitInterfaceReady(SIORequest* request, HVALUE value) = 0;
    // The statistics tags (N4 = 1000 to 1004, 1100 to 1103) into value.
    virtual HRESULT ReadStatistics(std::uint32_t number, HVALUE value) = 0;

protected:
    ~IIOHost() = default;
};
