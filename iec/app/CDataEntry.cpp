/*
 * Keeps the state of one point and hands it out as events, as a current value or as an array
 * element. Values wait in m_events and end in m_last when they are taken out, which is where later
 * reads find them. m_forced lies beside both: AppendCurrent prefers it, but the others stay in
 * place, so ClearForce can bring an earlier value back. Readers that want one value drain the
 * queue first, and the events drained there are gone for ReadEvents.
 */
#include "iec/app/CDataEntry.h"

#include "iec/app/CData.h"
#include "iec/app/CDataCache.h"
#include "kit/ValueText.h"

#include <cstdio>
#include <utility>

namespace {

constexpr std::uint32_t kTypeList = 12; // MORVEL_TYPE_LIST

constexpr char kLogClearing[] = "Clearing cache for %s\r\n";
constexpr char kLogForced[] = "App_ForceValue %s = FORCED %s\r\n";
constexpr char kLogCleared[] = "App_ForceValue %s = CLEARED, restored value = %s\r\n";
constexpr char kLogClearedNothing[] = "App_ForceValue %s = CLEARED, no previous value available\r\n";
constexpr char kLogSentError[] = "%s: callback sent ERROR to tag %s (%08X)\r\n";
constexpr std::uint32_t kCallbackFlags = 1;

}  // namespace

CDataEntry::CDataEntry(CDataCache& store, std::uint16_t typeId, std::uint32_t ioa, const char* familyName)
    : CSafeHVALUE(store), m_store(store), m_typeId(typeId), m_ioa(ioa), m_familyName(familyName)
{
}

CDataEntry::STagName CDataEntry::TagName() const
{
    // The buffer is returned by value, so TagName().c_str() inside a log call stays valid until
    // that whole expression ends. snprintf cuts a name longer than 31 characters.
    STagName name;
    if (m_familyName) {
        std::snprintf(name.text, sizeof name.text, "%s:%u", m_familyName, static_cast<unsigned>(m_ioa));
    } else {
        std::snprintf(name.text, sizeof name.text, "%u:%u", static_cast<unsigned>(m_typeId),
                      static_cast<unsigned>(m_ioa));
    }
    return name;
}

CDataEntry::~CDataEntry()
{
    m_hostTag.Reset();
    m_events.RemoveAll();
}

bool CDataEntry::IsEventType(std::uint16_t type)
{
    return (type >= 1 && type <= 8) || (type >= 15 && type <= 20) || (type >= 30 && type <= 33) ||
           (type >= 37 && type <= 40);
}

bool CDataEntry::IsMeasuredType(std::uint16_t type)
{
    return (type >= 9 && type <= 14) || type == 21 || (type >= 34 && type <= 36);
}

CData* CDataEntry::CopyOf(const CData& value) const { return m_store.CopyOrCount(value, TagName().c_str()); }

const CData* CDataEntry::GetPrevious() const
{
    if (const CData* newest = m_events.GetTail()) return newest;
    return m_last.get();
}

void CDataEntry::SetLastValue(const CData& value)
{
    if (CData* copy = CopyOf(value)) m_last.reset(copy);
}

CData* CDataEntry::PopEvent()
{
    CData* event = m_events.RemoveHead();
    if (!event) return nullptr;
    // The event itself goes to the caller, so m_last needs its own copy. If that copy fails,
    // m_last keeps its older value and the event is still returned.
    SetLastValue(*event);
    ++m_readCount;
    return event;
}

void CDataEntry::DrainEvents()
{
    // The same as popping each event and deleting it: the newest ends as the last value, without a
    // copy of every one on the way.
    while (CData* event = m_events.RemoveHead()) {
        ++m_readCount;
        // With 5, 6 and 7 queued, 5 and 6 are deleted, 7 leaves the queue empty and moves into
        // m_last, and m_readCount rises by 3. An empty queue leaves m_last and its new mark
        // untouched.
        if (m_events.IsEmpty()) {
            m_last.reset(event);
            // ReadArrayElement reports this mark and clears it, so a value counts as new for one
            // array read.
            m_last->SetNew(1);
        } else {
            delete event;
        }
    }
}

int CDataEntry::AppendCurrent(CDataQueue& out, int cause)
{
    DrainEvents();
    const CData* current = m_forced ? m_forced.get() : m_last.get();
    if (!current) return 0;
    CData* copy = CopyOf(*current);
    if (!copy) return 0;
    if (cause >= 0) copy->DataUnitId().cot = static_cast<std::uint8_t>(cause);
    // On refusal the queue has not taken the copy, so it is still ours to delete.
    if (!out.AddTail(copy)) {
        delete copy;
        return 0;
    }
    return 1;
}

int CDataEntry::ReadEvents(HVALUE list)
{
    // Checked before any event is popped, so a call with something other than a list loses
    // nothing.
    if (!list || hvGetType(list) != kTypeList) return 0;
    if (!m_events.IsEmpty()) {
        while (CData* event = PopEvent()) {
            hvListAppend(list, event->GetValue());
            delete event;
        }
        return 1;
    }
    if (!m_last && m_readCount != 0) return 1;
    Log(ELogCategory::Driver, kLogClearing, TagName().c_str());
    m_last.reset();
    ++m_readCount;
    return 0;
}

int CDataEntry::ReadArrayElement(HVALUE array, std::uint32_t index, std::uint32_t& isNew)
{
    DrainEvents();
    if (!m_last || !m_last->GetValue()) return 0;
    double number = 0.0;
    if (!hvGetR64(m_last->GetValue(), &number)) return 0;
    hvSetAtR64(array, index, number);
    TIME stamp{};
    // The stamp is set on the array as a whole, so when several points fill one array, the last
    // one read that has a stamp decides it.
    if (SafeHVGetTimeStamp(m_last->GetValue(), stamp) == S_OK) SafeHVSetTimeStamp(array, stamp);
    isNew = m_last->GetNew() ? 1 : 0;
    m_last->SetNew(0);
    return 1;
}

HRESULT CDataEntry::App_ForceValue(const CData& value)
{
    CData* copy = CopyOf(value);
    if (!copy) return E_OUTOFMEMORY;
    // Replaced only once the copy exists, so a failed copy leaves an earlier forced value in
    // force.
    m_forced.reset(copy);
    Log(ELogCategory::Driver, kLogForced, TagName().c_str(), FormatValue(copy->GetValue()).c_str());
    return S_OK;
}

HRESULT CDataEntry::ClearForce(CData** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!m_forced) return E_FAIL;
    // From here on the point is no longer forced, even if the call ends with S_FALSE or
    // E_OUTOFMEMORY.
    m_forced.reset();
    const CData* previous = GetPrevious();
    if (!previous) {
        Log(ELogCategory::Driver, kLogClearedNothing, TagName().c_str());
        return S_FALSE;
    }
    CData* copy = CopyOf(*previous);
    if (!copy) return E_OUTOFMEMORY;
    Log(ELogCategory::Driver, kLogCleared, TagName().c_str(), FormatValue(copy->GetValue()).c_str());
    *out = copy;
    return S_OK;
}

bool CDataEntry::SendErrorToTag()
{
    if (!m_hostTag || !m_last) return false;
    // Without a last value a repeated call returns false, so the tag gets one error until a new
    // value is written. A failing callback is only logged; the result is still true.
    m_last.reset();
    const HRESULT hr = m_hostTag->SetCachedValue(0, kCallbackFlags);
    Log(ELogCategory::Driver, kLogSentError, m_store.GetName().c_str(), TagName().c_str(), static_cast<unsigned>(hr));
    return true;
}
