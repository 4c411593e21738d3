#pragma once
// The voltage-dip records: VTCD (41 octets: voltages before, duration, three values, voltages
// after, a 102 CP56 as the value's timestamp) and SECUENCIA (24 octets: six singles), the latter
// at record address 210.
//
// The trace has no record address: it takes a record of exactly the SECUENCIA size as SECUENCIA.

#include <cstdint>
#include <string>

class CData;
class CIEC102ElementCodec;
class CIECBufferReader;

namespace ziv {

constexpr std::uint32_t kVtcdOctets = 41;
constexpr std::uint32_t kSequenceOctets = 24;
constexpr std::uint8_t kSequenceRecordAddress = 210;

// VTCD: elements 0 to 9 of the item's value; SECUENCIA: the value becomes an array of six doubles
// (values), its timestamp kept.
bool DecodeVtcd(const CIEC102ElementCodec& codec, CIECBufferReader& reader, CData& item);
bool FormatVtcd(CIECBufferReader& reader, std::string& text);

}  // namespace ziv
