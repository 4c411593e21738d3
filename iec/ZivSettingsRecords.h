#pragma once
// The meter's settings elements: the password and the contract number (unsigned 32-bit each), the
// AJUSTES selector (LNG, CNJ, GRP octets, carried in bits 0-23 of the item's quality word) and the
// parameter data it selects: the IDMAE text (20 octets, zero-padded Latin-1; UTF-8 in the value) or
// the three VTCD parameters (unsigned 32-bit hundredths; doubles in the value).
//
// The password is never traced: its element traces as the word PASSWORD alone.

#include <cstdint>
#include <string>

class CBuffer;
class CData;
class CIEC102ElementCodec;
class CIECBufferReader;

namespace ziv {

constexpr std::uint32_t kAjustesMask = 0xFFFFFF;
constexpr std::uint32_t kSelectorIdmae = 0x040514;          // LNG 20, CNJ 5, GRP 4
constexpr std::uint32_t kSelectorVtcdParameters = 0x02090C; // LNG 12, CNJ 9, GRP 2
constexpr std::uint32_t kIdmaeOctets = 20;
constexpr std::uint32_t kVtcdParameterOctets = 12;
constexpr std::uint32_t kVtcdParameterCount = 3;

// Password (14) and contract number (20).
bool DecodeNumber32(CIECBufferReader& reader, CData& item);
bool EncodeNumber32(const CIEC102ElementCodec& codec, CBuffer& buffer, CData& item);
bool FormatPassword(CIECBufferReader& reader, std::string& text);
bool FormatContract(CIECBufferReader& reader, std::string& text);

// AJUSTES (21).
bool DecodeAjustes(CIECBufferReader& reader, CData& item);
bool EncodeAjustes(CBuffer& buffer, const CData& item);
bool FormatAjustes(CIECBufferReader& reader, std::string& text);

// Parameter data (22), chosen by the selector already in the item's quality word; any other
// selector decodes nothing and succeeds, and encodes nothing and fails.
bool DecodeParameters(CIECBufferReader& reader, CData& item);
bool EncodeParameters(const CIEC102ElementCodec& codec, CBuffer& buffer, CData& item);
// The selector comes from the three octets before the reader's position (the AJUSTES element).
bool FormatParameters(CIECBufferReader& reader, std::string& text);

// A VTCD parameter as sent: hundredths rounded to nearest, below 0 giving 0 and above the unsigned
// 32-bit range its largest number.
std::uint32_t VtcdParameterOnWire(double value);

}  // namespace ziv
