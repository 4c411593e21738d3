#pragma once
// The parse blob of a tag that names a command with its action ("SEnt:5.Execute(ShortPulse)"): the
// select/execute primitive reads what the tag asks for through GetData.

#include "iec/app/EIECCommandAction.h"
#include "iec/app/EIECCommandQualifier.h"
#include "iec/app/EIECCommandType.h"
#include "iec/app/SIECAddressRecord.h"
#include "kit/IIOParseBlob.h"

#include <cstdint>

// The fields of a command blob.
struct SIECCommandData {
    std::uint32_t hasStation = 0; // 1 when the tag named its station
    std::uint16_t station = 0;
    EIECCommandType commandType = EIECCommandType::SC;
    SIECAddressRecord address;
    EIECCommandAction action = EIECCommandAction::Select;
    EIECCommandQualifier qualifier = EIECCommandQualifier::None;
};

// {76CBC149-3E04-4BDE-86E5-10FE257985AE}
constexpr GUID IID_IIECCommandBlob = {0x76CBC149, 0x3E04, 0x4BDE, {0x86, 0xE5, 0x10, 0xFE, 0x25, 0x79, 0x85, 0xAE}};

class IIECCommandBlob : public IIOParseBlob {
public:
    static constexpr GUID kIID = IID_IIECCommandBlob;

    // The blob's own fields (valid while the blob is held; blobs never change after creation).
    virtual const SIECCommandData* GetData() = 0;

protected:
    ~IIECCommandBlob() = default;
};
