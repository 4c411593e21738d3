#pragma once
// The socket side of a TCP or UDP channel (the Ethernet and RAS kinds), answered by the channel's
// QueryInterface: its local and peer addresses and which of its two configured addresses is active.
//
// The slots are in this order and the interface has no virtual destructor (objects are released).

#include "kit/IOCom.h"
#include "kit/channels/SSocketAddress.h"

#include <cstdint>

// {D391FFFE-694C-4EEB-86C1-DEF921F24B12}
constexpr GUID IID_IIOSocket = {0xD391FFFE, 0x694C, 0x4EEB, {0x86, 0xC1, 0xDE, 0xF9, 0x21, 0xF2, 0x4B, 0x12}};

class IIOSocket : public IUnknown {
public:
    static constexpr GUID kIID = IID_IIOSocket;

    // The data socket's own address; E_FAIL (and a zeroed record) without a data socket. Null: E_POINTER.
    virtual HRESULT GetLocalAddress(SSocketAddress* address) = 0;
    // The remote side's address; E_FAIL (and a zeroed record) without one. Null: E_POINTER.
    virtual HRESULT GetPeerAddress(SSocketAddress* address) = 0;
    // 0 while the main address is active, 1 while the backup address is.
    virtual std::int32_t GetActiveIP() = 0;

protected:
    ~IIOSocket() = default;
};
