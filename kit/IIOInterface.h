#pragma once
// A communication channel as the protocol object (CIOHost) sees it; implemented by CPhysicalLayer and
// its kinds (serial, modem, Ethernet, RAS).
//
// The slots are in this order and the interface has no virtual destructor (a channel is released,
// never deleted through this pointer). Release to 0 stops the connection thread and deletes.
//
// Threads: ReadByte and Read are called by the protocol's frame reader, which runs on the channel's
// connection thread (inside its receive loop and its transactions). The other operations may be
// called from any thread.

#include "kit/EPhysicalLayerState.h"
#include "kit/IOCom.h"
#include "kit/SIORequest.h"
#include "kit/SPhysicalLayerStatistics.h"
#include "kit/STransactCounters.h"
#include "morvel/morvel.h"

#include <cstdint>

class CBuffer;

// {49AC7F78-3947-46C9-82C2-847E74EB8F3B}
constexpr GUID IID_IIOInterface = {0x49AC7F78, 0x3947, 0x46C9, {0x82, 0xC2, 0x84, 0x7E, 0x74, 0xEB, 0x8F, 0x3B}};

class IIOInterface : public IUnknown {
public:
    static constexpr GUID kIID = IID_IIOInterface;

    // Stops the connection thread and waits for it. S_OK.
    virtual HRESULT Stop() = 0;
    // Sends send (null: receive only) and reads one reply frame into reply (null: send only) on the
    // connection thread. Only while connected; otherwise E_FAIL with counters->SendFailures 1.
    // counters may be null.
    virtual HRESULT Transact(CBuffer* send, CBuffer* reply, STransactCounters* counters) = 0;
    // One octet within the channel's time-out (kIOErrTimeout when none came).
    virtual HRESULT ReadByte(std::uint8_t* octet) = 0;
    // Exactly count octets into buffer within the channel's time-out.
    virtual HRESULT Read(std::uint8_t* buffer, std::uint32_t count) = 0;
    // The channel's driver tags (N1 = -1, N3 2 to 5). Base: N3 0 and N4 2 give the state; else E_FAIL.
    virtual HRESULT GetProperty(std::uint16_t n3, std::uint16_t n4, SIORequest* request, HVALUE value) = 0;
    // Base: E_FAIL.
    virtual HRESULT SetProperty(std::uint16_t n3, std::uint16_t n4, SIORequest* request, HVALUE value) = 0;
    // Writes the state; kIOStatePending while the first connection attempt is pending, else S_OK.
    // Null out pointer: E_POINTER.
    virtual HRESULT GetStatus(EPhysicalLayerState* state) = 0;
    // Drops the link (a kind may then switch to its other address). Base: E_NOTIMPL.
    virtual HRESULT ForceDisconnect(bool switchoverAllowed) = 0;
    // Brings the time counters up to date and copies Total and Partial. Null: E_POINTER.
    virtual HRESULT GetStatistics(SPhysicalLayerStatistics* statistics) = 0;

protected:
    ~IIOInterface() = default;
};
