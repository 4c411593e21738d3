/*
 * Decodes and traces two record layouts that arrive through the same element. The decoder tells
 * them apart by the record address in the item's data unit id, the tracer by the number of octets
 * left. The shorter layout replaces the value with a new array, whereas the longer one fills
 * elements of the value it is given and stamps it last.
 */
#include "iec/ZivVtcdRecords.h"

#include "iec/CIEC102ElementCodec.h"
#include "iec/CIECBufferReader.h"
#include "iec/IECNumbers.h"
#include "iec/SIECDataUnitId.h"
#include "iec/ZivRecord.h"
#include "iec/app/CData.h"
#include "platform/Format.h"

#include <cstring>

namespace ziv {

namespace {

constexpr std::uint32_t kSequenceValues = 6;

}  // namespace

bool DecodeVtcd(const CIEC102ElementCodec& codec, CIECBufferReader& reader, CData& item)
{
    const HVALUE v = item.GetValue();
    if (item.DataUnitId().recordAddress == kSequenceRecordAddress) {
        std::uint8_t r[kSequenceOctets];
        if (!TakeRecord(reader, r, kSequenceOctets)) return false;
        if (!hvSetArray(v, MORVEL_TYPE_ARRAY_HVAL, kSequenceValues)) return false;
        for (std::uint32_t i = 0; i < kSequenceValues; ++i) {
            if (!hvSetAtR64(v, i, F32(r + 4 * i))) return false;
        }
        return true;
    }
    std::uint8_t r[kVtcdOctets];
    if (!TakeRecord(reader, r, kVtcdOctets)) return false;
    std::uint8_t o[7];
    std::memcpy(o, r + 34, 7);
    TIME t{};
    // The time sits at the record's end, octets 34 to 40, but is converted first, so a bad one
    // leaves the elements untouched.
    if (!codec.DecodeCP56(o, t)) return false;
    bool ok = true;
    for (std::uint32_t i = 0; i < 3; ++i) ok = ok && hvSetAtR64(v, i, F32(r + 4 * i));
    ok = ok && hvSetAtU32(v, 3, U32(r + 12));
    for (std::uint32_t i = 0; i < 3; ++i) ok = ok && hvSetAtU16(v, 4 + i, U16(r + 16 + 2 * i));
    // Octets 22 to 33 fill elements 7 to 9. The offsets are not multiples of four, which F32
    // allows because it builds each number octet by octet.
    for (std::uint32_t i = 0; i < 3; ++i) ok = ok && hvSetAtR64(v, 7 + i, F32(r + 22 + 4 * i));
    return ok && SetRecordTime(codec, item, t);
}

bool FormatVtcd(CIECBufferReader& reader, std::string& text)
{
    // This must be equality: a 41-octet record also has at least 24 octets left and belongs to the
    // longer layout. Any other remainder below 41 fails in TakeRecord.
    if (reader.GetRemaining() == kSequenceOctets) {
        std::uint8_t r[kSequenceOctets];
        if (!TakeRecord(reader, r, kSequenceOctets)) return false;
        platform::AppendFormat(text, "  SECUENCIA(%f,%f,%f,%f,%f,%f)", double{F32(r)}, double{F32(r + 4)},
                               double{F32(r + 8)}, double{F32(r + 12)}, double{F32(r + 16)}, double{F32(r + 20)});
        return true;
    }
    std::uint8_t r[kVtcdOctets];
    if (!TakeRecord(reader, r, kVtcdOctets)) return false;
    // Not a plain millisecond count: 0xEA60 prints as 58.608, not 60.000.
    const unsigned w = U16(r + 34);
    const std::uint8_t* t = r + 36;
    platform::AppendFormat(text,
                           "  VTCD(%02u/%02u/%04u %02u:%02u:%02u.%03u tensBefore(%f,%f,%f), duration=%ums, "
                           "val(%04X,%04X,%04X), tensAfter(%f,%f,%f))",
                           t[2] & 0x1Fu, t[3] & 0x0Fu, IECFullYear(t[4] & 0x7Fu), t[1] & 0x1Fu, t[0] & 0x3Fu, w >> 10,
                           w & 0x3FFu, double{F32(r)}, double{F32(r + 4)}, double{F32(r + 8)}, U32(r + 12),
                           unsigned{U16(r + 16)}, unsigned{U16(r + 18)}, unsigned{U16(r + 20)}, double{F32(r + 22)},
                           double{F32(r + 26)}, double{F32(r + 30)});
    return true;
}

}  // namespace ziv
