/*
 * Translates single information elements between wire octets and a CData item, and renders them as
 * log text. Decoding, encoding and formatting each switch on the element code and handle only that
 * element's octets, so a whole information object is built by successive calls on the same item.
 * The value, the quality word and the flag word of that item are the shared state: one element may
 * fill the value and the next only the quality or the time stamp. The element index matters for
 * times, where position 0 means the time is the value itself. An element code without a case
 * yields false.
 */
#include "iec/CIEC101ElementCodec.h"

#include "iec/CIECBufferReader.h"
#include "iec/EIECElement.h"
#include "iec/IECNumbers.h"
#include "iec/SIECPropertyTable.h"
#include "iec/app/CData.h"
#include "kit/CBuffer.h"
#include "kit/CConfigData.h"
#include "platform/Format.h"

#include <cmath>

namespace {

using E = EIECElement;
namespace Q = IECQuality;
namespace F = IECFlags;

// Each double-state element has its own setting, so one may be presented as a boolean while the
// others keep the states 0 to 3.
const CBoolProp& UseBooleanDIQ() { return SIECPropertyTable::Get().UseBooleanDIQ; }
const CBoolProp& UseBooleanDCO() { return SIECPropertyTable::Get().UseBooleanDCO; }
const CBoolProp& UseBooleanRCO() { return SIECPropertyTable::Get().UseBooleanRCO; }
const CBoolProp& UseBooleanSEP() { return SIECPropertyTable::Get().UseBooleanSEP; }

// The largest distance from the current clock at which a received minute is still placed in the
// current hour.
constexpr std::uint32_t kHalfHourMs = 1800000;

// Bits 4-7 of a quality descriptor octet (BL SB NT IV) into the quality word, and back.
std::uint32_t QualityFromOctet(std::uint8_t octet) { return static_cast<std::uint32_t>(octet >> 4) << 1; }
// The low four bits come out zero, so callers can OR in the bits that are specific to their
// element. Octet 0x90 becomes quality 0x12 and turns back into 0x90.
std::uint8_t OctetFromQuality(std::uint32_t quality) { return static_cast<std::uint8_t>(((quality >> 1) & 0x0F) << 4); }

// The mask selects a bit in the item's word and octetBit is its place on the wire; the two
// positions are independent.
std::uint8_t Bit(std::uint32_t word, std::uint32_t mask, std::uint8_t octetBit) { return (word & mask) ? octetBit : 0; }

// The qualifier QU (bits 2-6) and S/E (bit 7) of a command octet into the quality word, and back.
void DecodeQualifier(CData& item, std::uint8_t octet)
{
    // Bits 0 and 1 are left to the caller, as they hold the command state. Octet 0x85 gives a
    // qualifier of 1 with S/E set, and state 1 remains for the caller.
    item.SetQualityField(Q::kQUMask, static_cast<std::uint32_t>((octet >> 2) & 0x1F) << Q::kQUShift);
    item.SetQualityBits(Q::kSE, (octet & 0x80) != 0);
}

std::uint8_t EncodeQualifier(const CData& item)
{
    // Bits 0 and 1 of the result stay clear, so the caller can OR in the command state without
    // masking.
    const std::uint32_t q = item.GetQuality();
    return static_cast<std::uint8_t>((((q & Q::kQUMask) >> Q::kQUShift) << 2) | Bit(q, Q::kSE, 0x80));
}

// Writes the low octets of the value, least significant first: 0x1234 in two octets goes out as 34
// 12. Higher octets are dropped silently, so callers mask or saturate beforehand. The count must
// not exceed 8, the width of the value.
bool Append(CBuffer& buffer, std::uint64_t value, std::uint32_t octets)
{
    std::uint8_t* out = nullptr;
    if (Failed(buffer.AppendSpace(octets, &out)) || !out) return false;
    for (std::uint32_t i = 0; i < octets; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return true;
}

// The low 16 bits of a whole number held in a double (any finite size).
std::uint16_t Low16(double whole)
{
    // The reduction comes before the cast because converting an out-of-range double to an integer
    // is undefined. 70000 gives 4464, and -1 is lifted to 65535. Infinity or NaN would survive
    // fmod as NaN, so the caller has to exclude them.
    double r = std::fmod(whole, 65536.0);
    if (r < 0) r += 65536.0;
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(r));
}

// A scaled measured value (x = value in units of the wire number): saturated at both ends,
// otherwise rounded.
std::uint16_t SaturatedWord(double x)
{
    // The limits are tested before the narrowing cast so that the cast sees only values that fit.
    // NaN passes both tests, therefore callers must reject it first. A normalised 1.0 arrives here
    // as 32768 and is sent as 0x7FFF.
    if (x >= 32767.0) return 0x7FFF;
    if (x <= -32768.0) return 0x8000;
    return static_cast<std::uint16_t>(static_cast<std::int16_t>(RoundToNearest(x)));
}

}  // namespace

// The settings pointer is kept without copying the settings, so they must outlive the codec's use
// of them. It may be null.
CIEC101ElementCodec::CIEC101ElementCodec(const TIOApi<CIOGlobals>& owner, const CConfigData* settings)
    : CSafeHVALUE(owner), m_settings(settings)
{
}

// Without settings every double state is treated as a plain number from 0 to 3.
bool CIEC101ElementCodec::UseBoolean(const CBoolProp& setting) const { return m_settings && setting.IsSet(*m_settings); }

// Success with nothing read lets the caller continue directly with what follows the common
// address.
bool CIEC101ElementCodec::ReadRecordAddress(CIECBufferReader&, SIECDataUnitId&) { return true; }

bool CIEC101ElementCodec::WriteRecordAddress(CBuffer&, const SIECDataUnitId&) { return true; }

// A double state (DIQ, SEP, DCO, RCO). With the boolean setting 1 is 0 and 2 is 1; 0 and 3 either
// empty the value with the intermediate or indeterminate flag (emptyOnUnknown) or fail.
bool CIEC101ElementCodec::DecodeDoubleState(CData& item, std::uint8_t state, const CBoolProp& setting, bool emptyOnUnknown)
{
    const HVALUE value = item.GetValue();
    // In numeric mode all four states are stored as they are, and neither double-state flag is
    // touched.
    if (!UseBoolean(setting)) return SetUnsignedKeepingKind(value, 0, state);
    if (state == 1 || state == 2) return SetUnsignedKeepingKind(value, 0, state == 2 ? 1u : 0u);
    // Commands pass false here, so a command in state 0 or 3 is refused with its value unchanged.
    // Its qualifier has already been stored by then.
    if (!emptyOnUnknown) return false;
    hvClear(value);
    item.SetFlagBits(state == 0 ? F::kDoubleIntermediate : F::kDoubleIndeterminate, true);
    return true;
}

// The reverse mapping. In boolean mode any nonzero value becomes state 2 and zero becomes state 1,
// so states 0 and 3 are never sent. The output is left alone on failure.
bool CIEC101ElementCodec::EncodeDoubleState(CData& item, const CBoolProp& setting, std::uint8_t& state)
{
    std::uint32_t v = 0;
    if (Failed(SafeHVGetU32(item.GetValue(), v))) return false;
    if (UseBoolean(setting)) {
        state = v != 0 ? 2 : 1;
        return true;
    }
    // A larger number is refused rather than masked, since its extra bits would run into the
    // quality or qualifier bits of the same octet.
    if (v > 3) return false;
    state = static_cast<std::uint8_t>(v);
    return true;
}

// Reads the element's octets first and then spreads them over value, quality and flags. False
// means a short read, a value that could not be stored, or an unknown code. The item can be partly
// updated in that case, because quality is usually set before the value.
bool CIEC101ElementCodec::DecodeElement(std::uint8_t code, CIECBufferReader& reader, CData& item, int index,
                                        std::uint8_t)
{
    const HVALUE value = item.GetValue();
    std::uint8_t b = 0;
    switch (static_cast<E>(code)) {
    case E::SIQ:
        if (Failed(reader.ReadByte(b))) return false;
        // Quality goes first because the outcome of storing the value is the return value of the
        // whole element.
        item.SetQualityField(Q::kBlSbNtIv, QualityFromOctet(b));
        return SetUnsignedKeepingKind(value, 0, b & 0x01);
    case E::DIQ:
        if (Failed(reader.ReadByte(b))) return false;
        item.SetQualityField(Q::kBlSbNtIv, QualityFromOctet(b));
        return DecodeDoubleState(item, b & 0x03, UseBooleanDIQ(), true);
    case E::QDS:
        if (Failed(reader.ReadByte(b))) return false;
        // Overflow sits in bit 0, apart from the four common quality bits, and needs its own
        // transfer. This element carries no value, so the one decoded before it stays in place.
        item.SetQualityBits(Q::kOV, (b & 0x01) != 0);
        item.SetQualityField(Q::kBlSbNtIv, QualityFromOctet(b));
        return true;
    case E::QDP:
        if (Failed(reader.ReadByte(b))) return false;
        // Bit 3 is the only one here besides the common upper four that is kept; bits 0 to 2 are
        // ignored.
        item.SetQualityBits(Q::kEI, (b & 0x08) != 0);
        item.SetQualityField(Q::kBlSbNtIv, QualityFromOctet(b));
        return true;
    case E::VTI: {
        if (Failed(reader.ReadByte(b))) return false;
        int v = b & 0x7F;
        // Sign extension of a seven-bit number: 0x3F stays 63, 0x40 becomes -64 and 0x7F becomes
        // -1. The transient bit was masked off first, so it cannot disturb the sign.
        if (v & 0x40) v -= 0x80;
        item.SetFlagBits(F::kTransient, (b & 0x80) != 0);
        return hvSetI8(value, static_cast<std::int8_t>(v));
    }
    case E::NVA: {
        std::uint16_t w = 0;
        if (Failed(reader.Read16(w))) return false;
        // The cast to a signed 16-bit number must precede the division. 0x4000 gives 0.5 and
        // 0x8000 gives -1.0; the largest result is just below 1.
        return hvSetR64(value, static_cast<std::int16_t>(w) / 32768.0);
    }
    case E::SVA: {
        std::uint16_t w = 0;
        if (Failed(reader.Read16(w))) return false;
        // One wire unit is 0.1, so 235 reads as 23.5 and 0xFFFF as -0.1. The encoder divides by
        // the same step, and both must change together.
        return hvSetR64(value, static_cast<std::int16_t>(w) * 0.1);
    }
    case E::R32: {
        std::uint32_t w = 0;
        if (Failed(reader.Read32(w))) return false;
        float f = 0;
        static_assert(sizeof f == sizeof w);
        // Copies the bit pattern instead of converting the number; memcpy does this without
        // breaking the aliasing rules.
        __builtin_memcpy(&f, &w, sizeof f);
        return hvSetR32(value, f);
    }
    case E::BCR: {
        std::uint32_t counter = 0;
        if (Failed(reader.Read40(counter, b))) return false;
        // The fifth octet holds the sequence number in bits 0 to 4 and three single flags above
        // it. 0x65 means sequence 5 with CY and CA set and IV clear. Of the common quality bits
        // only IV is present here.
        item.SetQualityField(Q::kSequenceMask, static_cast<std::uint32_t>(b & 0x1F) << Q::kSequenceShift);
        item.SetQualityBits(Q::kCY, (b & 0x20) != 0);
        item.SetQualityBits(Q::kCA, (b & 0x40) != 0);
        item.SetQualityBits(Q::kIV, (b & 0x80) != 0);
        // The counter is signed, so 0xFFFFFFFF is stored as -1.
        return hvSetI32(value, static_cast<std::int32_t>(counter));
    }
    case E::SEP:
        if (Failed(reader.ReadByte(b))) return false;
        // The state is in bits 0 and 1, EI in bit 3 and the common quality in bits 4 to 7; bit 2
        // is ignored.
        item.SetQualityBits(Q::kEI, (b & 0x08) != 0);
        item.SetQualityField(Q::kBlSbNtIv, QualityFromOctet(b));
        return DecodeDoubleState(item, b & 0x03, UseBooleanSEP(), true);
    case E::SPE:
        if (Failed(reader.ReadByte(b))) return false;
        // The six start bits are kept together as one number; the formatter shows them one by one.
        return hvSetU8(value, b & 0x3F);
    case E::OCI:
        if (Failed(reader.ReadByte(b))) return false;
        return hvSetU8(value, b & 0x0F);
    case E::BSI:
    case E::SCD: {
        std::uint32_t w = 0;
        if (Failed(reader.Read32(w))) return false;
        // For SCD this single number holds the status in its low 16 bits and the change detection
        // in its high 16 bits.
        return SetUnsignedKeepingKind(value, 0, w);
    }
    case E::FBP: {
        std::uint16_t w = 0;
        if (Failed(reader.Read16(w))) return false;
        return hvSetU16(value, w);
    }
    case E::SCO:
        if (Failed(reader.ReadByte(b))) return false;
        DecodeQualifier(item, b);
        // Bit 1 is ignored, as a single command has only bit 0 for its state.
        return SetUnsignedKeepingKind(value, 0, b & 0x01);
    case E::DCO:
    case E::RCO:
        if (Failed(reader.ReadByte(b))) return false;
        DecodeQualifier(item, b);
        // The last argument makes states 0 and 3 an error in boolean mode, unlike the monitored
        // double states, which empty the value.
        return DecodeDoubleState(item, b & 0x03, code == ElementCode(E::DCO) ? UseBooleanDCO() : UseBooleanRCO(), false);
    case E::CP56Time2a:
        return DecodeCP56Time2a(reader, item, index);
    case E::CP24Time2a:
        return DecodeCP24Time2a(reader, item);
    case E::CP16Time2a: {
        std::uint16_t ms = 0;
        if (Failed(reader.Read16(ms))) return false;
        // At a later position the two octets are still consumed, which keeps the reader aligned
        // for the next element, but the value is not touched. At position 0, 1500 milliseconds
        // become 1.5 seconds.
        return index != 0 || hvSetR64(value, ms / 1000.0);
    }
    case E::COI:
        if (Failed(reader.ReadByte(b))) return false;
        // The top bit goes into the quality word and only the lower seven bits form the value:
        // 0x82 is cause 2 with BS set.
        item.SetQualityBits(Q::kBS, (b & 0x80) != 0);
        return SetUnsignedKeepingKind(value, 0, b & 0x7F);
    case E::QOI:
    case E::QCC:
    case E::QPA:
    case E::QRP:
        if (Failed(reader.ReadByte(b))) return false;
        // The octet is stored whole, even where it has inner fields, as with QCC.
        return SetUnsignedKeepingKind(value, 0, b);
    case E::QPM:
        if (Failed(reader.ReadByte(b))) return false;
        // This qualifier accompanies a parameter value, so it is spread over flags and quality and
        // leaves the value alone.
        item.SetFlagField(F::kKPAMask, b & 0x3F);
        item.SetQualityBits(Q::kLPC, (b & 0x40) != 0);
        item.SetQualityBits(Q::kPOP, (b & 0x80) != 0);
        return true;
    case E::QOC:
        if (Failed(reader.ReadByte(b))) return false;
        // Only the qualifier and S/E are taken; bits 0 and 1 are ignored and the set point value
        // is unchanged.
        DecodeQualifier(item, b);
        return true;
    case E::QOS:
        if (Failed(reader.ReadByte(b))) return false;
        // Here the qualifier is seven bits wide and has its own field, separate from QU. 0x85
        // gives 5 with S/E set.
        item.SetQualityField(Q::kQLMask, static_cast<std::uint32_t>(b & 0x7F) << Q::kQLShift);
        item.SetQualityBits(Q::kSE, (b & 0x80) != 0);
        return true;
    }
    // Reached for a code without a case; the reader has not been advanced.
    return false;
}

// Mirrors DecodeElement case by case, and the bit positions in both must agree. Values are
// converted before anything is appended, so a value of an unsuitable type makes the call fail
// without adding octets.
bool CIEC101ElementCodec::EncodeElement(std::uint8_t code, CBuffer& buffer, CData& item, int index, std::uint8_t)
{
    const HVALUE value = item.GetValue();
    const std::uint32_t q = item.GetQuality();
    const std::uint32_t f = item.GetFlags();
    std::uint32_t u = 0;
    switch (static_cast<E>(code)) {
    case E::SIQ:
        if (Failed(SafeHVGetU32(value, u))) return false;
        // Any nonzero value counts as on, not only 1.
        return Append(buffer, (u != 0 ? 0x01 : 0x00) | OctetFromQuality(q), 1);
    case E::DIQ: {
        std::uint8_t state = 0;
        if (!EncodeDoubleState(item, UseBooleanDIQ(), state)) return false;
        return Append(buffer, state | OctetFromQuality(q), 1);
    }
    case E::QDS:
        return Append(buffer, Bit(q, Q::kOV, 0x01) | OctetFromQuality(q), 1);
    case E::QDP:
        return Append(buffer, Bit(q, Q::kEI, 0x08) | OctetFromQuality(q), 1);
    case E::VTI: {
        std::int32_t v = 0;
        if (Failed(SafeHVGetI32(value, v))) return false;
        // Masking keeps the two's complement form, so -1 goes out as 0x7F. It also keeps bit 7
        // free for the transient flag.
        return Append(buffer, (static_cast<std::uint32_t>(v) & 0x7F) | Bit(f, F::kTransient, 0x80), 1);
    }
    case E::NVA:
    case E::SVA: {
        double d = 0;
        // NaN has to be stopped here because the saturation cannot order it. Infinities may pass
        // and end at the limits.
        if (Failed(SafeHVGetR64(value, d)) || std::isnan(d)) return false;
        // The inverse of decoding: 0.5 normalised gives 16384 and 23.5 scaled gives about 235.
        // Rounding in SaturatedWord removes the small error of dividing by 0.1.
        const double x = code == ElementCode(E::NVA) ? d * 32768.0 : d / 0.1;
        return Append(buffer, SaturatedWord(x), 2);
    }
    case E::R32: {
        float fl = 0;
        if (Failed(SafeHVGetR32(value, fl))) return false;
        std::uint32_t w = 0;
        __builtin_memcpy(&w, &fl, sizeof w);
        return Append(buffer, w, 4);
    }
    case E::BCR: {
        std::int32_t counter = 0;
        if (Failed(SafeHVGetI32(value, counter))) return false;
        const std::uint8_t qualifier = static_cast<std::uint8_t>(((q & Q::kSequenceMask) >> Q::kSequenceShift) |
                                                                 Bit(q, Q::kCY, 0x20) | Bit(q, Q::kCA, 0x40) |
                                                                 Bit(q, Q::kIV, 0x80));
        // The counter is made unsigned first, otherwise a negative one would sign-extend over the
        // qualifier. The qualifier is widened to 64 bits before the shift by 32, which a 32-bit
        // operand would not allow.
        return Append(buffer, static_cast<std::uint32_t>(counter) | (static_cast<std::uint64_t>(qualifier) << 32), 5);
    }
    case E::SEP: {
        std::uint8_t state = 0;
        if (!EncodeDoubleState(item, UseBooleanSEP(), state)) return false;
        return Append(buffer, state | Bit(q, Q::kEI, 0x08) | OctetFromQuality(q), 1);
    }
    case E::SPE:
        if (Failed(SafeHVGetU32(value, u))) return false;
        // Bits above the sixth are dropped without an error.
        return Append(buffer, u & 0x3F, 1);
    case E::OCI:
        if (Failed(SafeHVGetU32(value, u))) return false;
        return Append(buffer, u & 0x0F, 1);
    case E::BSI:
    case E::SCD:
        if (Failed(SafeHVGetU32(value, u))) return false;
        return Append(buffer, u, 4);
    case E::FBP:
        if (Failed(SafeHVGetU32(value, u))) return false;
        return Append(buffer, u & 0xFFFF, 2);
    case E::SCO:
        if (Failed(SafeHVGetU32(value, u))) return false;
        return Append(buffer, (u != 0 ? 0x01 : 0x00) | EncodeQualifier(item), 1);
    case E::DCO:
    case E::RCO: {
        std::uint8_t state = 0;
        // The code picks the setting, as both command kinds share the same octet layout.
        if (!EncodeDoubleState(item, code == ElementCode(E::DCO) ? UseBooleanDCO() : UseBooleanRCO(), state)) return false;
        return Append(buffer, state | EncodeQualifier(item), 1);
    }
    case E::CP56Time2a:
        return EncodeCP56Time2a(buffer, item, index);
    case E::CP24Time2a:
        return EncodeCP24Time2a(buffer, item);
    case E::CP16Time2a: {
        // Only a first-position CP16 is the value (C_CD_NA_1); elsewhere it is the relay time of a
        // protection event, which the value does not carry.
        if (index != 0) return Append(buffer, 0, 2);
        double d = 0;
        // Infinity and NaN are refused because Low16 needs a finite number.
        if (Failed(SafeHVGetR64(value, d)) || !std::isfinite(d)) return false;
        // The milliseconds are taken modulo 65536: 1.5 seconds gives 1500, while 70 seconds gives
        // 4464.
        return Append(buffer, Low16(RoundToNearest(d * 1000.0)), 2);
    }
    case E::COI:
        if (Failed(SafeHVGetU32(value, u))) return false;
        // Masking the value to seven bits prevents it from setting the BS position, which comes
        // from the quality word alone.
        return Append(buffer, (u & 0x7F) | Bit(q, Q::kBS, 0x80), 1);
    case E::QOI:
    case E::QCC:
    case E::QPA:
    case E::QRP:
        if (Failed(SafeHVGetU32(value, u))) return false;
        return Append(buffer, u & 0xFF, 1);
    case E::QPM:
        // The KPA field lies unshifted in the flag word, so its mask goes straight into the octet.
        // Moving that field would require a shift here and in the decoder.
        return Append(buffer, (f & F::kKPAMask) | Bit(q, Q::kLPC, 0x40) | Bit(q, Q::kPOP, 0x80), 1);
    case E::QOC:
        return Append(buffer, EncodeQualifier(item), 1);
    case E::QOS:
        return Append(buffer, ((q & Q::kQLMask) >> Q::kQLShift) | Bit(q, Q::kSE, 0x80), 1);
    }
    return false;
}

// Takes seven octets and stores them either as the value, at index 0, or as the time stamp of the
// value. As a time stamp, an unusable time does not fail the element, so the information that came
// with it is kept.
bool CIEC101ElementCodec::DecodeCP56Time2a(CIECBufferReader& reader, CData& item, int index)
{
    std::uint8_t o[7] = {};
    if (Failed(reader.ReadOctets(o, 7))) return false;
    // The first two octets count milliseconds within the minute, so seconds are derived from them:
    // 59999 gives 59 seconds and 999 milliseconds.
    const std::uint16_t ms = static_cast<std::uint16_t>(o[0] | (o[1] << 8));
    const bool iv = (o[2] & 0x80) != 0;
    const bool su = (o[3] & 0x80) != 0;
    TIMEX x{};
    // The year has seven bits on the wire and needs its century added. The day of the week in the
    // upper bits of octet 4 is masked away.
    x.year = static_cast<std::uint16_t>(IECFullYear(o[6] & 0x7F));
    x.month = o[5] & 0x0F;
    x.day = o[4] & 0x1F;
    x.hour = o[3] & 0x1F;
    x.minute = o[2] & 0x3F;
    x.second = static_cast<std::uint8_t>(ms / 1000);
    x.millisecond = static_cast<std::uint16_t>(ms % 1000);
    if (index == 0) {
        // The time is the value itself (clock synchronisation).
        item.SetQualityBits(IECQuality::kIV, iv);
        item.SetQualityBits(IECQuality::kSU, su);
        return Succeeded(hvSetTIMEX(item.GetValue(), x));
    }
    // The flag is written in both directions, so a good time also clears an older invalid mark.
    item.SetFlagBits(IECFlags::kTimeInvalid, iv);
    // With the invalid bit set, the time stamp already on the value is left as it is.
    if (iv) return true;
    if (Succeeded(SafeHVSetTimeStampX(item.GetValue(), x))) {
        item.SetFlagBits(IECFlags::kTimeFromFrame, true);
    } else {
        // A date that cannot be stored, although the sender called it valid, is treated like one
        // sent as invalid.
        item.SetFlagBits(IECFlags::kTimeInvalid, true);
    }
    return true;
}

// At index 0 the value must itself be a time, or encoding fails. Elsewhere a missing time stamp
// still produces seven octets, since leaving them out would shift everything that follows in the
// frame.
bool CIEC101ElementCodec::EncodeCP56Time2a(CBuffer& buffer, CData& item, int index)
{
    TIMEX x{};
    bool iv = false;
    if (index == 0) {
        if (Failed(hvGetTIMEX(item.GetValue(), x))) return false;
        iv = (item.GetQuality() & IECQuality::kIV) != 0;
    } else if (Succeeded(SafeHVGetTimeStampX(item.GetValue(), x))) {
        iv = (item.GetFlags() & IECFlags::kTimeInvalid) != 0;
    } else {
        // Clears whatever the failed call may have left behind, so zero date fields go out under
        // the invalid bit.
        x = TIMEX{};
        iv = true;
    }
    const bool su = (item.GetQuality() & IECQuality::kSU) != 0;
    // Seconds and milliseconds are merged into one count: 59 seconds and 999 milliseconds give
    // 59999, sent as 5F EA.
    const std::uint32_t ms = x.second * 1000u + x.millisecond;
    // The weekday is computed from the date, as TIMEX fields read from the value are not consulted
    // for it.
    const std::uint8_t dow = IECDayOfWeek(x.year, x.month, x.day);
    const std::uint8_t o[7] = {
        static_cast<std::uint8_t>(ms & 0xFF),
        static_cast<std::uint8_t>((ms >> 8) & 0xFF),
        static_cast<std::uint8_t>((x.minute & 0x3F) | (iv ? 0x80 : 0)),
        static_cast<std::uint8_t>((x.hour & 0x1F) | (su ? 0x80 : 0)),
        static_cast<std::uint8_t>((x.day & 0x1F) | ((dow & 0x07) << 5)),
        static_cast<std::uint8_t>(x.month & 0x0F),
        static_cast<std::uint8_t>((x.year % 100) & 0x7F),
    };
    return Succeeded(buffer.AppendBytes(o, 7));
}

// The element holds only minute, second and millisecond; the date and hour come from the local
// clock. Only a short read makes it fail, and other problems end in the invalid flag.
bool CIEC101ElementCodec::DecodeCP24Time2a(CIECBufferReader& reader, CData& item)
{
    std::uint16_t ms = 0;
    std::uint8_t minute = 0;
    if (Failed(reader.Read24(ms, minute))) return false;
    const bool iv = (minute & 0x80) != 0;
    item.SetFlagBits(IECFlags::kTimeInvalid, iv);
    if (iv) return true;
    TIMEX x{};
    // The order matters: the time stamp is set only from a completed time, and the flag for a time
    // from the frame only after both steps succeed.
    if (CompleteCP24Time(ms, minute, x) && Succeeded(SafeHVSetTimeStampX(item.GetValue(), x))) {
        item.SetFlagBits(IECFlags::kTimeFromFrame, true);
    } else {
        item.SetFlagBits(IECFlags::kTimeInvalid, true);
    }
    return true;
}

bool CIEC101ElementCodec::EncodeCP24Time2a(CBuffer& buffer, CData& item)
{
    TIMEX x{};
    if (Failed(SafeHVGetTimeStampX(item.GetValue(), x))) {
        // Logged by the wrapper; the element goes out marked invalid.
        return Append(buffer, static_cast<std::uint32_t>(0x80) << 16, 3);
    }
    const std::uint32_t ms = x.second * 1000u + x.millisecond;
    const bool iv = (item.GetFlags() & IECFlags::kTimeInvalid) != 0;
    const std::uint32_t minute = (x.minute & 0x3Fu) | (iv ? 0x80u : 0u);
    // The count fills the low 16 bits and the minute the third octet. Minute 12 with 34.567
    // seconds goes out as 07 87 0C. With seconds up to 59 the count stays below 65536 and cannot
    // reach the minute.
    return Append(buffer, ms | (minute << 16), 3);
}

// Finds the hour that puts the received time closest to the current clock, which handles frames
// that cross an hour boundary. On failure the output is all zero.
bool CIEC101ElementCodec::CompleteCP24Time(std::uint16_t milliseconds, std::uint8_t minuteOctet, TIMEX& out) const
{
    out = TIMEX{};
    TIME now{};
    hvGetCurrentTIME(&now);
    TIMEX x{};
    if (!hvTimeToX(now, &x)) {
        Log(ELogCategory::Driver, "[HVALUE] hvTimeToX(%u.%u) failed\r\n", now.seconds, unsigned{now.milliseconds});
        return false;
    }
    // Both times are reduced to milliseconds within the hour, the only part they have in common.
    const std::uint32_t current = x.minute * 60000u + x.second * 1000u + x.millisecond;
    const std::uint32_t received = (minuteOctet & 0x3Fu) * 60000u + milliseconds;
    TIME shifted = now;
    if (current + kHalfHourMs < received) {
        // The clock says 10:05 and the frame minute 55: 300000 + 1800000 is less than 3300000, so
        // the event belongs to 09:55. Shifting the full time rather than the hour field also
        // carries over midnight, month and year.
        shifted.seconds -= 3600;
    } else if (received + kHalfHourMs < current) {
        // The opposite case, with the sender's clock ahead: 10:55 here and minute 5 received means
        // 11:05. A difference of exactly half an hour stays in the current hour.
        shifted.seconds += 3600;
    }
    // A second conversion is needed only if the hour moved; otherwise x still describes the
    // current time.
    if (shifted.seconds != now.seconds && !hvTimeToX(shifted, &x)) {
        Log(ELogCategory::Driver, "[HVALUE] hvTimeToX(%u.%u) failed\r\n", shifted.seconds,
            unsigned{shifted.milliseconds});
        return false;
    }
    out = x;
    // Date and hour are kept from the chosen hour, and the finer fields are replaced by those
    // received.
    out.minute = minuteOctet & 0x3F;
    out.second = static_cast<std::uint8_t>(milliseconds / 1000);
    out.millisecond = static_cast<std::uint16_t>(milliseconds % 1000);
    return true;
}

// Consumes the same octets as DecodeElement but changes no item, so a frame can be logged
// independently of decoding. Text is appended only after a successful read, with a leading space
// to separate elements. Numbers are shown raw, without scaling or boolean mapping.
bool CIEC101ElementCodec::FormatElement(std::uint8_t code, CIECBufferReader& reader, std::uint32_t, std::string& text)
{
    using platform::AppendFormat;
    std::uint8_t b = 0;
    // Captures the octet by reference, so it looks at whatever the current case has just read.
    auto bit = [&b](unsigned n) { return static_cast<unsigned>((b >> n) & 1u); };
    switch (static_cast<E>(code)) {
    case E::SIQ:
        if (Failed(reader.ReadByte(b))) return false;
        AppendFormat(text, " SIQ(spi=%s,bl=%u,sb=%u,nt=%u,iv=%u)", (b & 1) ? "ON" : "OFF", bit(4), bit(5), bit(6), bit(7));
        return true;
    case E::DIQ:
        if (Failed(reader.ReadByte(b))) return false;
        AppendFormat(text, " DIQ(dpi=%u,bl=%u,sb=%u,nt=%u,iv=%u)", b & 3u, bit(4), bit(5), bit(6), bit(7));
        return true;
    case E::QDS:
        if (Failed(reader.ReadByte(b))) return false;
        AppendFormat(text, " QDS(ov=%u,bl=%u,sb=%u,nt=%u,iv=%u)", bit(0), bit(4), bit(5), bit(6), bit(7));
        return true;
    case E::QDP:
        if (Failed(reader.ReadByte(b))) return false;
        AppendFormat(text, " QDP(ei=%u,bl=%u,sb=%u,nt=%u,iv=%u)", bit(3), bit(4), bit(5), bit(6), bit(7));
        return true;
    case E::VTI:
        if (Failed(reader.ReadByte(b))) return false;
        // The position is printed as the unsigned seven-bit pattern, so -1 appears as 127.
        AppendFormat(text, " VTI(val=%u, t=%u)", b & 0x7Fu, bit(7));
        return true;
    case E::NVA:
    case E::SVA: {
        std::uint16_t w = 0;
        if (Failed(reader.Read16(w))) return false;
        // Prints the wire integer: a normalised 0.5 shows as 16384.
        AppendFormat(text, code == ElementCode(E::NVA) ? " NVA(%d)" : " SVA(%d)", static_cast<int>(static_cast<std::int16_t>(w)));
        return true;
    }
    case E::R32: {
        std::uint32_t w = 0;
        if (Failed(reader.Read32(w))) return false;
        float fl = 0;
        __builtin_memcpy(&fl, &w, sizeof fl);
        AppendFormat(text, " IEEE(%f)", static_cast<double>(fl));
        return true;
    }
    case E::BCR: {
        std::uint32_t counter = 0;
        if (Failed(reader.Read40(counter, b))) return false;
        AppendFormat(text, " BCR(cr=%d,sq=%u,cy=%u,ca=%u,iv=%u)", static_cast<std::int32_t>(counter), b & 0x1Fu, bit(5),
                     bit(6), bit(7));
        return true;
    }
    case E::SEP:
        if (Failed(reader.ReadByte(b))) return false;
        AppendFormat(text, " SEP(es=%u,ei=%u,bl=%u,sb=%u,nt=%u,iv=%u)", b & 3u, bit(3), bit(4), bit(5), bit(6), bit(7));
        return true;
    case E::SPE:
        if (Failed(reader.ReadByte(b))) return false;
        AppendFormat(text, " SPE(gs=%u,sl1=%u,sl2=%u,sl3=%u,sie=%u,srd=%u)", bit(0), bit(1), bit(2), bit(3), bit(4), bit(5));
        return true;
    case E::OCI:
        if (Failed(reader.ReadByte(b))) return false;
        AppendFormat(text, " OCI(gc=%u,cl1=%u,cl2=%u,cl3=%u)", bit(0), bit(1), bit(2), bit(3));
        return true;
    case E::BSI: {
        std::uint32_t w = 0;
        if (Failed(reader.Read32(w))) return false;
        // The width is a minimum of four digits; larger patterns print in full, up to eight.
        AppendFormat(text, " BSI(%04Xh)", w);
        return true;
    }
    case E::FBP: {
        std::uint16_t w = 0;
        if (Failed(reader.Read16(w))) return false;
        AppendFormat(text, " FBP(%04X)", unsigned{w});
        return true;
    }
    case E::SCO:
        if (Failed(reader.ReadByte(b))) return false;
        AppendFormat(text, " SCO(scs=%u=%s,qu=%u,se=%u)", bit(0), (b & 1) ? "ON" : "OFF", (b >> 2) & 0x1Fu, bit(7));
        return true;
    case E::DCO:
    case E::RCO:
        if (Failed(reader.ReadByte(b))) return false;
        // Both format strings take the same three arguments in the same order, which has to hold
        // if either is edited.
        AppendFormat(text, code == ElementCode(E::DCO) ? " DCO(dcs=%u,qu=%u,se=%u)" : " RCO(rcs=%u,qu=%u,se=%u)", b & 3u,
                     (b >> 2) & 0x1Fu, bit(7));
        return true;
    case E::CP56Time2a: {
        std::uint8_t o[7] = {};
        if (Failed(reader.ReadOctets(o, 7))) return false;
        const unsigned ms = o[0] | (o[1] << 8);
        // The fields are printed even if the invalid bit is set, and the weekday is shown as
        // received.
        AppendFormat(text, " CP56Time2a(%u %02u/%02u/%04u %02u:%02u:%02u.%03u, iv=%u, su=%u)", (o[4] >> 5) & 7u,
                     o[4] & 0x1Fu, o[5] & 0x0Fu, IECFullYear(o[6] & 0x7Fu), o[3] & 0x1Fu, o[2] & 0x3Fu, ms / 1000,
                     ms % 1000, (o[2] >> 7) & 1u, (o[3] >> 7) & 1u);
        return true;
    }
    case E::CP24Time2a: {
        std::uint16_t ms = 0;
        if (Failed(reader.Read24(ms, b))) return false;
        AppendFormat(text, " CP24Time2a(%02u:%02u.%03u, iv=%u)", b & 0x3Fu, ms / 1000u, ms % 1000u, bit(7));
        return true;
    }
    case E::CP16Time2a: {
        std::uint16_t ms = 0;
        if (Failed(reader.Read16(ms))) return false;
        AppendFormat(text, " CP16Time2a(%u)", unsigned{ms});
        return true;
    }
    case E::COI:
        if (Failed(reader.ReadByte(b))) return false;
        AppendFormat(text, " COI(coi=%u,ini=%u)", b & 0x7Fu, bit(7));
        return true;
    case E::QOI:
    case E::QPA:
    case E::QRP:
        if (Failed(reader.ReadByte(b))) return false;
        AppendFormat(text, code == ElementCode(E::QOI) ? " QOI(%u)" : code == ElementCode(E::QPA) ? " QPA(%u)" : " QRP(%u)",
                     unsigned{b});
        return true;
    case E::QCC:
        if (Failed(reader.ReadByte(b))) return false;
        // Unlike the decoder, this splits the octet into request and freeze: 0x45 prints as rqt=5,
        // frz=1.
        AppendFormat(text, " QCC(rqt=%u,frz=%u)", b & 0x3Fu, (b >> 6) & 3u);
        return true;
    case E::QPM:
        if (Failed(reader.ReadByte(b))) return false;
        AppendFormat(text, " QPM(kpa=%u,lpc=%u,pop=%u)", b & 0x3Fu, bit(6), bit(7));
        return true;
    case E::QOC:
        if (Failed(reader.ReadByte(b))) return false;
        AppendFormat(text, " QOC(qu=%u, se=%u)", (b >> 2) & 0x1Fu, bit(7));
        return true;
    case E::QOS:
        if (Failed(reader.ReadByte(b))) return false;
        AppendFormat(text, " QOS(ql=%u,se=%u)", b & 0x7Fu, bit(7));
        return true;
    case E::SCD: {
        std::uint32_t w = 0;
        if (Failed(reader.Read32(w))) return false;
        // 0x00030001 prints as st=1, cd=3, the low half being the status and the high half the
        // changes.
        AppendFormat(text, " SCD(st=%u,cd=%u)", w & 0xFFFFu, w >> 16);
        return true;
    }
    }
    return false;
}
