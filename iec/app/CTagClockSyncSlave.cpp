/*
 * Handles a received clock synchronisation command in two stages divided by the link
 * acknowledgement. Before it, the time is decoded and checked and the reply is allocated, and a
 * failure there refuses the frame. After it the frame can no longer be refused, so the outcome
 * travels in the cause of the reply queued at the end. The configured mode decides whether the
 * time is refused, handed to the point store, or handed over and also set on the computer's clock.
 */
#include "iec/app/CTagClockSyncSlave.h"

#include "iec/CIEC.h"
#include "iec/CIECFrame.h"
#include "iec/CMasterStation.h"
#include "iec/ECommandHandleMode.h"
#include "iec/IECNumbers.h"
#include "iec/SIECPropertyTable.h"
#include "iec/app/CData.h"
#include "iec/app/LocalTimeValues.h"
#include "kit/CBuffer.h"
#include "kit/ELogCategory.h"
#include "platform/Clock.h"

#include <memory>

namespace {

constexpr HRESULT kWrongValue = static_cast<HRESULT>(0x8004EF04u);

constexpr std::uint16_t kClockType = 103; // C_CS_NA_1
constexpr std::uint8_t kActivation = 6;
constexpr std::uint8_t kActCon = 7;
constexpr std::uint8_t kNegativeActCon = 0x47;
constexpr std::uint8_t kUnknownCause = 45;
constexpr std::size_t kCp56Octets = 7;

constexpr const char* kTextTypeMismatch = "ClockSincronization:  failed (date/time type mismatch)\r\n";
constexpr const char* kTextConversion = "ClockSincronization:  failed (date/time conversion error)\r\n";
constexpr const char* kTextNoMemory = "ClockSincronization:  failed to execute command (OUT OF MEMORY)\r\n";
constexpr const char* kTextChanged = "ClockSincronization:  command %s, system time changed from %04u.%02u.%02u "
                                     "%02u:%02u:%02u.%03u to %04u.%02u.%02u %02u:%02u:%02u.%03u\r\n";
constexpr const char* kTextExecuted = "executed successfully";
constexpr const char* kTextFailed = "execution failed";
constexpr const char* kTextRefused = "ClockSincronization:  refused, command is disabled\r\n";
constexpr const char* kTextBadCause =
    "ClockSincronization:  cannot execute command, received invalid cause-of-transmission %s, expected %s\r\n";

// The time exactly as the frame carries it: the CP56Time2a that ends the ASDU of one C_CS_NA_1. The
// decoded value cannot tell a local time skipped by the change to summer time from the hour after
// it, the octets can. False when the frame is too short to hold one.
bool FrameTime(const CIECFrame& frame, platform::SDateTime& local, bool& summer)
{
    const CBuffer& data = frame.GetUserData();
    if (data.GetLength() < kCp56Octets || !data.GetData()) return false;
    const std::uint8_t* o = data.GetData() + data.GetLength() - kCp56Octets;
    // Low octet first, milliseconds within the minute: 0x39 0x30 is 0x3039 = 12345, hence 12 s and
    // 345 ms.
    const unsigned ms = o[0] | (o[1] << 8);
    local = platform::SDateTime{};
    local.millisecond = static_cast<std::uint16_t>(ms % 1000);
    local.second = static_cast<std::uint16_t>(ms / 1000);
    // The masks here and below drop flags that share the octets with the numbers. An hour octet of
    // 0x8E gives hour 14, and its top bit is the summer time flag read at the end.
    local.minute = o[2] & 0x3F;
    local.hour = o[3] & 0x1F;
    local.day = o[4] & 0x1F;
    local.month = o[5] & 0x0F;
    local.year = static_cast<std::uint16_t>(IECFullYear(o[6] & 0x7Fu));
    summer = (o[3] & 0x80) != 0;
    return true;
}

} // namespace

CTagClockSyncSlave::CTagClockSyncSlave(CMasterStation& station) : CTagPrimitive(station), m_station(station) {}

HRESULT CTagClockSyncSlave::OnIndication(const CIECFrame& frame, CData& item)
{
    if (item.GetObjectType() != kClockType) return kNotMine;

    TIME received{};
    TIMEX receivedX{};
    if (Failed(SafeHVGetTIME(item.GetValue(), received))) {
        Log(ELogCategory::Driver, "%s", kTextTypeMismatch);
        m_station.SendNack(frame);
        return kWrongValue;
    }
    // The fields to set: those of the frame when it holds them and they agree with the decoded
    // date (the year is the codec's), else the decoded ones.
    platform::SDateTime requested;
    // The starting choice; it is replaced together with the fields when the frame's octets are
    // used, so that time and flag come from one source.
    bool summer = (item.GetQuality() & IECQuality::kSU) != 0;
    if (!hvTimeToX(received, &receivedX)) {
        Log(ELogCategory::Driver, "%s", kTextConversion);
        m_station.SendNack(frame);
        return kWrongValue;
    }
    requested = FromTimex(receivedX);
    platform::SDateTime octets;
    bool octetsSummer = false;
    // The octets are used when they are plainly those of this item: only a skipped hour (and with
    // it perhaps the day) may tell them apart from the decoded time.
    if (FrameTime(frame, octets, octetsSummer) && octets.month == requested.month &&
        octets.minute == requested.minute && octets.second == requested.second &&
        octets.millisecond == requested.millisecond) {
        // Put in before the validity check, which needs the full year: 29 February exists in leap
        // years only.
        octets.year = requested.year;
        if (!platform::IsValidDateTime(octets)) {
            Log(ELogCategory::Driver, "%s", kTextConversion);
            m_station.SendNack(frame);
            return kWrongValue;
        }
        // Hour and day were left out of the comparison on purpose. If the frame says 02:30 in a
        // skipped hour and decoding made it 03:30, the other fields agree and 02:30 is kept, so
        // that setting the clock can fail instead of silently using another hour.
        requested = octets;
        summer = octetsSummer;
    }
    // Made before the acknowledgement, because running out of memory can then still be answered
    // with a refusal of the frame.
    std::unique_ptr<CData> reply(item.Clone());
    if (!reply) {
        Log(ELogCategory::Driver, "%s", kTextNoMemory);
        m_station.SendNack(frame);
        return kWrongValue;
    }
    const HRESULT acknowledged = m_station.SendAck(frame, true);
    // Nothing has been changed yet: neither the point store nor the clock has been touched, and
    // the unsent reply is freed on return.
    if (Failed(acknowledged)) return acknowledged;

    // Negative until proven otherwise: 0x47 is cause 7 with the negative bit 0x40. A branch below
    // that is refused or fails simply leaves it in place.
    reply->DataUnitId().cot = kNegativeActCon;
    // The whole octet must be 6. A deactivation (8) or a test-flagged activation (0x86) takes the
    // else branch.
    if (item.DataUnitId().cot == kActivation) {
        const SIECPropertyTable& table = SIECPropertyTable::Get();
        const ECommandHandleMode mode = table.CommandHandleModeClockSync.GetNumber(m_station.GetHost().GetConfig());
        switch (mode) {
        case ECommandHandleMode::PassToApplication: {
            m_station.GetPointStore().App_WriteToCache(item, 0);
            // One reading supplies both the reply's value and its SU bit, so the two cannot
            // disagree around a change of summer time. If the value cannot be stored, the reply
            // stays negative.
            const platform::SDateTime now = platform::LocalNow();
            if (Succeeded(hvSetTIMEX(reply->GetValue(), ToTimex(now)))) {
                reply->DataUnitId().cot = kActCon;
                reply->SetQualityBits(IECQuality::kSU, now.daylightSaving);
            }
            break;
        }
        case ECommandHandleMode::HandleAutomatically: {
            m_station.GetPointStore().App_WriteToCache(item, 0);
            // Read before the clock is set, since the log line and the confirmation both need the
            // old time.
            const platform::SDateTime before = platform::LocalNow();
            platform::SDateTime wanted = requested;
            // Tells apart the two passes of an hour that is repeated in autumn: the same 02:30 is
            // the earlier one with summer time on and the later one with it off.
            wanted.daylightSaving = summer;
            const int error = platform::SetLocalTime(wanted);
            Log(ELogCategory::Driver, kTextChanged, error == 0 ? kTextExecuted : kTextFailed, unsigned(before.year),
                unsigned(before.month), unsigned(before.day), unsigned(before.hour), unsigned(before.minute),
                unsigned(before.second), unsigned(before.millisecond), unsigned(wanted.year), unsigned(wanted.month),
                unsigned(wanted.day), unsigned(wanted.hour), unsigned(wanted.minute), unsigned(wanted.second),
                unsigned(wanted.millisecond));
            // The confirmation carries the time from before the change, not the new one. When
            // setting fails, the reply keeps the received time from the clone and cause 0x47.
            if (error == 0 && Succeeded(hvSetTIMEX(reply->GetValue(), ToTimex(before)))) {
                reply->DataUnitId().cot = kActCon;
                reply->SetQualityBits(IECQuality::kSU, before.daylightSaving);
            }
            break;
        }
        case ECommandHandleMode::Default:
        case ECommandHandleMode::Disabled:
        // A mode number outside the known ones is refused like Disabled. The reply keeps the
        // received time and the negative cause set above.
        default:
            Log(ELogCategory::Driver, "%s", kTextRefused);
            break;
        }
    } else {
        Log(ELogCategory::Driver, kTextBadCause, CotText(item.DataUnitId().cot).c_str(), CotText(kActivation).c_str());
        // Replaces the negative cause set above; 45 goes out without the 0x40 bit.
        reply->DataUnitId().cot = kUnknownCause;
    }
    // Reached for each outcome after a successful acknowledgement. The S_OK that follows means the
    // command was dealt with, not that the clock was changed; the reply's cause tells that.
    m_station.AddClass2Event(*reply);
    return S_OK;
}
