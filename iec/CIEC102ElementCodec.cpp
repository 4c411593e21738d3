/*
 * Converts 102 information elements between octets, items and trace text. Each of the three entry
 * points switches on the element code and returns false for a code it does not know. Decoding
 * takes octets from the reader and spreads them over the item's value, quality and flags; encoding
 * gathers them from there again, least significant octet first. Formatting reads the same octets
 * but touches no item. CP40 and CP56 share the time tag helpers, and the counters share the width
 * and sign helpers. No state is kept between calls.
 */
#include "iec/CIEC102ElementCodec.h"

#include "iec/CIECBufferReader.h"
#include "iec/EIECElement.h"
#include "iec/IECNumbers.h"
#include "iec/SIECDataUnitId.h"
#include "iec/app/CData.h"
#include "kit/CBuffer.h"
#include "platform/Format.h"

namespace {

using E = EIEC102Element;
namespace Q = IECQuality;
namespace F = IECFlags;

// Appends the low octets of value, least significant first: 0x1234 in 2 octets becomes 34 12. At
// most 8 octets may be asked for, as the shift must stay below 64 bits.
bool Append(CBuffer& buffer, std::uint64_t value, std::uint32_t octets)
{
    std::uint8_t* out = nullptr;
    if (Failed(buffer.AppendSpace(octets, &out)) || !out) return false;
    for (std::uint32_t i = 0; i < octets; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return true;
}

// The counter octets of CR2, CR3, CR4.
std::uint32_t CounterOctets(std::uint8_t code) { return code == ElementCode(E::CR2) ? 2 : code == ElementCode(E::CR3) ? 3 : 4; }

// Moves the sign bit of the short number up to bit 31 and shifts back arithmetically, which copies
// it downwards. With 2 octets the shift is 16, so 0xFFFE becomes 0xFFFE0000 and then -2; with 4
// octets the shift is 0. Zero octets would shift by 32, which is undefined.
std::int32_t SignExtend(std::uint32_t raw, std::uint32_t octets)
{
    const unsigned shift = 32 - 8 * octets;
    return static_cast<std::int32_t>(raw << shift) >> shift;
}

// A negative index, such as the -1 of a time stamp, selects element 0.
std::uint32_t ElementIndex(int index) { return index < 0 ? 0u : static_cast<std::uint32_t>(index); }

}  // namespace

CIEC102ElementCodec::CIEC102ElementCodec(const TIOApi<CIOGlobals>& owner) : CSafeHVALUE(owner) {}

bool CIEC102ElementCodec::ReadRecordAddress(CIECBufferReader& reader, SIECDataUnitId& id)
{
    return Succeeded(reader.ReadByte(id.recordAddress));
}

bool CIEC102ElementCodec::WriteRecordAddress(CBuffer& buffer, const SIECDataUnitId& id)
{
    return Succeeded(buffer.AppendByte(id.recordAddress));
}

// Splits the five octets by masks; the top three bits of the day octet, where the encoder puts the
// day of the week, are ignored. The seconds and milliseconds come from the caller because CP40 has
// none. Returns false, after logging the fields, when they do not convert to a time.
bool CIEC102ElementCodec::DecodeTimeTag(const std::uint8_t* o, std::uint32_t second, std::uint32_t millisecond,
                                        CData* item, TIME& out) const
{
    TIMEX x{};
    x.minute = o[0] & 0x3F;
    x.hour = o[1] & 0x1F;
    x.day = o[2] & 0x1F;
    x.month = o[3] & 0x0F;
    x.year = static_cast<std::uint16_t>(IECFullYear(o[4] & 0x7F));
    x.second = static_cast<std::uint8_t>(second);
    x.millisecond = static_cast<std::uint16_t>(millisecond);
    // The item is null when only the time is wanted. Its bits are written before the time is
    // converted, so they have changed even when the call then returns false.
    if (item) {
        item->SetQualityBits(Q::kIV, (o[0] & 0x80) != 0);
        item->SetQualityBits(Q::kSU, (o[1] & 0x80) != 0);
        item->SetFlagBits(F::kTIS, (o[0] & 0x40) != 0);
        // ETI and PTI share the month octet: 0x9C gives month 12, ETI 1 (bits 4 and 5) and PTI 2
        // (bits 6 and 7).
        item->SetFlagField(F::kETIMask, static_cast<std::uint32_t>((o[3] >> 4) & 3) << F::kETIShift);
        item->SetFlagField(F::kPTIMask, static_cast<std::uint32_t>((o[3] >> 6) & 3) << F::kPTIShift);
    }
    out = TIME{};
    if (!hvXToTime(&x, &out)) {
        LogXToTimeError(x);
        return false;
    }
    return true;
}

bool CIEC102ElementCodec::DecodeCP56(const std::uint8_t (&o)[7], TIME& out) const
{
    // The first two octets form one little-endian word: the milliseconds in the low 10 bits, the
    // seconds in the 6 above. F4 79 gives 0x79F4, which is 30 seconds and 500 milliseconds.
    const std::uint32_t w = o[0] | (o[1] << 8);
    return DecodeTimeTag(o + 2, w >> 10, w & 0x3FF, nullptr, out);
}

// Quality and flag bits are set before the value is stored, so a false result can leave the item
// partly updated. What index and parameter select depends on the element code.
bool CIEC102ElementCodec::DecodeElement(std::uint8_t code, CIECBufferReader& reader, CData& item, int index,
                                        std::uint8_t parameter)
{
    const HVALUE value = item.GetValue();
    std::uint8_t b = 0;
    switch (static_cast<E>(code)) {
    case E::CR2:
    case E::CR3:
    case E::CR4: {
        const std::uint32_t n = CounterOctets(code);
        std::uint32_t raw = 0;
        if (Failed(reader.ReadUInt(n, raw))) {
            // A counter cut short moves the reader to its end, so the octets left over are not
            // taken for another element.
            reader.SetPosition(static_cast<std::int32_t>(reader.GetEnd()));
            return false;
        }
        if (Failed(reader.ReadByte(b))) return false;
        // The qualifier octet holds the sequence number in its low five bits, then CY, CA and IV:
        // 0xA3 means sequence 3 with CY and IV set.
        item.SetFlagField(F::kCounterSequenceMask, static_cast<std::uint32_t>(b & 0x1F) << F::kCounterSequenceShift);
        item.SetQualityBits(Q::kCY, (b & 0x20) != 0);
        item.SetQualityBits(Q::kCA, (b & 0x40) != 0);
        item.SetQualityBits(Q::kIV, (b & 0x80) != 0);
        return SetSignedKeepingKind(value, 0, SignExtend(raw, n));
    }
    // This tag has no seconds, so both are passed as 0. Index -1 makes the time the value's time
    // stamp; with another index it goes into the array element that parameter names.
    case E::CP40: {
        std::uint8_t o[5] = {};
        if (Failed(reader.ReadOctets(o, 5))) return false;
        TIME t{};
        if (!DecodeTimeTag(o, 0, 0, &item, t)) return false;
        if (index == -1) return Succeeded(SafeHVSetTimeStamp(value, t));
        return hvSetAtTIME(value, parameter, t);
    }
    // Here index 0 makes the time the value itself, and every other index, -1 included, makes it
    // the time stamp.
    case E::CP56: {
        std::uint8_t o[7] = {};
        if (Failed(reader.ReadOctets(o, 7))) return false;
        const std::uint32_t w = o[0] | (o[1] << 8);
        TIME t{};
        if (!DecodeTimeTag(o + 2, w >> 10, w & 0x3FF, &item, t)) return false;
        if (index == 0) return Succeeded(SafeHVSetTIME(value, t));
        return Succeeded(SafeHVSetTimeStamp(value, t));
    }
    case E::PRODINFO: {
        std::uint8_t o[6] = {};
        if (Failed(reader.ReadOctets(o, 6))) return false;
        // The cast keeps the last octet unsigned: from 0x80 upwards, a shift by 24 as int would
        // reach the sign bit.
        const std::uint32_t product = o[2] | (o[3] << 8) | (o[4] << 16) | (static_cast<std::uint32_t>(o[5]) << 24);
        // Element order is low nibble, high nibble, second octet, product code; the encoder reads
        // the elements back by these positions.
        return hvSetArray(value, MORVEL_TYPE_ARRAY_U32, 4) && hvSetAtU32(value, 0, o[0] & 0x0Fu) &&
               hvSetAtU32(value, 1, (o[0] >> 4) & 0x0Fu) && hvSetAtU32(value, 2, o[1]) && hvSetAtU32(value, 3, product);
    }
    case E::SPI:
        if (Failed(reader.ReadByte(b))) return false;
        return hvSetU8(value, b & 0x01);
    // The octet is consumed to keep the reader in step, but its value is dropped and the item
    // stays as it was.
    case E::SIGNATURE:
        return Succeeded(reader.ReadByte(b));
    case E::COI:
        if (Failed(reader.ReadByte(b))) return false;
        // Bit 7 is kept apart from the cause as the BS quality bit; the value receives the low
        // seven bits.
        item.SetQualityBits(Q::kBS, (b & 0x80) != 0);
        return hvSetU8(value, b & 0x7F);
    case E::ADDR:
        if (Failed(reader.ReadByte(b))) return false;
        return SetUnsignedKeepingKind(value, parameter, b);
    }
    return false;
}

// Builds the tag from the time held in the given element of the value and from the item's quality
// and flags. Without seconds they are simply left out: 12:34:56 is sent as 12:34.
bool CIEC102ElementCodec::EncodeTimeTag(CBuffer& buffer, CData& item, std::uint32_t element, bool withSeconds)
{
    TIME t{};
    if (!hvGetAtTIME(item.GetValue(), element, &t)) {
        Log(ELogCategory::Driver, "[HVALUE] hvGetAtTIME(%u) failed\r\n", element);
        return false;
    }
    TIMEX x{};
    if (!hvTimeToX(t, &x)) {
        Log(ELogCategory::Driver, "[HVALUE] hvTimeToX(%u.%u) failed\r\n", t.seconds, unsigned{t.milliseconds});
        return false;
    }
    const std::uint32_t q = item.GetQuality();
    const std::uint32_t f = item.GetFlags();
    // The day of the week is computed from the date and goes into the top three bits of the day
    // octet.
    const std::uint8_t dow = IECDayOfWeek(x.year, x.month, x.day);
    const std::uint8_t o[5] = {
        static_cast<std::uint8_t>((x.minute & 0x3F) | ((f & F::kTIS) ? 0x40 : 0) | ((q & Q::kIV) ? 0x80 : 0)),
        static_cast<std::uint8_t>((x.hour & 0x1F) | ((q & Q::kSU) ? 0x80 : 0)),
        static_cast<std::uint8_t>((x.day & 0x1F) | ((dow & 7) << 5)),
        static_cast<std::uint8_t>((x.month & 0x0F) | (((f & F::kETIMask) >> F::kETIShift) << 4) |
                                  (((f & F::kPTIMask) >> F::kPTIShift) << 6)),
        static_cast<std::uint8_t>((x.year % 100) & 0x7F),
    };
    // The word with seconds and milliseconds precedes the minute octet, the order in which the
    // decoder expects them.
    if (withSeconds && !Append(buffer, (static_cast<std::uint32_t>(x.second) << 10) | (x.millisecond & 0x3FFu), 2)) {
        return false;
    }
    return Succeeded(buffer.AppendBytes(o, 5));
}

bool CIEC102ElementCodec::EncodeElement(std::uint8_t code, CBuffer& buffer, CData& item, int index,
                                        std::uint8_t parameter)
{
    const HVALUE value = item.GetValue();
    const std::uint32_t q = item.GetQuality();
    std::uint32_t u = 0;
    switch (static_cast<E>(code)) {
    case E::CR2:
    case E::CR3:
    case E::CR4: {
        std::int32_t counter = 0;
        if (!hvGetAtI32(value, ElementIndex(index), &counter)) {
            Log(ELogCategory::Driver, "[HVALUE] hvGetAtI32(%u) failed\r\n", ElementIndex(index));
            return false;
        }
        const std::uint32_t n = CounterOctets(code);
        const std::uint32_t qualifier = ((item.GetFlags() & F::kCounterSequenceMask) >> F::kCounterSequenceShift) |
                                        ((q & Q::kCY) ? 0x20u : 0u) | ((q & Q::kCA) ? 0x40u : 0u) |
                                        ((q & Q::kIV) ? 0x80u : 0u);
        // The 64-bit one matters for CR4, where the shift is 32. The mask clears the sign bits
        // above the counter so that they cannot overwrite the qualifier: CR2 with counter -2 and
        // qualifier 0x23 gives 0x23FFFE, sent as FE FF 23.
        const std::uint64_t mask = (1ull << (8 * n)) - 1;
        return Append(buffer, (static_cast<std::uint32_t>(counter) & mask) | (static_cast<std::uint64_t>(qualifier) << (8 * n)),
                      n + 1);
    }
    case E::CP40:
        return EncodeTimeTag(buffer, item, parameter, false);
    case E::CP56:
        return EncodeTimeTag(buffer, item, ElementIndex(index), true);
    case E::PRODINFO: {
        std::uint32_t v[4] = {};
        // All four elements are fetched before anything is appended, so a missing one leaves the
        // buffer unchanged.
        for (std::uint32_t i = 0; i < 4; ++i) {
            if (!hvGetAtU32(value, i, &v[i])) {
                Log(ELogCategory::Driver, "[HVALUE] hvGetAtU32(%u) failed\r\n", i);
                return false;
            }
        }
        // The product code is widened to 64 bits first; shifted by 16 in 32 bits it would lose its
        // upper half.
        return Append(buffer, ((v[0] & 0x0F) | ((v[1] & 0x0F) << 4)) | ((v[2] & 0xFFu) << 8) | (static_cast<std::uint64_t>(v[3]) << 16),
                      6);
    }
    case E::SPI:
        if (!hvGetAtU32(value, ElementIndex(index), &u)) return false;
        return Append(buffer, u & 0x01, 1);
    case E::ADDR:
        if (!hvGetAtU32(value, parameter, &u)) {
            Log(ELogCategory::Driver, "[HVALUE] hvGetAtU32(%u) failed\r\n", unsigned{parameter});
            return false;
        }
        return Append(buffer, u & 0xFF, 1);
    // These two can be decoded and traced, but not encoded.
    case E::SIGNATURE:
    case E::COI:
        return false;
    }
    return false;
}

// Text is appended only after the element's octets were read, so a short element adds nothing. The
// fields are printed as received, without a check that date and time are possible.
bool CIEC102ElementCodec::FormatElement(std::uint8_t code, CIECBufferReader& reader, std::uint32_t, std::string& text)
{
    using platform::AppendFormat;
    std::uint8_t b = 0;
    switch (static_cast<E>(code)) {
    case E::CR2:
    case E::CR3:
    case E::CR4: {
        const std::uint32_t n = CounterOctets(code);
        // Five octets fit the longest case, CR4 with four counter octets and the qualifier.
        std::uint8_t o[5] = {};
        if (Failed(reader.ReadOctets(o, n + 1))) return false;
        std::uint32_t raw = 0;
        for (std::uint32_t i = 0; i < n; ++i) raw |= static_cast<std::uint32_t>(o[i]) << (8 * i);
        b = o[n];
        const int counter = SignExtend(raw, n);
        const unsigned ca = (b >> 6) & 1u, cy = (b >> 5) & 1u, iv = (b >> 7) & 1u, seq = b & 0x1Fu;
        if (code == ElementCode(E::CR2)) {
            AppendFormat(text, "  CR2(cr2=%i,ca=%u,cy=%u,iv=%u,seq=%u)", counter, ca, cy, iv, seq);
        } else if (code == ElementCode(E::CR3)) {
            AppendFormat(text, "  CR3(cr3=%i,ca=%u,cy=%u,iv=%u,seq=%u)", counter, ca, cy, iv, seq);
        } else {
            AppendFormat(text, "  CR4(cr4=%i,ca=%u,cy=%u,iv=%u,seq=%u)", counter, ca, cy, iv, seq);
        }
        return true;
    }
    case E::CP40: {
        std::uint8_t o[5] = {};
        if (Failed(reader.ReadOctets(o, 5))) return false;
        AppendFormat(text, "  CP40(%u %02u/%02u/%04u %02u:%02u, iv=%u,su=%u,tis=%u,eti=%u,pti=%u)", (o[2] >> 5) & 7u,
                     o[2] & 0x1Fu, o[3] & 0x0Fu, IECFullYear(o[4] & 0x7Fu), o[1] & 0x1Fu, o[0] & 0x3Fu, (o[0] >> 7) & 1u,
                     (o[1] >> 7) & 1u, (o[0] >> 6) & 1u, (o[3] >> 4) & 3u, (o[3] >> 6) & 3u);
        return true;
    }
    case E::CP56: {
        std::uint8_t o[7] = {};
        if (Failed(reader.ReadOctets(o, 7))) return false;
        const unsigned w = o[0] | (o[1] << 8);
        const std::uint8_t* t = o + 2;
        AppendFormat(text, "  CP56(%u %02u/%02u/%04u %02u:%02u:%02u.%03u, iv=%u,su=%u,tis=%u,eti=%u,pti=%u)",
                     (t[2] >> 5) & 7u, t[2] & 0x1Fu, t[3] & 0x0Fu, IECFullYear(t[4] & 0x7Fu), t[1] & 0x1Fu, t[0] & 0x3Fu,
                     w >> 10, w & 0x3FFu, (t[0] >> 7) & 1u, (t[1] >> 7) & 1u, (t[0] >> 6) & 1u, (t[3] >> 4) & 3u,
                     (t[3] >> 6) & 3u);
        return true;
    }
    case E::PRODINFO: {
        std::uint8_t o[6] = {};
        if (Failed(reader.ReadOctets(o, 6))) return false;
        const std::uint32_t product = o[2] | (o[3] << 8) | (o[4] << 16) | (static_cast<std::uint32_t>(o[5]) << 24);
        AppendFormat(text, "  PRODINFO(month=%u,year=%u,mcode=%u,prodcode=%u)", o[0] & 0x0Fu, (o[0] >> 4) & 0x0Fu,
                     unsigned{o[1]}, product);
        return true;
    }
    case E::SPI:
        if (Failed(reader.ReadByte(b))) return false;
        AppendFormat(text, "  SPI(spi=%u)", b & 1u);
        return true;
    case E::SIGNATURE:
        if (Failed(reader.ReadByte(b))) return false;
        AppendFormat(text, "  SIGNATURE(sign=%u)", unsigned{b});
        return true;
    case E::COI:
        if (Failed(reader.ReadByte(b))) return false;
        AppendFormat(text, "  COI(coi=%u,ini=%u)", b & 0x7Fu, (b >> 7) & 1u);
        return true;
    case E::ADDR:
        if (Failed(reader.ReadByte(b))) return false;
        AppendFormat(text, "  ADDR(addr=%u)", unsigned{b});
        return true;
    }
    return false;
}
