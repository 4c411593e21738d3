#pragma once
// The IEC 60870-5-101 and -104 host: the base of the six roles of that family. It carries the
// 101/104 type dictionary and the family's element codecs; the data unit identifier has no record
// address. The roles choose the station class.

#include "iec/CIEC.h"

class CIEC101 : public CIEC {
public:
    CIEC101(CIOFactory& owner, std::int32_t protocol);

    bool IsIEC102() const override { return false; }
    // Nothing follows the common address: true.
    bool ReadRecordAddress(CIECBufferReader& reader, SIECDataUnitId& id) const override;
    bool WriteRecordAddress(CBuffer& out, const SIECDataUnitId& id) const override;
    bool DecodeElement(std::uint8_t code, CIECBufferReader& reader, CData& item, std::int32_t elementIndex,
                       std::uint8_t parameter) override;
    bool EncodeElement(std::uint8_t code, CBuffer& out, CData& item, std::int32_t elementIndex,
                       std::uint8_t parameter) override;
    bool FormatElement(std::uint8_t code, CIECBufferReader& reader, std::uint32_t address, std::string& text) override;
    void OnStationCreated(CStation& station) override;

protected:
    ~CIEC101() override = default;
};
