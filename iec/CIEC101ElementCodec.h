#pragma once
// The information elements of IEC 60870-5-101 and -104: one decoder, one encoder and one trace
// text per element code (EIECElement). A decoder writes the element into the item's value and into
// bits of its quality and flags words; an encoder does the reverse. The codec keeps no state: the
// "IEC.UseBoolean.*" settings are read at every call, time tags are completed against the value
// library's clock.
//
// Time tags are local time (the value library's broken-down time in the process time zone).

#include "iec/IIECElementCodec.h"
#include "kit/CSafeHVALUE.h"

#include <cstdint>

class CBoolProp;
class CConfigData;

class CIEC101ElementCodec : public CSafeHVALUE, public IIECElementCodec {
public:
    // settings: the host's settings (the boolean conversions); null reads every setting as 0.
    CIEC101ElementCodec(const TIOApi<CIOGlobals>& owner, const CConfigData* settings);

    // The identifier of 101 and 104 has no record address: nothing is read or written.
    bool ReadRecordAddress(CIECBufferReader& reader, SIECDataUnitId& id) override;
    bool WriteRecordAddress(CBuffer& buffer, const SIECDataUnitId& id) override;
    bool DecodeElement(std::uint8_t code, CIECBufferReader& reader, CData& item, int index,
                       std::uint8_t parameter) override;
    bool EncodeElement(std::uint8_t code, CBuffer& buffer, CData& item, int index, std::uint8_t parameter) override;
    bool FormatElement(std::uint8_t code, CIECBufferReader& reader, std::uint32_t ioa, std::string& text) override;

    // A received CP24Time2a (milliseconds of the minute, minute octet) completed with the hour of
    // the current time nearest to it: the hour before when the received minute lies more than 30
    // minutes ahead of now, the hour after when it lies more than 30 minutes behind.
    bool CompleteCP24Time(std::uint16_t milliseconds, std::uint8_t minuteOctet, TIMEX& out) const;

private:
    bool UseBoolean(const CBoolProp& setting) const;
    bool DecodeDoubleState(CData& item, std::uint8_t state, const CBoolProp& setting, bool emptyOnUnknown);
    bool EncodeDoubleState(CData& item, const CBoolProp& setting, std::uint8_t& state);
    bool DecodeCP56Time2a(CIECBufferReader& reader, CData& item, int index);
    bool EncodeCP56Time2a(CBuffer& buffer, CData& item, int index);
    bool DecodeCP24Time2a(CIECBufferReader& reader, CData& item);
    bool EncodeCP24Time2a(CBuffer& buffer, CData& item);

    const CConfigData* m_settings;
};
