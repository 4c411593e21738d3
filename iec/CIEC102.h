#pragma once
// The IEC 60870-5-102 host (protocol code 102): the 102 type dictionary and element codecs, and a
// data unit identifier that carries a record address after the common address.

#include "iec/CIEC.h"

class CIEC102 : public CIEC {
public:
    explicit CIEC102(CIOFactory& owner);

    bool IsIEC102() const override { return true; }
    // One octet, the record address: false when the data end first.
    bool ReadRecordAddress(CIECBufferReader& reader, SIECDataUnitId& id) const override;
    // Appends the record address octet: false when the buffer cannot grow.
    bool WriteRecordAddress(CBuffer& out, const SIECDataUnitId& id) const override;
    bool DecodeElement(std::uint8_t code, CIECBufferReader& reader, CData& item, std::int32_t elementIndex,
                       std::uint8_t parameter) override;
    bool EncodeElement(std::uint8_t code, CBuffer& out, CData& item, std::int32_t elementIndex,
                       std::uint8_t parameter) override;
    bool FormatElement(std::uint8_t code, CIECBufferReader& reader, std::uint32_t address, std::string& text) override;
    CStation* NewStationObject(const SStationDataFields& record) override;

protected:
    ~CIEC102() override = default;
};
