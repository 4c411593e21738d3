#pragma once
// The meter's single-point event (9 octets): SVA, SPQ with its low bit, and a 102 CP56 that becomes
// the value's timestamp. The value is an array of three unsigned 8-bit numbers.

#include <cstdint>
#include <string>

class CData;
class CIEC102ElementCodec;
class CIECBufferReader;

namespace ziv {

constexpr std::uint32_t kEventOctets = 9;

bool DecodeEvent(const CIEC102ElementCodec& codec, CIECBufferReader& reader, CData& item);
bool FormatEvent(CIECBufferReader& reader, std::string& text);

}  // namespace ziv
