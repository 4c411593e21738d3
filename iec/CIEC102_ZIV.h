#pragma once
// The 102 host with the meter extensions (role 1001). It runs as a 102 host: its protocol code is
// 102, so every protocol-code test treats it as 102, and its "HOST created" line names 102. It adds
// its own rows to the type dictionary, its element codecs and its station class.

#include "iec/CIEC102.h"

class CIEC102_ZIV : public CIEC102 {
public:
    explicit CIEC102_ZIV(CIOFactory& owner);

    bool DecodeElement(std::uint8_t code, CIECBufferReader& reader, CData& item, std::int32_t elementIndex,
                       std::uint8_t parameter) override;
    bool EncodeElement(std::uint8_t code, CBuffer& out, CData& item, std::int32_t elementIndex,
                       std::uint8_t parameter) override;
    bool FormatElement(std::uint8_t code, CIECBufferReader& reader, std::uint32_t address, std::string& text) override;
    CStation* NewStationObject(const SStationDataFields& record) override;

    // A password write (183) in a variable frame: from the password to the checksum.
    void MarkSecretOctets(CBuffer& frame) const override;
    bool HoldsReceiveDump() const override { return true; }
    // Marks the password before the channel writes and dumps the frame.
    HRESULT OnBeforeSend(CBuffer& frame) override;

protected:
    ~CIEC102_ZIV() override = default;
};
