#pragma once
// One point of a point store (one address of an information-type family): its queued events (at
// most 100 after a write), its last value, its forced value, its read counter and, in callback mode
// for the named families, its tag in the host tag cache.
//
// Every operation is called with the point store's lock held; the event queue's own lock is taken
// inside it, last.

#include "iec/app/CDataQueue.h"
#include "kit/CSafeHVALUE.h"
#include "kit/IOCom.h"
#include "kit/TComPtr.h"
#include "kit/cache/IIOCacheTag.h"
#include "morvel/morvel.h"

#include <cstdint>
#include <memory>
#include <string>

class CData;
class CDataCache;

class CDataEntry : public CSafeHVALUE {
public:
    // Events kept per point after a write.
    static constexpr std::size_t kMaxEvents = 100;

    // The tag name of a point: "%s:%u".
    struct STagName {
        char text[32];
        const char* c_str() const { return text; }
    };

    // familyName: the name of a named family (SP to MEf; it outlives the entry), or null. The tag
    // name is "%s:%u" (family name, IOA), else "%u:%u" (type id, IOA).
    CDataEntry(CDataCache& store, std::uint16_t typeId, std::uint32_t ioa, const char* familyName);
    CDataEntry(const CDataEntry&) = delete;
    CDataEntry& operator=(const CDataEntry&) = delete;
    // Releases the host tag and deletes the queued, last and forced values.
    ~CDataEntry() override;

    // Type ids 1 to 8, 15 to 20, 30 to 33 and 37 to 40.
    static bool IsEventType(std::uint16_t type);
    // Type ids 9 to 14, 21 and 34 to 36.
    static bool IsMeasuredType(std::uint16_t type);

    // The write of a value (the store's steps 3 to 9): the success codes S_OK, kIECPointForced,
    // kIECNoPreviousValue and kIECWithinDeadband; E_FAIL for another IOA; E_OUTOFMEMORY.
    HRESULT App_WriteToCache(const CData& value, std::uint32_t deadbandMode);

    // The oldest event taken out (the caller owns it); a copy becomes the last value and the read
    // counter increases. Null when none is queued.
    CData* PopEvent();
    // Every event taken out as by PopEvent and deleted: the newest ends as the last value.
    void DrainEvents();
    // Drains, then appends a copy of the forced value, else of the last value, to out, its cause
    // octet replaced by cause unless that is negative. 1 when a value was appended, else 0.
    int AppendCurrent(CDataQueue& out, int cause);
    // The queued events moved into the list value, in order (1); see the store's ReadEvents.
    int ReadEvents(HVALUE list);
    // Drains, then element index of the array becomes the last value as a double (1); 0 without a
    // last value or when it does not read as a double.
    int ReadArrayElement(HVALUE array, std::uint32_t index, std::uint32_t& isNew);
    // Keeps a copy of value as the forced value: S_OK, or E_OUTOFMEMORY.
    HRESULT App_ForceValue(const CData& value);
    // Drops the forced value and copies out the newest queued event, else the last value: S_OK;
    // S_FALSE with nothing out when there is neither; E_FAIL when nothing is forced; E_POINTER;
    // E_OUTOFMEMORY.
    HRESULT ClearForce(CData** out);
    // The last value becomes a copy of value (kept as it was when the copy fails).
    void SetLastValue(const CData& value);
    // Callback mode, link lost: with a host tag and a last value, the last value is dropped and a
    // null value sent to the tag (logged). False when the entry had nothing to send.
    bool SendErrorToTag();

    std::uint32_t GetIOA() const { return m_ioa; }
    std::uint16_t GetTypeId() const { return m_typeId; }
    STagName TagName() const;
    std::string GetTagName() const { return TagName().c_str(); }
    std::size_t GetEventCount() const { return m_events.GetCount(); }
    bool IsForced() const { return m_forced != nullptr; }
    const CData* GetLastValue() const { return m_last.get(); }
    const CData* GetForcedValue() const { return m_forced.get(); }
    std::uint32_t GetReadCount() const { return m_readCount; }
    IIOCacheTag* GetHostTag() const { return m_hostTag.Get(); }
    void SetHostTag(TComPtr<IIOCacheTag> tag) { m_hostTag = std::move(tag); }

private:
    // The newest queued event, else the last value, else null (borrowed).
    const CData* GetPrevious() const;
    // The filters of a write; prefix receives "cyclic " or "interrogated ".
    bool IsEqualToPrevious(const CData& value, const CData& previous, const char*& prefix) const;
    bool IsWithinDeadband(const CData& value, const CData& previous) const;
    // A copy of value, or null (logged and counted by the store).
    CData* CopyOf(const CData& value) const;

    CDataCache& m_store;
    const std::uint16_t m_typeId;
    const std::uint32_t m_ioa;
    const char* const m_familyName; // null: the type id names the point
    CDataQueue m_events;
    std::unique_ptr<CData> m_last;
    std::unique_ptr<CData> m_forced;
    std::uint32_t m_readCount = 0;
    TComPtr<IIOCacheTag> m_hostTag;
};
