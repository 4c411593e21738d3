// The analog scan of a controlled station: the newest value of each analog point, released into
// the class 2 list once per scan interval while no block (a released scan or an interrogation
// answer) is still being sent.

#include "iec/CMasterStation.h"

#include "iec/CIEC.h"
#include "iec/SIECPropertyTable.h"
#include "iec/app/CData.h"
#include "kit/ELogCategory.h"
#include "kit/ValueText.h"
#include "platform/CCriticalSectionLock.h"

#include <new>

namespace {

constexpr std::uint8_t kCauseSpontaneous = 3;
constexpr std::uint8_t kCausePeriodic = 1;
constexpr const char* kReasonScanInProgress = "Analog/Cyclic Scan in progress";
constexpr const char* kReasonScanFinished = "Analog Scan finished";
constexpr const char* kReasonGiFinished = "GI finished";
constexpr const char* kTextCaptured = "AnalogScanData: captured %u:%u = %s\r\n";
constexpr const char* kTextCapturedDiscarded = "AnalogScanData: captured %u:%u = %s (discarded %s)\r\n";
constexpr const char* kTextSent = "AnalogScanData: sent %u:%u = %s\r\n";
constexpr const char* kTextSentOnGi = "AnalogScanData: sent (on GI) %u:%u = %s\r\n";
constexpr const char* kTextBlocked = "AnalogScanData: blocked%s (%s)\r\n";
constexpr const char* kTextUnblocked = "AnalogScanData: unblocked (%s)%s\r\n";
constexpr const char* kTextUnblockedUnderflow = "AnalogScanData: unblocked (%s) without a block, ignored\r\n";

} // namespace

// The result is 1 even when the value is ignored because the link is inactive and offline
// buffering is not set; E_OUTOFMEMORY is the only failure returned. The map holds its own copy, so
// item stays with the caller.
HRESULT CMasterStation::CaptureAnalogValue(const CData& item, std::uint32_t intervalMs)
{
    if (!GetActivation().Has(EActivationFlags::LinkActive) &&
        !SIECPropertyTable::Get().OfflineClass2EnableBuffering.IsSet(GetHost().GetConfig())) {
        return 1;
    }
    CData* copy = new (std::nothrow) CData(item);
    if (!copy) return E_OUTOFMEMORY;
    SObjectKey key = SObjectKey::Of(*copy);
    platform::CCriticalSectionLock guard(m_scanLock);
    const auto at = m_scanMap.find(key);
    if (at == m_scanMap.end()) {
        m_scanMap.emplace(std::move(key), copy);
        Log(ELogCategory::Driver, kTextCaptured, unsigned{copy->GetObjectType()}, static_cast<unsigned>(copy->GetIOA()),
            FormatValue(copy->GetValue()).c_str());
    } else {
        CData* dropped = at->second;
        // The entry is replaced in place, so a point captured as 10, 11 and 12 within one interval
        // is released once, with 12.
        at->second = copy;
        Log(ELogCategory::Driver, kTextCapturedDiscarded, unsigned{copy->GetObjectType()},
            static_cast<unsigned>(copy->GetIOA()), FormatValue(copy->GetValue()).c_str(),
            FormatValue(dropped->GetValue()).c_str());
        // The replaced copy must outlive the log call above, which still prints its value.
        delete dropped;
    }
    // Later captures leave a running timer alone, or a point changing faster than the interval
    // would postpone the release forever. With 1000 ms, captures at 0 and 900 ms both become due
    // at 1000. A different intervalMs is ignored while the timer runs.
    if (!m_scanTimer.IsRunning()) m_scanTimer.Start(intervalMs);
    if (m_blockCount == 0) Wake();
    return 1;
}

// Takes the point out of the scan without queueing it, so that the next flush does not repeat a
// value logged as sent on GI. A point with nothing captured is ignored.
void CMasterStation::ReleaseCapturedValue(const CData& item)
{
    const SObjectKey key = SObjectKey::Of(item);
    platform::CCriticalSectionLock guard(m_scanLock);
    const auto at = m_scanMap.find(key);
    if (at == m_scanMap.end()) return;
    CData* held = at->second;
    Log(ELogCategory::Driver, kTextSentOnGi, unsigned{held->GetObjectType()}, static_cast<unsigned>(held->GetIOA()),
        FormatValue(held->GetValue()).c_str());
    delete held;
    m_scanMap.erase(at);
}

void CMasterStation::DiscardInterrogationData(const char* text)
{
    platform::CCriticalSectionLock guard(m_scanLock);
    m_class1.DropInterrogated(*this, "(class1)", text ? text : "");
    m_class2.DropInterrogated(*this, "(class2)", text ? text : "");
}

void CMasterStation::BlockAnalogScan(const char* reason)
{
    platform::CCriticalSectionLock guard(m_scanLock);
    // Blocks nest: two blocks need two unblocks before FlushAnalogScan releases anything again.
    ++m_blockCount;
    Log(ELogCategory::Driver, kTextBlocked, m_blockCount >= 2 ? " again" : "", reason ? reason : "");
}

void CMasterStation::UnblockAnalogScan(const char* reason)
{
    platform::CCriticalSectionLock guard(m_scanLock);
    if (m_blockCount <= 0) {
        // An unblock without its block would let the next block pass unnoticed.
        Log(ELogCategory::Driver, kTextUnblockedUnderflow, reason ? reason : "");
        return;
    }
    --m_blockCount;
    Log(ELogCategory::Driver, kTextUnblocked, reason ? reason : "", m_blockCount > 0 ? " (still blocked)" : "");
    // Data that fell due during the block was held back by FlushAnalogScan, so the last unblock
    // has to wake the station for it.
    if (m_blockCount == 0 && (IsCyclicDue() || (m_scanTimer.IsRunning() && m_scanTimer.IsExpired()))) Wake();
}

void CMasterStation::FlushAnalogScan()
{
    platform::CCriticalSectionLock guard(m_scanLock);
    if (m_blockCount > 0) return;
    CDataQueue released;
    if (m_scanTimer.IsRunning() && m_scanTimer.IsExpired()) {
        for (auto& [key, held] : m_scanMap) {
            // Ownership moves from the map to the queue. An item the queue refuses is deleted
            // here, because clearing the map drops only the pointers.
            if (!released.AddTail(held)) delete held;
        }
        m_scanMap.clear();
        m_scanTimer.Start(m_scanTimer.GetDuration());
    }
    CollectCyclicData(released);
    // An empty release must return before blocking: without a last item to carry kEndOfBlock,
    // OnItemSent would never lift the block.
    if (released.IsEmpty()) return;
    // m_scanLock is already held and is taken again inside, which needs a lock the same thread may
    // re-enter.
    BlockAnalogScan(kReasonScanInProgress);
    while (CData* item = released.RemoveHead()) {
        if (item->DataUnitId().cot != kCausePeriodic) {
            Log(ELogCategory::Driver, kTextSent, unsigned{item->GetObjectType()}, static_cast<unsigned>(item->GetIOA()),
                FormatValue(item->GetValue()).c_str());
        }
        // The item has already left the queue, so empty means it is the last. Of three items only
        // the third is flagged, and its sending undoes the one block taken above.
        if (released.IsEmpty()) item->SetFlagBits(IECFlags::kEndOfBlock, true);
        AppendToClassList(1, item, false);
    }
    Wake();
}

void CMasterStation::OnItemSent(CData* item)
{
    if (!item || (item->GetFlags() & IECFlags::kEndOfBlock) == 0) return;
    // Clearing the flag first keeps a second report of the same item from lifting another block.
    item->SetFlagBits(IECFlags::kEndOfBlock, false);
    UnblockAnalogScan(item->DataUnitId().cot == kCauseSpontaneous ? kReasonScanFinished : kReasonGiFinished);
}

bool CMasterStation::IsCyclicDue()
{
    return m_cyclic1.IsDue() || m_cyclic2.IsDue();
}

void CMasterStation::CollectCyclicData(CDataQueue& out)
{
    m_cyclic1.CollectIfDue(out);
    m_cyclic2.CollectIfDue(out);
}

bool CMasterStation::IsCyclicPoint(const CData& item) const
{
    return m_cyclic1.Contains(item) || m_cyclic2.Contains(item);
}

std::int32_t CMasterStation::GetBlockCount() const
{
    platform::CCriticalSectionLock guard(m_scanLock);
    return m_blockCount;
}

std::size_t CMasterStation::GetCapturedCount() const
{
    platform::CCriticalSectionLock guard(m_scanLock);
    return m_scanMap.size();
}
