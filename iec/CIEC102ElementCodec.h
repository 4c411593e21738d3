#pragma once
// The information elements of IEC 60870-5-102 (EIEC102Element): counters with their qualifier,
// the 102 time tags CP40 and CP56, the product information, and the address and signature octets
// of the requests. The identifier carries a record address after the common address.

#include "iec/IIECElementCodec.h"
#include "kit/CSafeHVALUE.h"

#include <cstdint>

class CIEC102ElementCodec : public CSafeHVALUE, public IIECElementCodec {
public:
    explicit CIEC102ElementCodec(const TIOApi<CIOGlobals>& owner);

    bool ReadRecordAddress(CIECBufferReader& reader, SIECDataUnitId& id) override;
    bool WriteRecordAddress(CBuffer& buffer, const SIECDataUnitId& id) override;
    bool DecodeElement(std::uint8_t code, CIECBufferReader& reader, CData& item, int index,
                       std::uint8_t parameter) override;
    bool EncodeElement(std::uint8_t code, CBuffer& buffer, CData& item, int index, std::uint8_t parameter) override;
    bool FormatElement(std::uint8_t code, CIECBufferReader& reader, std::uint32_t ioa, std::string& text) override;

    // The seven octets of a 102 CP56 as a TIME (logged and false when the fields are no time).
    bool DecodeCP56(const std::uint8_t (&octets)[7], TIME& out) const;

private:
    // The five octets shared by CP40 and CP56 (minute to year) with the seconds and milliseconds
    // given: the time, and the IV SU TIS ETI PTI bits into the item.
    bool DecodeTimeTag(const std::uint8_t* five, std::uint32_t second, std::uint32_t millisecond, CData* item,
                       TIME& out) const;
    bool EncodeTimeTag(CBuffer& buffer, CData& item, std::uint32_t element, bool withSeconds);
};
