#pragma once
// The parse blob of a tag that names an information object (or a command): the protocol host, the
// point store and the tag primitives read what the tag addresses through GetData.

#include "iec/EIECEventSendFlags.h"
#include "iec/app/SIECAddressRecord.h"
#include "kit/IIOParseBlob.h"

#include <cstdint>

// The fields of an object blob.
struct SIECObjectIOData {
    std::uint32_t hasStation = 0; // 1 when the tag named its station
    std::uint16_t station = 0;
    std::int32_t typeCode = -1; // EIECObjectType 14..20, a command type 0..13 used as object, or -1
    SIECAddressRecord address;
    EIECEventSendFlags sendFlags = EIECEventSendFlags::None;
};

// {B8F5AD74-BC80-4EDF-945B-D6434E34965E}
constexpr GUID IID_IIECObjectIOBlob = {0xB8F5AD74, 0xBC80, 0x4EDF, {0x94, 0x5B, 0xD6, 0x43, 0x4E, 0x34, 0x96, 0x5E}};

class IIECObjectIOBlob : public IIOParseBlob {
public:
    static constexpr GUID kIID = IID_IIECObjectIOBlob;

    // The blob's own fields (valid while the blob is held; blobs never change after creation).
    virtual const SIECObjectIOData* GetData() = 0;

protected:
    ~IIECObjectIOBlob() = default;
};
