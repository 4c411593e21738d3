/*
 * Holds one information object: its data unit id, address, quality, flags and a host value handle
 * that it owns. The handle is created empty or cloned on construction, can be swapped through
 * AttachValue and DetachValue, and is released by the destructor. Running out of memory for the
 * value leaves it null instead of throwing, so code that uses it has to test for that. The
 * remaining functions translate the host's quality byte into protocol quality bits.
 */
#include "iec/app/CData.h"

#include "iec/SIECTypeFamilyTable.h"
#include "iec/SStationDataFields.h"
#include "platform/Format.h"

#include <atomic>
#include <new>

namespace {

// Relaxed counters order nothing else, so the difference between the two is only a snapshot while
// other threads make or delete objects.
std::atomic<std::uint32_t> g_created{0};
std::atomic<std::uint32_t> g_destroyed{0};

constexpr std::uint8_t kCauseSpontaneous = 3;

// Host quality byte: bits 7-6 class, bits 5-2 substatus, bits 1-0 limit.
constexpr std::uint8_t kClassGood = 3;
constexpr std::uint8_t kClassBad = 0;
constexpr std::uint8_t kLimitLow = 2;  // OV
constexpr std::uint8_t kLimitHigh = 3; // BL
constexpr std::uint8_t kSubstatusOverride = 1;
constexpr std::uint8_t kSubstatusLocalOverride = 7;
constexpr std::uint8_t kSubstatusNotTopical = 2;

SIECDataUnitId ObjectFormId(std::uint16_t type)
{
    SIECDataUnitId id;
    // Only the low eight bits fit the id, while m_objectType keeps all sixteen: type 300 would be
    // stored here as 44.
    id.typeId = static_cast<std::uint8_t>(type);
    id.vsq = 1;
    return id;
}

SIECDataUnitId StationFormId(const SStationDataFields& station, std::uint8_t cause, std::uint16_t type)
{
    SIECDataUnitId id = ObjectFormId(type);
    id.cot = cause;
    id.commonAddress = static_cast<std::uint16_t>(station.CommonAddress);
    return id;
}

}  // namespace

CData::CData(const TIOApi<CIOGlobals>& owner, std::uint16_t type, std::uint32_t ioa)
    : CData(owner, ObjectFormId(type), type, ioa)
{
}

CData::CData(const TIOApi<CIOGlobals>& owner, const SIECDataUnitId& id, std::uint16_t type, std::uint32_t ioa)
    : CSafeHVALUE(owner), m_dataUnitId(id), m_objectType(type), m_ioa(ioa)
{
    // The two delegating constructors pass through here and must not count again, or created and
    // destroyed would never balance.
    g_created.fetch_add(1, std::memory_order_relaxed);
    CreateEmptyValue();
}

CData::CData(const TIOApi<CIOGlobals>& owner, const SStationDataFields& station, std::uint8_t cause,
             std::uint16_t type, std::uint32_t ioa, std::uint32_t number)
    : CData(owner, StationFormId(station, cause, type), type, ioa)
{
    if (m_value) hvSetU32(m_value, number);
}

CData::CData(const TIOApi<CIOGlobals>& owner, const SStationDataFields& station, std::uint16_t type,
             std::uint32_t ioa, HVALUE value)
    : CSafeHVALUE(owner), m_dataUnitId(StationFormId(station, kCauseSpontaneous, type)), m_objectType(type), m_ioa(ioa)
{
    g_created.fetch_add(1, std::memory_order_relaxed);
    if (!value) {
        CreateEmptyValue();
        return;
    }
    // A clone is stored, so the caller still has its own handle to release, unlike with
    // AttachValue. A bad timestamp does not reject the value; it only sets the flag.
    m_value = SafeHVCloneOf(value);
    if (m_value && CheckTimeStamp(m_value) != S_OK) m_flags |= IECFlags::kTimeInvalid;
}

CData::CData(const CData& other)
    : CSafeHVALUE(other),
      m_dataUnitId(other.m_dataUnitId),
      m_objectType(other.m_objectType),
      m_ioa(other.m_ioa),
      m_new(1),
      m_quality(other.m_quality),
      m_flags(other.m_flags)
{
    g_created.fetch_add(1, std::memory_order_relaxed);
    if (other.m_value) {
        m_value = SafeHVCloneOf(other.m_value);
        if (m_value) CheckTimeStamp(m_value);
    }
    // The result of the time check is not used for a copy: the flags are the source's, including
    // an invalid time noted there.
    m_flags = other.m_flags;
}

CData::~CData()
{
    if (m_value) hvRelease(m_value);
    g_destroyed.fetch_add(1, std::memory_order_relaxed);
}

CData* CData::Clone() const
{
    // A source without a value yields a copy without one, and that counts as success.
    CData* copy = new (std::nothrow) CData(*this);
    // A source value that could not be cloned is out of memory too.
    if (copy && m_value && !copy->m_value) {
        delete copy;
        return nullptr;
    }
    return copy;
}

void CData::AttachValue(HVALUE value)
{
    // Attaching the handle already held must not release it, or m_value would be left dangling.
    if (m_value && m_value != value) hvRelease(m_value);
    m_value = value;
}

HVALUE CData::DetachValue()
{
    const HVALUE value = m_value;
    // Cleared so that the destructor does not release a handle that now belongs to the caller.
    m_value = 0;
    return value;
}

std::string CData::ObjectLabel() const
{
    std::string label = ObjectTypeLabel(m_objectType);
    label += platform::Format(":%u", static_cast<unsigned>(m_ioa));
    return label;
}

std::string CData::ObjectTypeLabel(std::uint16_t type)
{
    // The table is filled anew on each call. A type with no row is shown as its number and a dot,
    // such as "200.".
    SIECTypeFamilyTable families;
    families.Fill();
    if (const SIECTypeFamily* row = families.Find(type)) return row->name;
    return platform::Format("%u.", static_cast<unsigned>(type));
}

std::uint32_t CData::IecQualityOf(std::uint8_t hostQuality)
{
    // For example 0xC6 splits into class 3, substatus 1 and limit 2, which gives SB and OV.
    const std::uint8_t quality = hostQuality >> 6;
    const std::uint8_t substatus = (hostQuality >> 2) & 0x0F;
    const std::uint8_t limit = hostQuality & 0x03;
    std::uint32_t bits = 0;
    if (limit == kLimitLow) bits |= IECQuality::kOV;
    if (limit == kLimitHigh) bits |= IECQuality::kBL;
    if (quality == kClassGood) {
        if (substatus == kSubstatusOverride || substatus == kSubstatusLocalOverride) bits |= IECQuality::kSB;
    } else if (quality == kClassBad && substatus == kSubstatusNotTopical) {
        bits |= IECQuality::kNT;
    } else {
        // Reached by classes 1 and 2, and by class 0 with any substatus but 2: 0x08 gives NT, 0x00
        // gives IV.
        bits |= IECQuality::kIV;
    }
    return bits;
}

void CData::ToIecQuality()
{
    constexpr std::uint32_t kIecBits =
        IECQuality::kOV | IECQuality::kBL | IECQuality::kSB | IECQuality::kNT | IECQuality::kIV;
    // A missing value counts as quality 0 and so comes out as IV. The five bits are cleared first
    // so that old ones do not linger; the rest of the word is kept.
    const std::uint8_t hostQuality = m_value ? hvGetQuality(m_value) : 0;
    m_quality = (m_quality & ~kIecBits) | IecQualityOf(hostQuality);
}

bool CData::IsMeasuredTypeId(std::uint16_t type)
{
    return (type >= 9 && type <= 14) || type == 21 || (type >= 34 && type <= 36);
}

// True means the byte was changed. The results have substatus 6 or 7, which neither branch
// accepts, so a second call returns false.
bool ForceQuality(std::uint8_t& hostQuality)
{
    if ((hostQuality >> 6) != kClassGood) return false;
    const std::uint8_t substatus = (hostQuality >> 2) & 0x0F;
    const std::uint8_t limit = hostQuality & 0x03;
    if (substatus == 0) {
        // Substatus 0 becomes 6 with the limit bits kept: 0xC2 turns into 0xDA.
        hostQuality = static_cast<std::uint8_t>(0xD8 | limit);
        return true;
    }
    if (substatus == kSubstatusOverride) {
        // Substatus 1 becomes 7, which IecQualityOf still reports as SB: 0xC5 turns into 0xDD.
        hostQuality = static_cast<std::uint8_t>(0xDC | limit);
        return true;
    }
    return false;
}

std::uint32_t CData::GetCreatedCount() { return g_created.load(std::memory_order_relaxed); }

std::uint32_t CData::GetDestroyedCount() { return g_destroyed.load(std::memory_order_relaxed); }

void CData::CreateEmptyValue()
{
    m_value = hvCreate();
    if (!m_value) Log(ELogCategory::Driver, "[HVALUE] OutOfMemory in hvCreate\r\n");
}
