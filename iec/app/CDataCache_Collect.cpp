// The point store's answers to a general interrogation and to a list of points (the pre-defined
// interrogation list, the cyclic ranges).

#include "iec/SStationDataFields.h"
#include "iec/app/CCacheType.h"
#include "iec/app/CData.h"
#include "iec/app/CDataCache.h"
#include "iec/app/CDataEntry.h"
#include "iec/app/SCacheFamily.h"
#include "platform/CCriticalSectionLock.h"

using platform::CCriticalSectionLock;

namespace {

constexpr char kLogFirstWriteOff[] = "%s: FirstWriteIsCurrentValue mode OFF\r\n";

}  // namespace

// Answers from the pre-defined list when one is set, otherwise with the current value of each
// point below the command types. The result is the total count of out, so items queued there
// beforehand are included.
std::size_t CDataCache::CollectGeneralInterrogation(const SStationDataFields& station, CDataQueue& out)
{
    CCriticalSectionLock lock(m_lock);
    // The exchange reads and clears the flag in one step, so the line is logged only by the call
    // that found the mode on.
    if (m_firstWriteIsCurrentValue.exchange(false, std::memory_order_acq_rel)) {
        Log(ELogCategory::Driver, kLogFirstWriteOff, m_name.c_str());
    }
    if (!m_predefined.IsEmpty()) {
        // CollectList takes m_lock again on this thread, so the lock has to be re-entrant.
        CollectList(m_predefined, station, out, kCauseInterrogated, false);
        return out.GetCount();
    }
    for (auto& [id, type] : m_types) {
        // Stopping here relies on m_types being walked in ascending id order; otherwise a monitor
        // type behind the first command type would be missed.
        if (id >= kFirstCommandTypeId) break;
        if (!type->IsOwner()) continue;
        for (auto& [ioa, entry] : type->GetFamily().entries) entry.AppendCurrent(out, kCauseInterrogated);
    }
    return out.GetCount();
}

std::size_t CDataCache::CollectList(const CDataQueue& list, const SStationDataFields& station, CDataQueue& out,
                                    int cause, bool useListType)
{
    CCriticalSectionLock lock(m_lock);
    CDataQueueLock listLock(list);
    for (CData* item : list.GetList()) {
        if (!item) continue;
        const std::uint16_t itemType = item->GetObjectType();
        CCacheType* type = FindType(itemType);
        CDataEntry* entry = type ? type->FindEntry(item->GetIOA()) : nullptr;
        if (entry && entry->AppendCurrent(out, cause) == 1) {
            if (useListType) {
                // AppendCurrent put its copy at the tail, so relabelling the tail changes the
                // outgoing item and not the stored value.
                CData* added = out.GetTail();
                added->SetObjectType(itemType);
                added->DataUnitId().typeId = static_cast<std::uint8_t>(itemType);
            }
            continue;
        }
        // Nothing was appended for this point, so a copy of the list item itself goes out, marked
        // IV and carrying the station's common address.
        CData* copy = CopyOrCount(*item, TagNameOf(itemType, item->GetIOA()).c_str());
        if (!copy) continue;
        copy->SetQualityBits(IECQuality::kIV, true);
        copy->DataUnitId().commonAddress = static_cast<std::uint16_t>(station.CommonAddress);
        if (cause >= 0) copy->DataUnitId().cot = static_cast<std::uint8_t>(cause);
        if (!out.AddTail(copy)) delete copy;
    }
    return out.GetCount();
}
