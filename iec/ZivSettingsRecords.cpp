/*
 * Converts the settings elements between octets, values and trace text. Parameter data does not
 * say what it is: the selector must already be in the item's quality word when DecodeParameters or
 * EncodeParameters runs, while the tracer, which has no item, looks back at the octets before its
 * position. Encoders gather their octets locally and append them in one call, so a value that
 * cannot be converted adds nothing to the buffer.
 */
#include "iec/ZivSettingsRecords.h"

#include "iec/CIEC102ElementCodec.h"
#include "iec/CIECBufferReader.h"
#include "iec/IECNumbers.h"
#include "iec/ZivRecord.h"
#include "iec/app/CData.h"
#include "kit/CBuffer.h"
#include "platform/Format.h"

#include <cstring>

namespace ziv {

namespace {

constexpr const char* kTextIdmaeRefused =
    "IDMAE text refused: more than 20 octets, or a character above U+00FF\r\n";

// The bits above 23 are masked off; left in, they would keep a matching selector from reaching its
// case.
std::uint32_t Selector(const CData& item) { return item.GetQuality() & kAjustesMask; }

bool Append(CBuffer& buffer, const std::uint8_t* octets, std::uint32_t n)
{
    return Succeeded(buffer.AppendBytes(octets, n));
}

bool AppendU32(CBuffer& buffer, std::uint32_t value)
{
    // Shifting fixes the order as low octet first, whatever the host's own byte order is.
    const std::uint8_t o[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                               static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    return Append(buffer, o, 4);
}

}  // namespace

bool DecodeNumber32(CIECBufferReader& reader, CData& item)
{
    std::uint8_t r[4];
    if (!TakeRecord(reader, r, 4)) return false;
    return hvSetU32(item.GetValue(), U32(r));
}

bool EncodeNumber32(const CIEC102ElementCodec& codec, CBuffer& buffer, CData& item)
{
    std::uint32_t number = 0;
    if (!hvGetAtU32(item.GetValue(), 0, &number)) {
        codec.Log(ELogCategory::Driver, "[HVALUE] hvGetAtU32(%u) failed\r\n", 0u);
        return false;
    }
    return AppendU32(buffer, number);
}

bool FormatPassword(CIECBufferReader& reader, std::string& text)
{
    std::uint8_t r[4];
    // The octets are taken only to move the reader past them and to fail on a cut element.
    if (!TakeRecord(reader, r, 4)) return false;
    std::memset(r, 0, sizeof r);
    text += "  PASSWORD";
    return true;
}

bool FormatContract(CIECBufferReader& reader, std::string& text)
{
    std::uint8_t r[4];
    if (!TakeRecord(reader, r, 4)) return false;
    platform::AppendFormat(text, "  PASSWORD(%u)", U32(r));
    return true;
}

bool DecodeAjustes(CIECBufferReader& reader, CData& item)
{
    std::uint8_t r[3];
    if (!TakeRecord(reader, r, 3)) return false;
    // LNG lands in bits 0-7, CNJ in 8-15 and GRP in 16-23: octets 20, 5, 4 become 0x040514, which
    // is kSelectorIdmae.
    item.SetQualityField(kAjustesMask, U24(r));
    return true;
}

bool EncodeAjustes(CBuffer& buffer, const CData& item)
{
    const std::uint32_t s = Selector(item);
    const std::uint8_t o[3] = {static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(s >> 8),
                               static_cast<std::uint8_t>(s >> 16)};
    return Append(buffer, o, 3);
}

bool FormatAjustes(CIECBufferReader& reader, std::string& text)
{
    std::uint8_t r[3];
    if (!TakeRecord(reader, r, 3)) return false;
    platform::AppendFormat(text, "  AJUSTES(LNG=%u CNJ=%u GRP=%u)", unsigned{r[0]}, unsigned{r[1]}, unsigned{r[2]});
    return true;
}

bool DecodeParameters(CIECBufferReader& reader, CData& item)
{
    const HVALUE v = item.GetValue();
    switch (Selector(item)) {
    case kSelectorIdmae: {
        std::uint8_t r[kIdmaeOctets];
        if (!TakeRecord(reader, r, kIdmaeOctets)) return false;
        return hvSetSTR(v, Latin1FieldText(r, kIdmaeOctets).c_str());
    }
    case kSelectorVtcdParameters: {
        std::uint8_t r[kVtcdParameterOctets];
        if (!TakeRecord(reader, r, kVtcdParameterOctets)) return false;
        // The array is made only after the record has been taken, so a cut record leaves the old
        // value in place.
        if (!hvSetArray(v, MORVEL_TYPE_ARRAY_R64, kVtcdParameterCount)) return false;
        for (std::uint32_t i = 0; i < kVtcdParameterCount; ++i) {
            // Hundredths on the wire: 12345 becomes 123.45.
            if (!hvSetAtR64(v, i, U32(r + 4 * i) / 100.0)) return false;
        }
        return true;
    }
    default:
        // The reader is not moved here, so the parameter octets are still ahead of it.
        return true;
    }
}

std::uint32_t VtcdParameterOnWire(double value)
{
    // Truncating would lose a hundredth: 1.15 * 100.0 is just under 115 in binary, and rounding
    // brings it back to 115.
    const double hundredths = RoundToNearest(value * 100.0);
    // The negated test matters: every comparison with a NaN is false, so "hundredths <= 0" would
    // let one through to the cast.
    if (!(hundredths > 0)) return 0;  // also a NaN
    // Converting a double beyond the target's range is undefined, so the limit is applied before
    // the cast.
    if (hundredths >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(hundredths);
}

bool EncodeParameters(const CIEC102ElementCodec& codec, CBuffer& buffer, CData& item)
{
    const HVALUE v = item.GetValue();
    switch (Selector(item)) {
    case kSelectorIdmae: {
        const char* text = nullptr;
        std::string octets;
        // The text may be the value itself or element 0 of an array.
        if (!hvGetSTR(v, &text) && !hvGetAtSTR(v, 0, &text)) {
            codec.Log(ELogCategory::Driver, "[HVALUE] hvGetSTR failed\r\n");
            return false;
        }
        // The limit counts Latin-1 octets, so the check has to follow the conversion: twenty
        // letters é are 40 octets in UTF-8 but fit here. A text of exactly 20 octets goes out
        // without a zero, and Latin1FieldText then stops at the field's length.
        if (!text || !Utf8ToLatin1(text, octets) || octets.size() > kIdmaeOctets) {
            codec.Log(ELogCategory::Driver, "%s", kTextIdmaeRefused);
            return false;
        }
        // The zero fill pads a shorter text and marks its end for the decoder.
        std::uint8_t r[kIdmaeOctets] = {};
        std::memcpy(r, octets.data(), octets.size());
        return Append(buffer, r, kIdmaeOctets);
    }
    case kSelectorVtcdParameters: {
        std::uint8_t r[kVtcdParameterOctets];
        for (std::uint32_t i = 0; i < kVtcdParameterCount; ++i) {
            double number = 0;
            if (!hvGetAtR64(v, i, &number)) {
                codec.Log(ELogCategory::Driver, "[HVALUE] hvGetAtR64(%u) failed\r\n", i);
                return false;
            }
            const std::uint32_t wire = VtcdParameterOnWire(number);
            // Low octet first, matching U32: 12345 (0x3039) is sent as 39 30 00 00.
            for (std::uint32_t k = 0; k < 4; ++k) r[4 * i + k] = static_cast<std::uint8_t>(wire >> (8 * k));
        }
        return Append(buffer, r, kVtcdParameterOctets);
    }
    default:
        return false;
    }
}

bool FormatParameters(CIECBufferReader& reader, std::string& text)
{
    const auto at = static_cast<std::uint32_t>(reader.GetPosition());
    // This has to run before TakeRecord moves the position. With fewer than three octets behind
    // it, at - 3 would wrap round to a huge index, so the selector becomes 0, which matches no
    // case.
    const std::uint32_t selector =
        at < 3 ? 0 : reader.PeekAt(at - 3) | (reader.PeekAt(at - 2) << 8) | (reader.PeekAt(at - 1) << 16);
    switch (selector) {
    case kSelectorIdmae: {
        std::uint8_t r[kIdmaeOctets];
        if (!TakeRecord(reader, r, kIdmaeOctets)) return false;
        platform::AppendFormat(text, "  IDMAE('%s')", Latin1FieldText(r, kIdmaeOctets).c_str());
        return true;
    }
    case kSelectorVtcdParameters: {
        std::uint8_t r[kVtcdParameterOctets];
        if (!TakeRecord(reader, r, kVtcdParameterOctets)) return false;
        platform::AppendFormat(text, "  VTCDPARAMETERS(%.2lf,%.2lf,%.2lf)", U32(r) / 100.0, U32(r + 4) / 100.0,
                               U32(r + 8) / 100.0);
        return true;
    }
    default:
        return true;
    }
}

}  // namespace ziv
