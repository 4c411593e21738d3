/*
 * Unpacks the event record into three value elements and a timestamp, or into one trace line. Both
 * paths first take the whole record, so a cut one fails before the value or the text is touched.
 */
#include "iec/ZivEventRecord.h"

#include "iec/CIEC102ElementCodec.h"
#include "iec/CIECBufferReader.h"
#include "iec/IECNumbers.h"
#include "iec/ZivRecord.h"
#include "iec/app/CData.h"
#include "platform/Format.h"

#include <cstring>

namespace ziv {

bool DecodeEvent(const CIEC102ElementCodec& codec, CIECBufferReader& reader, CData& item)
{
    std::uint8_t r[kEventOctets];
    if (!TakeRecord(reader, r, kEventOctets)) return false;
    std::uint8_t o[7];
    std::memcpy(o, r + 2, 7);
    TIME t{};
    // Converted before the first element is set, so a bad time leaves the value unchanged.
    if (!codec.DecodeCP56(o, t)) return false;
    const HVALUE v = item.GetValue();
    return hvSetAtU8(v, 0, r[0]) && hvSetAtU8(v, 1, static_cast<std::uint8_t>(r[1] >> 1)) &&
           hvSetAtU8(v, 2, r[1] & 0x01) && SetRecordTime(codec, item, t);
}

bool FormatEvent(CIECBufferReader& reader, std::string& text)
{
    std::uint8_t r[kEventOctets];
    if (!TakeRecord(reader, r, kEventOctets)) return false;
    // Milliseconds are the low ten bits, seconds the upper six: 0x14FA prints as 05.250.
    const unsigned w = U16(r + 2);
    const std::uint8_t* t = r + 4;
    platform::AppendFormat(text, "  EVENT(spq=%u, sva=%u, %02u/%02u/%04u %02u:%02u:%02u.%03u)", unsigned{r[1]} >> 1,
                           unsigned{r[0]}, t[2] & 0x1Fu, t[3] & 0x0Fu, IECFullYear(t[4] & 0x7Fu), t[1] & 0x1Fu,
                           t[0] & 0x3Fu, w >> 10, w & 0x3FFu);
    return true;
}

}  // namespace ziv
