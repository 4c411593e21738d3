/*
 * Gives the record decoders and tracers their shared steps: a bounds-checked copy of a record,
 * then conversion of its numbers, times and texts. TakeRecord has to come first, because the
 * fixed-size field readers index the copied octets without a length check.
 */
#include "iec/ZivRecord.h"

#include "iec/CIECBufferReader.h"
#include "iec/IECNumbers.h"
#include "iec/app/CData.h"

#include <cstring>

namespace ziv {

bool TakeRecord(CIECBufferReader& reader, std::uint8_t* out, std::uint32_t n)
{
    std::memset(out, 0, n);
    if (reader.GetRemaining() < n) {
        // Skipping to the end keeps the next element from reading the rest of a cut record as its
        // own.
        reader.SetPosition(static_cast<std::int32_t>(reader.GetEnd()));
        return false;
    }
    for (std::uint32_t i = 0; i < n; ++i) reader.ReadByte(out[i]);
    return true;
}

float F32(const std::uint8_t* p)
{
    const std::uint32_t bits = U32(p);
    float value = 0;
    // Copying the bits avoids an aliasing violation; 0x3F800000 becomes 1.0.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

SZivTimeFields ZivTimeFields(const std::uint8_t* o)
{
    SZivTimeFields t;
    t.minute = o[0] & 0x3Fu;
    t.hour = o[1] & 0x1Fu;
    t.day = o[2] & 0x1Fu;
    t.month = o[3] & 0x0Fu;
    t.year = IECFullYear(o[4] & 0x7Fu);
    return t;
}

bool ZivTimeA(const CSafeHVALUE& log, const std::uint8_t* five, TIME& out)
{
    const SZivTimeFields f = ZivTimeFields(five);
    // Seconds and milliseconds stay zero, as the five octets go no finer than minutes.
    TIMEX x{};
    x.minute = static_cast<std::uint8_t>(f.minute);
    x.hour = static_cast<std::uint8_t>(f.hour);
    x.day = static_cast<std::uint8_t>(f.day);
    x.month = static_cast<std::uint8_t>(f.month);
    x.year = static_cast<std::uint16_t>(f.year);
    out = TIME{};
    if (!hvXToTime(&x, &out)) {
        log.LogXToTimeError(x);
        return false;
    }
    return true;
}

std::string Latin1FieldText(const std::uint8_t* octets, std::uint32_t n)
{
    std::string text;
    for (std::uint32_t i = 0; i < n && octets[i] != 0; ++i) {
        const std::uint8_t c = octets[i];
        if (c < 0x80) {
            text += static_cast<char>(c);
        } else {
            // Two UTF-8 octets cover U+0080 to U+00FF: 0xE9 becomes 0xC3 0xA9.
            text += static_cast<char>(0xC0 | (c >> 6));
            text += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return text;
}

bool Utf8ToLatin1(const char* text, std::string& out)
{
    out.clear();
    const auto* p = reinterpret_cast<const std::uint8_t*>(text);
    while (*p != 0) {
        if (p[0] < 0x80) {
            out += static_cast<char>(*p++);
        } else if ((p[0] == 0xC2 || p[0] == 0xC3) && (p[1] & 0xC0) == 0x80) {
            out += static_cast<char>(((p[0] & 0x03) << 6) | (p[1] & 0x3F));
            p += 2;
        } else {
            return false;  // a character above U+00FF, or no UTF-8
        }
    }
    return true;
}

bool SetRecordTime(const CSafeHVALUE& log, CData& item, const TIME& time)
{
    if (Failed(log.SafeHVSetTimeStamp(item.GetValue(), time))) return false;
    item.SetFlagBits(IECFlags::kTimeFromFrame, true);
    return true;
}

std::string ZivQualityText(std::uint8_t qualifier)
{
    static constexpr const char* kNames[8] = {nullptr, "AL", "INT", "MP", "VH", "CY", "CA", "IV"};
    std::string names;
    // Bit 0 has no name and is passed over; 0x82 gives <AL,IV>.
    for (unsigned bit = 1; bit < 8; ++bit) {
        if ((qualifier & (1u << bit)) == 0) continue;
        if (!names.empty()) names += ',';
        names += kNames[bit];
    }
    return names.empty() ? names : "<" + names + ">";
}

}  // namespace ziv
