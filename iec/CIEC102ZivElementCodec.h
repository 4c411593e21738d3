#pragma once
// The element codecs of the meter extension: codes 13 to 22 (the meter records, each family in its
// own file beside this one); every other code is a 102 element.

#include "iec/CIEC102ElementCodec.h"

class CIEC102ZivElementCodec : public CIEC102ElementCodec {
public:
    explicit CIEC102ZivElementCodec(const TIOApi<CIOGlobals>& owner);

    // Codes 13 to 22 are the meter's.
    static bool IsZivCode(std::uint8_t code);

    bool DecodeElement(std::uint8_t code, CIECBufferReader& reader, CData& item, int index,
                       std::uint8_t parameter) override;
    bool EncodeElement(std::uint8_t code, CBuffer& buffer, CData& item, int index, std::uint8_t parameter) override;
    bool FormatElement(std::uint8_t code, CIECBufferReader& reader, std::uint32_t ioa, std::string& text) override;
};
