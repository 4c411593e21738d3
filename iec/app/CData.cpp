#include "iec/app/CData.h"

#include <atomic>
#include <new>

namespace {

std::atomic<std::uint32_t> g_created{0};
std::atomic<std::uint32_t> g_destroyed{0};

SIECDataUnitId ObjectFormId(std::uint16_t type)
{
    SIECDataUnitId id;
    id.typeId = static_cast<std::uint8_t>(type);
    id.vsq = 1;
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
    g_created.fetch_add(1, std::memory_order_relaxed);
    CreateEmptyValue();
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
    m_flags = other.m_flags;
}

CData::~CData()
{
    if (m_value) hvRelease(m_value);
    g_destroyed.fetch_add(1, std::memory_order_relaxed);
}

CData* CData::Clone() const
{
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
    if (m_value && m_value != value) hvRelease(m_value);
    m_value = value;
}

HVALUE CData::DetachValue()
{
    const HVALUE value = m_value;
    m_value = 0;
    return value;
}

std::uint32_t CData::GetCreatedCount() { return g_created.load(std::memory_order_relaxed); }

std::uint32_t CData::GetDestroyedCount() { return g_destroyed.load(std::memory_order_relaxed); }

void CData::CreateEmptyValue()
{
    m_value = hvCreate();
    if (!m_value) Log(ELogCategory::Driver, "[HVALUE] OutOfMemory in hvCreate\r\n");
}
