/*
 * Keeps the values of one station and routes each write and read to the point it belongs to. A
 * write first puts a copy into the history, then finds or makes the type and the entry, and leaves
 * the storing, filtering or sending to the entry. Most reads only look points up; reading events
 * into a list and forcing may create them. One recursive lock guards the type map and the history,
 * which is why locked methods can call each other. The cache section is opened by the constructor
 * and given back by Close, after the types are gone.
 */
#include "iec/app/CDataCache.h"

#include "iec/CIEC.h"
#include "iec/EIECProtocol.h"
#include "iec/SIECPropertyTable.h"
#include "iec/app/CCacheType.h"
#include "iec/app/CData.h"
#include "iec/app/CDataEntry.h"
#include "iec/app/CIOCacheEventSink.h"
#include "iec/app/IECTypeCode.h"
#include "iec/app/SCacheFamily.h"
#include "kit/CIOFactory.h"
#include "kit/cache/CIOCache.h"
#include "platform/CCriticalSectionLock.h"
#include "platform/Format.h"

#include <new>
#include <utility>

using platform::CCriticalSectionLock;

namespace {

constexpr char kLogSectionCreated[] = "%s: created cache section (%08X)\r\n";
constexpr char kLogFirstWriteOn[] = "%s: FirstWriteIsCurrentValue mode ON\r\n";
constexpr char kLogRefusedCopy[] = "%s: value of %s not kept (out of memory)\r\n";

bool IsCallbackProtocol(std::int32_t protocol)
{
    // A number that matches none of the three roles, known or not, gives false and so leaves
    // callback mode off.
    const auto role = static_cast<EIECProtocol>(protocol);
    return role == EIECProtocol::Master101 || role == EIECProtocol::Master104 ||
           role == EIECProtocol::Master101Balanced;
}

}  // namespace

CDataCache::CDataCache(CIEC& host, std::uint16_t stationId, std::string name)
    : CSafeHVALUE(host), m_host(host), m_stationId(stationId), m_name(std::move(name))
{
    // Runs in the body, when the members are initialised, because the sink made there receives a
    // reference to this store.
    OpenSection();
}

CDataCache::~CDataCache()
{
    Close();
}

// Can run twice: after an early call the destructor finds empty containers and a null section, and
// nothing more happens.
void CDataCache::Close()
{
    TComPtr<IIOCacheSection> section;
    {
        CCriticalSectionLock lock(m_lock);
        // The types go first, so their entries are destroyed while the section still exists.
        m_types.clear();
        m_history.RemoveAll();
        m_predefined.RemoveAll();
        // Only the pointer is moved out under the lock. The release follows once the lock is left,
        // so closing the section never runs with this store's lock taken here.
        section = std::move(m_section);
    }
    // Closing the section parks its callbacks; the sink logs their leaving.
    section.Reset();
}

void CDataCache::OpenSection()
{
    const SIECPropertyTable& table = SIECPropertyTable::Get();
    const CConfigData& settings = m_host.GetConfig();
    if (!table.EnableCallbacks.IsSet(settings)) return;
    if (!IsCallbackProtocol(m_host.GetProtocol())) return;
    // This result stays, and is logged, when the owner has no tag cache. The section is then null
    // and IsCallbackMode gives false.
    HRESULT hr = E_UNEXPECTED;
    if (CIOCache* cache = m_host.GetOwner().GetCache()) {
        TComPtr<CIOCacheEventSink> sink = CIOCacheEventSink::Create(*this);
        hr = sink ? cache->CreateSection(m_name.c_str(), sink.Get(), m_section.Put()) : E_OUTOFMEMORY;
    }
    Log(ELogCategory::Driver, kLogSectionCreated, m_name.c_str(), static_cast<unsigned>(hr));
}

void CDataCache::SetFirstWriteIsCurrentValue()
{
    // Release order pairs with the acquire in IsFirstWriteCurrentValue, so the flag can be set and
    // read without the store's lock.
    m_firstWriteIsCurrentValue.store(true, std::memory_order_release);
    Log(ELogCategory::Driver, kLogFirstWriteOn, m_name.c_str());
}

// --- Types ---

void CDataCache::RegisterFamily(const char* name, std::int32_t familyCode, std::uint16_t id0, std::uint16_t id1,
                                std::uint16_t id2, std::uint16_t id3, std::uint16_t id4, std::uint16_t id5,
                                std::uint16_t id6, std::uint16_t id7, std::uint16_t id8, std::uint16_t id9)
{
    CCriticalSectionLock lock(m_lock);
    const std::uint16_t ids[10] = {id0, id1, id2, id3, id4, id5, id6, id7, id8, id9};
    try {
        auto* family = new SCacheFamily;
        family->name = name ? name : "";
        bool owner = true;
        for (const std::uint16_t id : ids) {
            // Zero stands for an unused parameter. An id that already has a type keeps its old
            // family: with ids 1, 2, 30 and type 2 present, 1 becomes the owner, 30 shares the new
            // family and 2 is untouched.
            if (id == 0 || id >= kTypeLimit || m_types.count(id) != 0) continue;
            auto type = std::make_unique<CCacheType>(*this, id, *family, owner, familyCode);
            m_types.emplace(id, std::move(type));
            // Cleared only after a type is in the map, so a skipped first id passes the ownership
            // on to the next one that is taken.
            owner = false;
        }
        // A count of zero means no type took the family, so nothing else would delete it.
        if (family->refCount == 0) delete family;
    } catch (const std::bad_alloc&) {
        // The family keeps the types made so far; the others are made on demand.
    }
}

// The pointer belongs to the map and is valid until Close clears it; a caller that uses it after
// the return needs the lock held around both.
CCacheType* CDataCache::FindType(std::uint32_t type)
{
    CCriticalSectionLock lock(m_lock);
    if (type >= kTypeLimit) return nullptr;
    const auto found = m_types.find(static_cast<std::uint16_t>(type));
    return found == m_types.end() ? nullptr : found->second.get();
}

CCacheType* CDataCache::GetOrCreateType(std::uint32_t type)
{
    CCriticalSectionLock lock(m_lock);
    // Lookup and insertion share one hold of the lock, so two threads cannot both make the same
    // type.
    if (CCacheType* existing = FindType(type)) return existing;
    if (type >= kTypeLimit) return nullptr;
    try {
        auto* family = new SCacheFamily;
        auto made = std::make_unique<CCacheType>(*this, static_cast<std::uint16_t>(type), *family, true,
                                                 kIECTypeCodeNone);
        CCacheType* result = made.get();
        m_types.emplace(static_cast<std::uint16_t>(type), std::move(made));
        return result;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

CDataEntry* CDataCache::FindEntry(std::uint32_t type, std::uint32_t ioa)
{
    CCacheType* found = FindType(type);
    return found ? found->FindEntry(ioa) : nullptr;
}

CDataEntry* CDataCache::GetOrCreateEntry(std::uint32_t type, std::uint32_t ioa)
{
    CCacheType* found = GetOrCreateType(type);
    return found ? found->GetOrCreateEntry(ioa) : nullptr;
}

std::string CDataCache::TagNameOf(std::uint32_t type, std::uint32_t ioa)
{
    CCriticalSectionLock lock(m_lock);
    const CCacheType* found = FindType(type);
    // Only a family with an information-object code lends its name: address 100 in such a family
    // named "SP" gives "SP:100", while address 7 of a type 45 without one gives "45:7".
    if (found && IsIECObjectTypeCode(found->GetFamilyCode())) {
        return platform::Format("%s:%u", found->GetFamily().name.c_str(), static_cast<unsigned>(ioa));
    }
    return platform::Format("%u:%u", static_cast<unsigned>(type), static_cast<unsigned>(ioa));
}

// --- Copies ---

CData* CDataCache::CopyOrCount(const CData& value, const char* tagName)
{
    CData* copy = value.Clone();
    if (!copy) CountRefusedCopy(tagName);
    return copy;
}

void CDataCache::CountRefusedCopy(const char* tagName)
{
    // Relaxed order is enough, as the count stands alone and publishes no other data.
    m_refusedCopies.fetch_add(1, std::memory_order_relaxed);
    Log(ELogCategory::Driver, kLogRefusedCopy, m_name.c_str(), tagName ? tagName : "");
}

double CDataCache::GetDeadband() { return m_host.GetAnalogDeadband(); }

// --- Writes ---

void CDataCache::AddHistory(const CData& value)
{
    // A refused history copy is counted and logged but does not fail the write, which goes on to
    // the entry.
    CData* copy = value.Clone();
    if (!copy) {
        CountRefusedCopy(TagNameOf(value.GetObjectType(), value.GetIOA()).c_str());
        return;
    }
    m_history.AddTail(copy);
    while (m_history.GetCount() > kHistorySize) delete m_history.RemoveHead();
}

HRESULT CDataCache::App_WriteToCache(const CData& value, std::uint32_t deadbandMode)
{
    CCriticalSectionLock lock(m_lock);
    // Comes before the type check, so a value whose type id is refused with E_FAIL is still in the
    // history.
    AddHistory(value);
    CCacheType* type = GetOrCreateType(value.GetObjectType());
    // A null type has two causes, told apart by the id: 256 gives E_FAIL, 255 can only have failed
    // for lack of memory.
    if (!type) return value.GetObjectType() >= kTypeLimit ? E_FAIL : E_OUTOFMEMORY;
    CDataEntry* entry = type->GetOrCreateEntry(value.GetIOA());
    if (!entry) return E_OUTOFMEMORY;
    return entry->App_WriteToCache(value, deadbandMode);
}

// --- Reads ---

CData* CDataCache::PopEvent(std::uint32_t type, std::uint32_t ioa)
{
    CCriticalSectionLock lock(m_lock);
    CDataEntry* entry = FindEntry(type, ioa);
    return entry ? entry->PopEvent() : nullptr;
}

std::size_t CDataCache::DrainTo(std::uint32_t type, std::uint32_t ioa, CDataQueue& queue)
{
    CCriticalSectionLock lock(m_lock);
    if (CDataEntry* entry = FindEntry(type, ioa)) {
        while (CData* event = entry->PopEvent()) {
            // A popped event belongs to this method until the queue accepts it; one the queue
            // refuses is deleted here.
            if (!queue.AddTail(event)) delete event;
        }
    }
    // Counts what the queue held before as well: 2 old items and 3 events give 5.
    return queue.GetCount();
}

int CDataCache::ReadEvents(std::uint32_t type, std::uint32_t ioa, HVALUE list)
{
    if (!list) return 0;
    CCriticalSectionLock lock(m_lock);
    CDataEntry* entry = GetOrCreateEntry(type, ioa);
    return entry ? entry->ReadEvents(list) : 0;
}

int CDataCache::ReadArrayElement(std::uint32_t type, std::uint32_t ioa, HVALUE array, std::uint32_t index,
                                 std::uint32_t& isNew)
{
    CCriticalSectionLock lock(m_lock);
    // Written before the lookup, so the element reads 0.0 rather than an old number when the point
    // is unknown.
    hvSetAtR64(array, index, 0.0);
    CDataEntry* entry = FindEntry(type, ioa);
    return entry ? entry->ReadArrayElement(array, index, isNew) : 0;
}

std::size_t CDataCache::GetEventCount(std::uint32_t type, std::uint32_t ioa)
{
    CCriticalSectionLock lock(m_lock);
    const CDataEntry* entry = FindEntry(type, ioa);
    return entry ? entry->GetEventCount() : 0;
}

CData* CDataCache::PopHistory()
{
    CCriticalSectionLock lock(m_lock);
    return m_history.RemoveHead();
}

std::size_t CDataCache::GetHistoryCount()
{
    CCriticalSectionLock lock(m_lock);
    return m_history.GetCount();
}

// --- Forcing ---

HRESULT CDataCache::App_ForceValue(std::uint32_t type, std::uint32_t ioa, const CData& value)
{
    CCriticalSectionLock lock(m_lock);
    // Makes the entry on demand, so a point can be forced before its first value arrives.
    CDataEntry* entry = GetOrCreateEntry(type, ioa);
    return entry ? entry->App_ForceValue(value) : E_FAIL;
}

HRESULT CDataCache::ClearForce(std::uint32_t type, std::uint32_t ioa, CData** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    CCriticalSectionLock lock(m_lock);
    // Looks up without creating: a point never seen has no force to clear, and the caller gets
    // E_FAIL with a null out.
    CDataEntry* entry = FindEntry(type, ioa);
    return entry ? entry->ClearForce(out) : E_FAIL;
}

bool CDataCache::IsForced(std::uint32_t type, std::uint32_t ioa)
{
    CCriticalSectionLock lock(m_lock);
    const CDataEntry* entry = FindEntry(type, ioa);
    return entry && entry->IsForced();
}

// --- Callback mode ---

void CDataCache::SendErrorToTags()
{
    CCriticalSectionLock lock(m_lock);
    if (!m_section) return;
    // Each family once, through its owner type.
    for (auto& [id, type] : m_types) {
        // The types of a family share one entry map, so going through every type would send the
        // error to the same tag several times.
        if (!type->IsOwner()) continue;
        for (auto& [ioa, entry] : type->GetFamily().entries) entry.SendErrorToTag();
    }
}
