#pragma once
// What the meter records share: taking a whole record off the reader, little-endian fields out of
// its octets, the five-octet meter time, and the text of a totals qualifier.
//
// A record that is longer than what remains of the ASDU is not taken: its octets are all zero, the
// reader moves to the end of the data and the element fails.

#include "kit/CSafeHVALUE.h"

#include <cstdint>
#include <string>

class CData;
class CIECBufferReader;

namespace ziv {

// The largest record (ZIVCFG).
constexpr std::uint32_t kMaxRecordOctets = 246;

// Copies n octets off the reader; false (out zeroed, reader at its end) when fewer remain.
bool TakeRecord(CIECBufferReader& reader, std::uint8_t* out, std::uint32_t n);

inline std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t U24(const std::uint8_t* p) { return p[0] | (p[1] << 8) | (static_cast<std::uint32_t>(p[2]) << 16); }
inline std::uint32_t U32(const std::uint8_t* p) { return U24(p) | (static_cast<std::uint32_t>(p[3]) << 24); }
inline std::int16_t I16(const std::uint8_t* p) { return static_cast<std::int16_t>(U16(p)); }
inline std::int32_t I32(const std::uint8_t* p) { return static_cast<std::int32_t>(U32(p)); }
float F32(const std::uint8_t* p);

// The fields of a meter time (minute, hour, day, month, year; the year already in full).
struct SZivTimeFields {
    unsigned minute = 0, hour = 0, day = 0, month = 0, year = 0;
};
SZivTimeFields ZivTimeFields(const std::uint8_t* five);
// The five octets of a meter time as a TIME; a time that does not convert is logged and gives false.
bool ZivTimeA(const CSafeHVALUE& log, const std::uint8_t* five, TIME& out);

// The octets of a text field up to its first zero octet (at most n), read as Latin-1, in UTF-8.
std::string Latin1FieldText(const std::uint8_t* octets, std::uint32_t n);
// UTF-8 text as Latin-1 octets; false for text that is no UTF-8 or holds a character above U+00FF.
bool Utf8ToLatin1(const char* text, std::string& out);

// The record's time as the value's timestamp, marked as taken from the frame.
bool SetRecordTime(const CSafeHVALUE& log, CData& item, const TIME& time);

// The names of the set qualifier bits, in bit order, joined by "," inside "<" and ">"; empty when
// none is set.
std::string ZivQualityText(std::uint8_t qualifier);

}  // namespace ziv
