/*
 * Unpacks two fixed-layout records into elements of an existing array, and traces each as little
 * more than its time. The decoders take the whole record, then set elements from fixed octet
 * offsets. The writes are chained through ok, so the first failure skips the rest but leaves the
 * elements already set.
 */
#include "iec/ZivInfoRecords.h"

#include "iec/CIEC102ElementCodec.h"
#include "iec/CIECBufferReader.h"
#include "iec/IECNumbers.h"
#include "iec/ZivRecord.h"
#include "iec/app/CData.h"
#include "platform/Format.h"

#include <cstring>

namespace ziv {

namespace {

bool SetCP56(const CIEC102ElementCodec& codec, HVALUE value, std::uint32_t index, const std::uint8_t* p)
{
    std::uint8_t o[7];
    std::memcpy(o, p, 7);
    TIME t{};
    return codec.DecodeCP56(o, t) && hvSetAtTIME(value, index, t);
}

}  // namespace

bool DecodeZiv205(const CIEC102ElementCodec& codec, CIECBufferReader& reader, CData& item)
{
    std::uint8_t r[kZiv205Octets];
    if (!TakeRecord(reader, r, kZiv205Octets)) return false;
    const HVALUE v = item.GetValue();
    bool ok = SetCP56(codec, v, 0, r);
    // Eleven groups of six octets, a single and a signed 16-bit number, start at octet 7. The
    // last, k = 10, reads octets 67 to 72 into elements 21 and 22, so element 23 goes on at octet
    // 73.
    for (std::uint32_t k = 0; k <= 10; ++k) {
        ok = ok && hvSetAtR32(v, 1 + 2 * k, F32(r + 7 + 6 * k)) && hvSetAtI16(v, 2 + 2 * k, I16(r + 11 + 6 * k));
    }
    ok = ok && hvSetAtR32(v, 23, F32(r + 73)) && hvSetAtR32(v, 24, F32(r + 77)) && hvSetAtU32(v, 25, U24(r + 81)) &&
         hvSetAtU16(v, 26, U16(r + 84)) && hvSetAtU16(v, 27, U16(r + 86)) && hvSetAtU16(v, 28, U16(r + 88));
    ok = ok && SetCP56(codec, v, 29, r + 90) && SetCP56(codec, v, 30, r + 97) && SetCP56(codec, v, 31, r + 104);
    return ok && hvSetAtI16(v, 32, I16(r + 111));
}

bool DecodeZivCfg(const CIEC102ElementCodec& codec, CIECBufferReader& reader, CData& item)
{
    std::uint8_t r[kZivCfgOctets];
    if (!TakeRecord(reader, r, kZivCfgOctets)) return false;
    const HVALUE v = item.GetValue();
    TIME protocol{};
    // The time at octets 9 to 13 is converted before any element is set; a bad one leaves the
    // array as it was.
    if (!ZivTimeA(codec, r + 9, protocol)) return false;
    bool ok = hvSetAtU8(v, 0, r[0]) && hvSetAtU16(v, 1, U16(r + 1)) && hvSetAtU8(v, 2, r[3]) &&
              hvSetAtU32(v, 3, U32(r + 4)) && hvSetAtU8(v, 4, r[8]) && hvSetAtTIME(v, 5, protocol);
    for (std::uint32_t i = 0; i < 4; ++i) ok = ok && hvSetAtU8(v, 6 + i, r[14 + i]);
    ok = ok && hvSetAtSTR(v, 10, Latin1FieldText(r + 18, 20).c_str());
    for (std::uint32_t i = 0; i < 4; ++i) ok = ok && hvSetAtU8(v, 11 + i, r[38 + i]);
    // Unsigned tenths: 1234 becomes 123.4.
    for (std::uint32_t i = 0; i < 4; ++i) ok = ok && hvSetAtR64(v, 15 + i, U32(r + 42 + 4 * i) / 10.0);
    for (std::uint32_t i = 0; i < 4; ++i) ok = ok && hvSetAtU8(v, 19 + i, r[58 + i]);
    // Octets 62 to 245 are not decoded, but TakeRecord has already moved the reader past them.
    return ok;
}

bool FormatZiv205(CIECBufferReader& reader, std::string& text)
{
    std::uint8_t r[kZiv205Octets];
    if (!TakeRecord(reader, r, kZiv205Octets)) return false;
    const unsigned w = U16(r);
    const std::uint8_t* t = r + 2;
    // The day octet also carries the leading number in its top three bits: 0x65 prints 3 and day
    // 05.
    platform::AppendFormat(text, "  ZIV205(%u %02u/%02u/%04u %02u:%02u:%02u.%03u)", (t[2] >> 5) & 7u, t[2] & 0x1Fu,
                           t[3] & 0x0Fu, IECFullYear(t[4] & 0x7Fu), t[1] & 0x1Fu, t[0] & 0x3Fu, w >> 10, w & 0x3FFu);
    return true;
}

bool FormatZivCfg(CIECBufferReader& reader, std::string& text)
{
    std::uint8_t r[kZivCfgOctets];
    if (!TakeRecord(reader, r, kZivCfgOctets)) return false;
    const SZivTimeFields f = ZivTimeFields(r + 9);
    platform::AppendFormat(text, "  ZIVCFG(protocol=%02u/%02u/%04u %02u:%02u, )", f.day, f.month, f.year, f.hour,
                           f.minute);
    return true;
}

}  // namespace ziv
