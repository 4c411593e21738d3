#pragma once
// The meter's information records: ZIV205 (the answer to a record 204 request, 114 octets) and
// ZIVCFG (the configuration, 246 octets). Both become arrays of values.

#include <cstdint>
#include <string>

class CData;
class CIEC102ElementCodec;
class CIECBufferReader;

namespace ziv {

constexpr std::uint32_t kZiv205Octets = 114;
constexpr std::uint32_t kZivCfgOctets = 246;

// Elements 0 to 32 of the item's value; false for a cut record or a time that does not convert.
bool DecodeZiv205(const CIEC102ElementCodec& codec, CIECBufferReader& reader, CData& item);
// Elements 0 to 22 of the item's value; false like DecodeZiv205.
bool DecodeZivCfg(const CIEC102ElementCodec& codec, CIECBufferReader& reader, CData& item);
// The trace texts; a cut record appends nothing and gives false.
bool FormatZiv205(CIECBufferReader& reader, std::string& text);
bool FormatZivCfg(CIECBufferReader& reader, std::string& text);

}  // namespace ziv
