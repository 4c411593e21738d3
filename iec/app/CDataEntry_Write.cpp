// The write of a value into a point and its filters (equal value, deadband).

#include "iec/app/CData.h"
#include "iec/app/CDataCache.h"
#include "iec/app/CDataEntry.h"
#include "kit/ValueText.h"

#include <cmath>
#include <memory>

namespace {

constexpr std::uint8_t kCauseCyclic = 1;
constexpr std::uint8_t kCauseInterrogatedFirst = 20;
constexpr std::uint8_t kCauseInterrogatedLast = 36;
constexpr std::uint16_t kLastMonitorType = 40;
constexpr std::uint8_t kQualityGood = 0xC0;
constexpr std::uint8_t kQualityGoodNoTimeTag = 0xD8;
constexpr std::uint32_t kTypeNull = 0;
constexpr std::uint32_t kTypeR32 = 7;
constexpr std::uint32_t kTypeR64 = 8;
constexpr std::uint32_t kCallbackFlags = 1;

constexpr char kLogEqual[] = "App_WriteToCache %s = %s (%svalue discarded, equal to previous value %s)\r\n";
constexpr char kLogDeadband[] = "App_WriteToCache %s = %s (%svalue discarded, within deadband of previous value %s)\r\n";
constexpr char kLogWrite[] = "App_WriteToCache %s = %s\r\n";
constexpr char kLogOverride[] = "Overriding null value received (%s) with last value (%s), result (%s)\r\n";
constexpr char kLogNoOverride[] = "Failed to override null value received (%s), last value not available\r\n";
constexpr char kLogNotAdvised[] = "%s: callback sent to tag %s (tag is not in advise, event MAY BE LOST)\r\n";
constexpr char kLogCallbackFailed[] = "%s: callback sent to tag %s (callback failed, hr=%08X, event MAY BE LOST)\r\n";
constexpr char kLogCallbackSent[] = "%s: callback sent to tag %s\r\n";
constexpr char kLogCacheFull[] = "Cache full for object %s, discarding event with value = %s\r\n";

// A number as an unsigned 32-bit one; a negative signed number keeps its bits.
bool ReadAsU32(HVALUE value, std::uint32_t& out)
{
    if (hvGetU32(value, &out)) return true;
    std::int32_t signedNumber = 0;
    if (!hvGetI32(value, &signedNumber)) return false;
    // Keeps the bit pattern: -1 becomes 4294967295, so signed and unsigned numbers are compared
    // bit for bit.
    out = static_cast<std::uint32_t>(signedNumber);
    return true;
}

// False when either side cannot be read, so unreadable values do not count as equal.
bool EqualAsU32(HVALUE a, HVALUE b)
{
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    return ReadAsU32(a, x) && ReadAsU32(b, y) && x == y;
}

std::uint32_t TypeOf(const CData& item) { return item.GetValue() ? hvGetType(item.GetValue()) : kTypeNull; }

std::uint8_t QualityOf(const CData& item) { return item.GetValue() ? hvGetQuality(item.GetValue()) : 0; }

}  // namespace

// Only cyclic (1) and interrogated (20 to 36) causes can be discarded as repeats; a spontaneous
// value, cause 3, returns false at once and is kept even when it equals the previous one. The
// prefix is set before the comparison, so it also reaches the deadband log line when this filter
// lets the value through.
bool CDataEntry::IsEqualToPrevious(const CData& value, const CData& previous, const char*& prefix) const
{
    const std::uint8_t cause = value.DataUnitId().cot;
    if (cause == kCauseCyclic) {
        prefix = "cyclic ";
    } else if (cause >= kCauseInterrogatedFirst && cause <= kCauseInterrogatedLast) {
        prefix = "interrogated ";
    } else {
        return false;
    }
    const std::uint16_t type = value.GetObjectType();
    if (type < 1 || type > kLastMonitorType) return false;
    const std::uint8_t quality = QualityOf(value);
    const std::uint8_t previousQuality = QualityOf(previous);
    // One quality difference is tolerated: 0xD8 arriving after 0xC0. The reverse order counts as a
    // change.
    if (quality != previousQuality && !(quality == kQualityGoodNoTimeTag && previousQuality == kQualityGood)) {
        return false;
    }
    const std::uint32_t valueType = TypeOf(value);
    // Both values need the same HVALUE type, from 1 to 8. A null value has type 0 and so is not
    // discarded here.
    if (valueType != TypeOf(previous) || valueType < 1 || valueType > kTypeR64) return false;
    if (valueType == kTypeR32 || valueType == kTypeR64) {
        double a = 0.0;
        double b = 0.0;
        // Exact comparison: a NaN differs even from another NaN and therefore passes as a change.
        return hvGetR64(value.GetValue(), &a) && hvGetR64(previous.GetValue(), &b) && a == b;
    }
    return EqualAsU32(value.GetValue(), previous.GetValue());
}

bool CDataEntry::IsWithinDeadband(const CData& value, const CData& previous) const
{
    // Compared as they would travel: both encoded as information elements and decoded back. A
    // value that cannot make the trip is never within the deadband.
    std::unique_ptr<CData> now;
    std::unique_ptr<CData> before;
    if (!m_store.RoundTrip(value, now) || !m_store.RoundTrip(previous, before)) return false;
    // A change of quality is passed on however close the two numbers are.
    if (QualityOf(*now) != QualityOf(*before)) return false;
    const std::uint16_t type = value.GetObjectType();
    // For event types the band plays no part: only an identical decoded value is discarded.
    if (IsEventType(type)) return EqualAsU32(now->GetValue(), before->GetValue());
    if (!IsMeasuredType(type)) return false;
    double a = 0.0;
    double b = 0.0;
    if (!hvGetR64(now->GetValue(), &a) || !hvGetR64(before->GetValue(), &b)) return false;
    if (a == b) return true;
    // The band is a percentage of the previous value: with a deadband of 2 and a previous value of
    // 50 it is 2 * 50 / 100 = 1, so 51 is discarded and 51.5 is kept. A previous value of 0 gives
    // a band of 0. A discarded value does not become the previous one, so slow drift adds up:
    // after 50, a 50.6 is dropped, but a following 51.2 is again measured against 50 and kept.
    const double band = std::fabs(m_store.GetDeadband()) * std::fabs(b) / 100.0;
    return std::fabs(a - b) <= band;
}

// Runs the two filters, replaces a null value by the previous one, then delivers the item either
// to the host tag or to the event queue. A discarded value changes neither m_last nor the queue.
HRESULT CDataEntry::App_WriteToCache(const CData& value, std::uint32_t deadbandMode)
{
    if (value.GetIOA() != m_ioa) return E_FAIL;
    const CData* previous = GetPrevious();
    // A forced point still takes the write in full; only the result code tells the caller that a
    // forced value is in place.
    const bool forced = m_forced != nullptr;

    const char* prefix = "";
    if (previous && IsEqualToPrevious(value, *previous, prefix)) {
        Log(ELogCategory::Driver, kLogEqual, TagName().c_str(), FormatValue(value.GetValue()).c_str(), prefix,
            FormatValue(previous->GetValue()).c_str());
        return forced ? kIECPointForced : S_OK;
    }
    if (previous && deadbandMode == 1 && IsWithinDeadband(value, *previous)) {
        Log(ELogCategory::Driver, kLogDeadband, TagName().c_str(), FormatValue(value.GetValue()).c_str(), prefix,
            FormatValue(previous->GetValue()).c_str());
        // Returned for a forced point as well, unlike the equal-value case above.
        return kIECWithinDeadband;
    }

    Log(ELogCategory::Driver, kLogWrite, TagName().c_str(), FormatValue(value.GetValue()).c_str());
    std::unique_ptr<CData> item(CopyOf(value));
    if (!item) return E_OUTOFMEMORY;
    if (TypeOf(*item) == kTypeNull) {
        // Formatted now because the clone below overwrites the value, while the log line still has
        // to show what was received.
        const SValueText received = FormatValue(item->GetValue());
        if (previous && previous->GetValue()) {
            // Saved before the clone and put back after it, so the item carries the previous value
            // with the quality that was just received.
            const std::uint8_t quality = QualityOf(*item);
            if (!item->GetValue() || SafeHVCloneFrom(item->GetValue(), previous->GetValue()) != S_OK) {
                m_store.CountRefusedCopy(TagName().c_str());
                return E_OUTOFMEMORY;
            }
            hvSetQuality(item->GetValue(), quality);
            Log(ELogCategory::Driver, kLogOverride, received.c_str(), FormatValue(previous->GetValue()).c_str(),
                FormatValue(item->GetValue()).c_str());
        } else {
            Log(ELogCategory::Driver, kLogNoOverride, received.c_str());
        }
    }
    // Kept for the result code, since the pointer may refer to an item that the steps below free.
    const bool hadPrevious = previous != nullptr;
    previous = nullptr; // the queue may change below

    if (m_hostTag) {
        const HRESULT sent = m_hostTag->SetCachedValue(item->GetValue(), kCallbackFlags);
        // Stored whatever the tag answered: a failed callback is logged, but the write still
        // counts as done. In this mode the value bypasses m_events.
        m_last = std::move(item);
        const char* name = m_store.GetName().c_str();
        if (sent == S_FALSE) {
            Log(ELogCategory::Driver, kLogNotAdvised, name, TagName().c_str());
        } else if (Failed(sent)) {
            Log(ELogCategory::Driver, kLogCallbackFailed, name, TagName().c_str(), static_cast<unsigned>(sent));
        } else {
            Log(ELogCategory::Driver, kLogCallbackSent, name, TagName().c_str());
        }
    } else {
        if (!m_events.AddTail(item.get())) return E_OUTOFMEMORY;
        // Ownership passes only after AddTail succeeded; until then the unique_ptr deletes the
        // item on the way out.
        item.release();
        // The 101st event pushes out the oldest one. It leaves through PopEvent, so a copy of it
        // becomes the last value and the read counter rises as for a normal read; the newest event
        // stays at the tail, where GetPrevious looks first.
        while (m_events.GetCount() > kMaxEvents) {
            std::unique_ptr<CData> oldest(PopEvent());
            if (!oldest) break;
            Log(ELogCategory::Driver, kLogCacheFull, TagName().c_str(), FormatValue(oldest->GetValue()).c_str());
        }
    }
    if (forced) return kIECPointForced;
    return hadPrevious ? S_OK : kIECNoPreviousValue;
}
