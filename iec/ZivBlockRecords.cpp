/*
 * Reads blocks whose size depends on the object address: n totals of five octets each, a number
 * followed by its quality octet, then five octets of time. DecodeBlock stores them in the item and
 * FormatBlock appends them to a text; both size the record through BlockTotals, so they consume
 * the same octets.
 */
#include "iec/ZivBlockRecords.h"

#include "iec/CIEC102ElementCodec.h"
#include "iec/CIECBufferReader.h"
#include "iec/ZivRecord.h"
#include "iec/app/CData.h"
#include "platform/Format.h"

namespace ziv {

namespace {

constexpr std::uint32_t kEntryOctets = 5;
constexpr std::uint32_t kTimeOctets = 5;
constexpr std::uint32_t kMaxTotals = 8;

}  // namespace

std::uint32_t BlockTotals(std::uint32_t ioa)
{
    switch (ioa) {
    case 9: return 8;
    case 10: return 6;
    case 11: return 3;
    default: return 0;
    }
}

std::uint32_t BlockOctets(std::uint32_t ioa)
{
    const std::uint32_t n = BlockTotals(ioa);
    // Address 9 gives 8 * 5 + 5 = 45 octets, exactly the size of the record buffers below.
    return n == 0 ? 0 : n * kEntryOctets + kTimeOctets;
}

bool DecodeBlock(const CIEC102ElementCodec& codec, CIECBufferReader& reader, CData& item)
{
    const std::uint32_t n = BlockTotals(item.GetIOA());
    // Other addresses succeed without consuming any octets.
    if (n == 0) return true;
    std::uint8_t r[kMaxTotals * kEntryOctets + kTimeOctets];
    if (!TakeRecord(reader, r, BlockOctets(item.GetIOA()))) return false;
    TIME t{};
    if (!ZivTimeA(codec, r + n * kEntryOctets, t)) return false;
    const HVALUE v = item.GetValue();
    for (std::uint32_t i = 0; i < n; ++i) {
        // Numbers fill slots 0 to n - 1 and quality octets n to 2n - 1: for address 10, entry 2
        // goes to slots 2 and 8.
        if (!hvSetAtI32(v, i, I32(r + kEntryOctets * i)) || !hvSetAtI32(v, n + i, r[kEntryOctets * i + 4])) {
            return false;
        }
    }
    return SetRecordTime(codec, item, t);
}

bool FormatBlock(CIECBufferReader& reader, std::uint32_t ioa, std::string& text)
{
    const std::uint32_t n = BlockTotals(ioa);
    if (n == 0) return true;
    std::uint8_t r[kMaxTotals * kEntryOctets + kTimeOctets];
    if (!TakeRecord(reader, r, BlockOctets(ioa))) return false;
    const SZivTimeFields f = ZivTimeFields(r + n * kEntryOctets);
    platform::AppendFormat(text, "  BLOCK%u(%02u/%02u/%04u %02u:%02u", ioa, f.day, f.month, f.year, f.hour, f.minute);
    for (std::uint32_t i = 0; i < n; ++i) {
        platform::AppendFormat(text, ", %d%s", I32(r + kEntryOctets * i), ZivQualityText(r[kEntryOctets * i + 4]).c_str());
    }
    text += ')';
    return true;
}

}  // namespace ziv
