#pragma once
// The point store of one station: the driver's memory of the station's information objects.
//
// - Controlling roles: every value the station decodes and no command or tag primitive took is
//   written here. In callback mode the value goes at once to the point's tag in the host tag cache;
//   otherwise it is queued as an event (at most 100 per point) until a host read collects it.
// - Controlled roles: the values the host writes are filtered here (equal values, deadband, forced
//   points) before they become events, and the store supplies the current values for general
//   interrogation and cyclic transmission.
// - A history of the last 1000 values written, for the statistics tag, and a pre-defined
//   interrogation list.
//
// Keys: ASDU type id -> CCacheType -> its family (SCacheFamily) -> IOA -> CDataEntry. The type ids
// of one information-type family share the family, so an address reached under any of them is one
// entry.
//
// Callback mode: with "IEC.EnableCallbacks" set in the roles 101, 104 and 1003, the store opens a
// section of the host tag cache named like the store, whose event sink (CIOCacheEventSink) binds
// the host's callbacks for this station; the entries of the named families (SP to MEf) get a tag
// there and send every new value to it instead of queuing it.
//
// Memory: every value kept here (queued event, last, forced and history value) holds one value of
// the value library, which allows 1,048,576 live values per process (about 100 events per point at
// 10,000 points). A copy the library or the heap refuses is not kept: the write gives
// E_OUTOFMEMORY, the store logs "%s: value of %s not kept (out of memory)" and counts it
// (GetRefusedCopyCount).
//
// Locks: every operation takes the point store's lock (recursive) for its whole run. The host tag
// cache is called with it held (store -> cache main lock -> cache entry lock), and an entry's event
// queue lock is taken last. The host's callback sink may therefore run on the calling thread with
// this lock held (see docs/locks.md).

#include "iec/app/CDataQueue.h"
#include "kit/CSafeHVALUE.h"
#include "kit/IOCom.h"
#include "kit/TComPtr.h"
#include "kit/cache/IIOCacheSection.h"
#include "morvel/morvel.h"
#include "platform/CCriticalSection.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

class CCacheType;
class CData;
class CDataEntry;
class CIEC;
struct SStationDataFields;

class CDataCache : public CSafeHVALUE {
public:
    // Values kept in the history.
    static constexpr std::size_t kHistorySize = 1000;
    // Type ids below this exist; the others are refused.
    static constexpr std::uint32_t kTypeLimit = 256;
    // Types at and above this id are never part of a general interrogation answer.
    static constexpr std::uint16_t kFirstCommandTypeId = 45;
    static constexpr std::uint8_t kCauseInterrogated = 20;

    // Reads "IEC.EnableCallbacks" and "IEC.Protocol" of the host's settings and opens the cache
    // section in callback mode (logged with its result). The host outlives the store.
    CDataCache(CIEC& host, std::uint16_t stationId, std::string name);
    CDataCache(const CDataCache&) = delete;
    CDataCache& operator=(const CDataCache&) = delete;
    // Deletes every type and entry (releasing their host tags), empties the history and the
    // pre-defined list, then releases the cache section (its callbacks wait for the next section).
    ~CDataCache() override;
    // The same, early: a removed station closes its section, so that a new station of the same
    // name can open it while an old reference to the removed one lingers.
    void Close();

    // --- Writes ---
    // deadbandMode 1 only for the host's writes in the controlled roles. Success: S_OK stored or
    // sent, kIECPointForced, kIECNoPreviousValue, kIECWithinDeadband. E_FAIL for a type id of 256
    // or more; E_OUTOFMEMORY.
    HRESULT App_WriteToCache(const CData& value, std::uint32_t deadbandMode);

    // --- Types ---
    // One new family under name with a type for each nonzero id that has none yet (the first is
    // the family's owner); a family that got no type is dropped.
    void RegisterFamily(const char* name, std::int32_t familyCode, std::uint16_t id0, std::uint16_t id1 = 0,
                        std::uint16_t id2 = 0, std::uint16_t id3 = 0, std::uint16_t id4 = 0, std::uint16_t id5 = 0,
                        std::uint16_t id6 = 0, std::uint16_t id7 = 0, std::uint16_t id8 = 0, std::uint16_t id9 = 0);
    // The type, made on demand with a family of its own (owner, code -1); null for 256 and above
    // or when memory runs out.
    CCacheType* GetOrCreateType(std::uint32_t type);
    CCacheType* FindType(std::uint32_t type);

    // --- Reads ---
    // The oldest queued event of the point (the caller owns it), or null.
    CData* PopEvent(std::uint32_t type, std::uint32_t ioa);
    // Every queued event of the point, oldest first, appended to queue; the queue's count.
    std::size_t DrainTo(std::uint32_t type, std::uint32_t ioa, CDataQueue& queue);
    // The point's queued events into the list value (type and entry made on demand): 1 when events
    // were added, or when nothing is left to clear; 0 when the point's last value was cleared, the
    // value is null or not a list, or the type cannot exist.
    int ReadEvents(std::uint32_t type, std::uint32_t ioa, HVALUE list);
    // Element index of the array is set to 0.0, then to the point's last value as a double (1);
    // 0 when there is no such point or value.
    int ReadArrayElement(std::uint32_t type, std::uint32_t ioa, HVALUE array, std::uint32_t index,
                         std::uint32_t& isNew);
    std::size_t GetEventCount(std::uint32_t type, std::uint32_t ioa);
    // The oldest value of the history (the caller owns it), or null.
    CData* PopHistory();
    std::size_t GetHistoryCount();

    // --- Forcing ---
    HRESULT App_ForceValue(std::uint32_t type, std::uint32_t ioa, const CData& value);
    // E_POINTER without out; E_FAIL when there is no such point; else the entry's ClearForce.
    HRESULT ClearForce(std::uint32_t type, std::uint32_t ioa, CData** out);
    bool IsForced(std::uint32_t type, std::uint32_t ioa);

    // --- Interrogation ---
    // The pre-defined interrogation list (items of type and address with empty values).
    CDataQueue& GetPredefinedList() { return m_predefined; }
    // Empties the list and parses text ("IEC.InterrogationRange") into it; on a parse error the
    // list is emptied again, error receives the parser's text and the result is false.
    bool SetPredefinedList(const char* text, std::string& error);
    // The general-interrogation answer into out (cause 20): the pre-defined list when one is
    // loaded, else every family once through its owner type (ids below 45), ascending type id and
    // address. Clears the first-write-is-current-value flag. The count of out.
    std::size_t CollectGeneralInterrogation(const SStationDataFields& station, CDataQueue& out);
    // For each item of list: the point's current value (its cause replaced unless cause is
    // negative; with useListType its object type and type identification become the item's), or a
    // copy of the item itself with IV set, the station's common address and the cause. The count
    // of out.
    std::size_t CollectList(const CDataQueue& list, const SStationDataFields& station, CDataQueue& out, int cause,
                            bool useListType);

    // --- Callback mode ---
    // Link lost: every point with a host tag and a last value drops it and sends a null value.
    void SendErrorToTags();
    IIOCacheSection* GetSection() const { return m_section.Get(); }
    bool IsCallbackMode() const { return m_section.Get() != nullptr; }

    // --- State ---
    bool IsFirstWriteCurrentValue() const { return m_firstWriteIsCurrentValue.load(std::memory_order_acquire); }
    // Sets the flag (logged "%s: FirstWriteIsCurrentValue mode ON").
    void SetFirstWriteIsCurrentValue();

    CIEC& GetHost() const { return m_host; }
    std::uint16_t GetStationId() const { return m_stationId; }
    const std::string& GetName() const { return m_name; }
    platform::CCriticalSection& GetLock() { return m_lock; }
    // Copies refused since the store was made (each logged with the point's tag name).
    std::uint32_t GetRefusedCopyCount() const { return m_refusedCopies.load(std::memory_order_relaxed); }

    // --- For the entries ---
    // A copy of value, or null: logged with the point's tag name and counted.
    CData* CopyOrCount(const CData& value, const char* tagName);
    void CountRefusedCopy(const char* tagName);
    // "IEC.AnalogDeadband" of the host (percent of the previous value).
    double GetDeadband();
    // Both values encoded as information elements of their object types and decoded back into
    // copies, as they would travel; false when either fails.
    bool RoundTrip(const CData& value, std::unique_ptr<CData>& decoded);
    // The tag name of a point that may not exist yet.
    std::string TagNameOf(std::uint32_t type, std::uint32_t ioa);

private:
    using TypeMap = std::map<std::uint16_t, std::unique_ptr<CCacheType>>;

    void OpenSection();
    void AddHistory(const CData& value);
    CDataEntry* FindEntry(std::uint32_t type, std::uint32_t ioa);
    CDataEntry* GetOrCreateEntry(std::uint32_t type, std::uint32_t ioa);

    CIEC& m_host;
    platform::CCriticalSection m_lock;
    const std::uint16_t m_stationId;
    const std::string m_name;
    CDataQueue m_history;
    CDataQueue m_predefined;
    std::atomic<bool> m_firstWriteIsCurrentValue{false};
    std::atomic<std::uint32_t> m_refusedCopies{0};
    TypeMap m_types; // under m_lock
    TComPtr<IIOCacheSection> m_section;
};
