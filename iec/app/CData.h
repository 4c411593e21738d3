#pragma once
// One information-object value, the unit in which an object travels through the driver: the ASDU
// codec turns every received object into one, stations and tag primitives build them for commands
// and answers, the point store and the event buffers keep them.
//
// The value handle belongs to the CData and is released with it. Two process-wide counters count
// the objects made and destroyed (the station statistics tag reads them).

#include "iec/SIECDataUnitId.h"
#include "kit/CSafeHVALUE.h"
#include "morvel/morvel.h"

#include <cstdint>
#include <string>

struct SStationDataFields;

// Bits of the quality word. Bits 0-4 are the IEC quality bits; the higher ones carry further
// qualifiers of the information elements.
namespace IECQuality {
constexpr std::uint32_t kOV = 1u << 0;   // overflow (QDS)
constexpr std::uint32_t kBL = 1u << 1;   // blocked
constexpr std::uint32_t kSB = 1u << 2;   // substituted
constexpr std::uint32_t kNT = 1u << 3;   // not topical
constexpr std::uint32_t kIV = 1u << 4;   // invalid
constexpr std::uint32_t kCY = 1u << 5;   // carry (counters)
constexpr std::uint32_t kCA = 1u << 6;   // counter adjusted
constexpr std::uint32_t kSE = 1u << 7;   // select (commands and their qualifiers)
constexpr std::uint32_t kLPC = 1u << 8;  // local parameter change (QPM)
constexpr std::uint32_t kPOP = 1u << 9;  // parameter in operation (QPM)
constexpr std::uint32_t kEI = 1u << 10;  // elapsed time invalid (QDP, SEP)
constexpr std::uint32_t kBS = 1u << 11;  // initialisation after a change of local parameters (COI)
constexpr std::uint32_t kSU = 1u << 12;  // summer time
constexpr unsigned kSequenceShift = 13;  // bits 13-17: sequence number of a BCR
constexpr std::uint32_t kSequenceMask = 0x1Fu << kSequenceShift;
constexpr unsigned kQUShift = 18;        // bits 18-22: QU of SCO, DCO, RCO, QOC
constexpr std::uint32_t kQUMask = 0x1Fu << kQUShift;
constexpr unsigned kQLShift = 23;        // bits 23-29: QL of QOS
constexpr std::uint32_t kQLMask = 0x7Fu << kQLShift;
// The four quality bits BL SB NT IV, in the order of bits 4-7 of a quality descriptor octet.
constexpr std::uint32_t kBlSbNtIv = kBL | kSB | kNT | kIV;
}  // namespace IECQuality

// Bits of the flags word.
namespace IECFlags {
constexpr unsigned kKPAShift = 0;          // bits 0-5: kind of parameter (QPM)
constexpr std::uint32_t kKPAMask = 0x3Fu;
constexpr unsigned kCounterSequenceShift = 6;  // bits 6-10: sequence number of a 102 counter
constexpr std::uint32_t kCounterSequenceMask = 0x1Fu << kCounterSequenceShift;
constexpr std::uint32_t kTIS = 1u << 11;   // TIS of a 102 time tag
constexpr unsigned kETIShift = 12;         // bits 12-13: ETI of a 102 time tag
constexpr std::uint32_t kETIMask = 0x3u << kETIShift;
constexpr unsigned kPTIShift = 14;         // bits 14-15: PTI of a 102 time tag
constexpr std::uint32_t kPTIMask = 0x3u << kPTIShift;
constexpr std::uint32_t kTransient = 1u << 16;          // VTI transient
constexpr std::uint32_t kDoubleIntermediate = 1u << 17; // a boolean double state was 0: value empty
constexpr std::uint32_t kDoubleIndeterminate = 1u << 18;// a boolean double state was 3: value empty
constexpr std::uint32_t kTimeFromFrame = 1u << 19;      // the timestamp came from the frame's time tag
constexpr std::uint32_t kTimeInvalid = 1u << 20;        // the time tag was invalid or did not convert
constexpr std::uint32_t kEndOfBlock = 1u << 21;         // ends an analog scan or an interrogation block
}  // namespace IECFlags

// The quality mark of generated values (the auto-reset events of a station): a good byte with
// substatus 0 becomes 0xD8 and one with substatus 1 becomes 0xDC, the limit bits kept, and the
// result is true; any other byte stays as it is and the result is false.
bool ForceQuality(std::uint8_t& hostQuality);

class CData : public CSafeHVALUE {
public:
    // Object form: type identification = type, VSQ 1, cause 0, originator 0, common address 0;
    // an empty value; new flag 1.
    CData(const TIOApi<CIOGlobals>& owner, std::uint16_t type, std::uint32_t ioa);
    // Data-unit form: the identifier copied whole; an empty value; new flag 1.
    CData(const TIOApi<CIOGlobals>& owner, const SIECDataUnitId& id, std::uint16_t type, std::uint32_t ioa);
    // Command form: type identification = type, VSQ 1, the given cause octet, originator 0, the
    // station's common address; the value holds number as an unsigned 32-bit integer.
    CData(const TIOApi<CIOGlobals>& owner, const SStationDataFields& station, std::uint8_t cause, std::uint16_t type,
          std::uint32_t ioa, std::uint32_t number);
    // Spontaneous form: type identification = type, VSQ 1, cause 3, originator 0, the station's
    // common address; the value a clone of value (its timestamp checked: a replaced one sets
    // IECFlags::kTimeInvalid).
    CData(const TIOApi<CIOGlobals>& owner, const SStationDataFields& station, std::uint16_t type, std::uint32_t ioa,
          HVALUE value);
    // Copy form: identifier, object type, address, quality and flags; the value a clone of the
    // source's (with its timestamp, checked); new flag 1.
    CData(const CData& other);
    CData& operator=(const CData&) = delete;
    ~CData() override;

    // A new copy, or null when memory runs out.
    CData* Clone() const;

    SIECDataUnitId& DataUnitId() { return m_dataUnitId; }
    const SIECDataUnitId& DataUnitId() const { return m_dataUnitId; }

    std::uint16_t GetObjectType() const { return m_objectType; }
    void SetObjectType(std::uint16_t type) { m_objectType = type; }
    std::uint32_t GetIOA() const { return m_ioa; }
    void SetIOA(std::uint32_t ioa) { m_ioa = ioa; }
    std::uint32_t GetNew() const { return m_new; }
    void SetNew(std::uint32_t isNew) { m_new = isNew; }

    std::uint32_t GetQuality() const { return m_quality; }
    void SetQuality(std::uint32_t quality) { m_quality = quality; }
    // Sets (on) or clears the bits of mask.
    void SetQualityBits(std::uint32_t mask, bool on) { m_quality = on ? (m_quality | mask) : (m_quality & ~mask); }
    // Replaces the bits of mask by those of bits (already shifted into place).
    void SetQualityField(std::uint32_t mask, std::uint32_t bits) { m_quality = (m_quality & ~mask) | (bits & mask); }
    std::uint32_t GetFlags() const { return m_flags; }
    void SetFlags(std::uint32_t flags) { m_flags = flags; }
    void SetFlagBits(std::uint32_t mask, bool on) { m_flags = on ? (m_flags | mask) : (m_flags & ~mask); }
    void SetFlagField(std::uint32_t mask, std::uint32_t bits) { m_flags = (m_flags & ~mask) | (bits & mask); }

    // The value, owned by this object (null when its creation failed).
    HVALUE GetValue() const { return m_value; }
    // Takes ownership of value (the old one is released).
    void AttachValue(HVALUE value);
    // Gives up ownership: the caller releases the returned value; the item's value becomes null.
    HVALUE DetachValue();

    // "%s:%u": the label of the object type (ObjectTypeLabel) and the IOA, e.g. "SP:100", "45.:7".
    std::string ObjectLabel() const;
    // The name of the information-type family that holds type as its untimed, CP24 or CP56 type
    // ("SP", "MEf"), else "%u." (the type id and a dot).
    static std::string ObjectTypeLabel(std::uint16_t type);

    // Sets the five IEC quality bits (bits 0-4) from the value's host quality byte, after clearing
    // them; the higher bits stay. A null value counts as quality 0 (bad).
    void ToIecQuality();
    // Object types 9 to 14, 21 and 34 to 36: the measured values, with and without time tag.
    bool IsMeasuredType() const { return IsMeasuredTypeId(m_objectType); }
    static bool IsMeasuredTypeId(std::uint16_t type);
    // The IEC quality bits (bits 0-4 of the quality word) of a host quality byte.
    static std::uint32_t IecQualityOf(std::uint8_t hostQuality);

    // Objects made and destroyed since the process started.
    static std::uint32_t GetCreatedCount();
    static std::uint32_t GetDestroyedCount();

private:
    void CreateEmptyValue();

    SIECDataUnitId m_dataUnitId;
    std::uint16_t m_objectType = 0;
    std::uint32_t m_ioa = 0;
    std::uint32_t m_new = 1;
    std::uint32_t m_quality = 0;
    std::uint32_t m_flags = 0;
    HVALUE m_value = 0;
};
