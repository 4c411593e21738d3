#pragma once
// The 102 host with the meter extensions (role 1001). It runs as a 102 host: its protocol code is
// 102, so every protocol-code test treats it as 102, and its "HOST created" line names 102. It adds
// its own rows to the type dictionary, its element codecs and its station class.

#include "iec/CIEC102.h"

class CIEC102_ZIV : public CIEC102 {
public:
    explicit CIEC102_ZIV(CIOFactory& owner);

    HRESULT DecodeElement(EIECElement element, CIECBufferReader& reader, HVALUE value, std::int32_t elementIndex,
                          std::uint8_t parameter) override;
    HRESULT EncodeElement(EIECElement element, CBuffer& out, HVALUE value, std::int32_t elementIndex,
                          std::uint8_t parameter) override;
    HRESULT FormatElement(EIECElement element, CIECBufferReader& reader, std::uint32_t address, HVALUE value) override;
    CStation* NewStationObject(const SStationDataFields& record) override;

protected:
    ~CIEC102_ZIV() override = default;
};
