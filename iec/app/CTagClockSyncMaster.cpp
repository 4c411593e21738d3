/*
 * Sends the computer's local time to a controlled station and judges the exchange by the cause in
 * the answer. A host write, once its tag address is checked, and the scheduler's Execute both end
 * in ClockSinchronization, which builds the command, stamps it and waits for the answer. The
 * object keeps no result between runs. Its tie to the scheduler must be undone before it goes, by
 * Stop or by the destructor.
 */
#include "iec/app/CTagClockSyncMaster.h"

#include "iec/CAppCommand.h"
#include "iec/CIEC.h"
#include "iec/CStation.h"
#include "iec/SIECPropertyTable.h"
#include "iec/app/CData.h"
#include "iec/app/LocalTimeValues.h"
#include "iec/app/CTagAppLayerThread.h"
#include "kit/CConfigData.h"
#include "kit/EIOOperation.h"
#include "kit/ELogCategory.h"
#include "platform/Clock.h"

namespace {

constexpr HRESULT kNotActive = static_cast<HRESULT>(0x8004EF01u);
constexpr HRESULT kNotSent = static_cast<HRESULT>(0x8004EF03u);
constexpr HRESULT kWrongAnswer = static_cast<HRESULT>(0x8004EF04u);

constexpr std::int16_t kClockTag = 2;
constexpr std::uint16_t kClockType = 103; // C_CS_NA_1
constexpr std::uint8_t kActivation = 6;
constexpr std::uint8_t kActCon = 7;
constexpr std::int32_t kUserData = -1;

constexpr const char* kTextBadTag = "ClockSincronization: invalid tag parameters\r\n";
constexpr const char* kTextWrongCause =
    "ClockSincronization: failed, incorrect cause-of-transmission received %s, expected %s\r\n";

// A single-value write, or a block write of exactly one element; the effective N4 is N4 plus the
// element index.
bool IsOneValueWrite(const SIORequest& request, std::uint32_t& n4)
{
    // Filled in even when the answer is false. With N4 = 0 and element index 2 the effective N4 is
    // 2, which Write then refuses.
    n4 = request.m_n4;
    const std::uint16_t op = request.m_operation;
    if ((op & kIOOpWrite) == 0) return false;
    if ((op & kIOOpBlockElement) != 0) n4 += request.m_elementIndex;
    if ((op & kIOOpValue) != 0) return true;
    return request.m_size == 1;
}

} // namespace

CTagClockSyncMaster::CTagClockSyncMaster(CStation& station, CTagAppLayerThread& scheduler)
    : CTagPrimitive(station), m_scheduler(scheduler)
{
    const SIECPropertyTable& table = SIECPropertyTable::Get();
    const CConfigData& config = station.GetHost().GetConfig();
    if (table.ClockSyncAutoRun.IsSet(config)) {
        // The product is taken in 64 bits and capped below: 4294968 s gives 4294968000 ms, which
        // would wrap to 704 ms in 32 bits.
        const std::uint64_t period = std::uint64_t(table.ClockSyncPollTime.GetNumber(config)) * 1000u;
        m_scheduler.AddOperation(this, table.ClockSyncRepeat.IsSet(config),
                                 period > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(period));
    }
}

CTagClockSyncMaster::~CTagClockSyncMaster()
{
    // Joins the scheduler's thread, so no Execute can be inside this object while it is destroyed.
    // This ends the thread for all its operations, not just this one.
    m_scheduler.Stop();
}

HRESULT CTagClockSyncMaster::Write(HVALUE /*value*/, SIORequest* request)
{
    if (!request || request->m_n2 != kClockTag) return kNotMine;
    std::uint32_t n4 = 0;
    if (!IsOneValueWrite(*request, n4) || request->m_n3 != 0 || n4 != 0) {
        Log(ELogCategory::Driver, "%s", kTextBadTag);
        return kIOErrInvalidTagParameters;
    }
    return ClockSinchronization();
}

void CTagClockSyncMaster::Stop()
{
    m_scheduler.ClearOperation(this);
}

void CTagClockSyncMaster::Execute()
{
    // The result is dropped; a failed run waits for the next trigger or period.
    ClockSinchronization();
}

HRESULT CTagClockSyncMaster::ClockSinchronization()
{
    CStation& station = GetStation();
    if (!station.IsConnected()) return kNotActive;
    CData request(*this, station.GetRecord(), kActivation, kClockType, 0, 0);
    std::uint8_t cause = 0;
    {
        CAppCommand command("ClockSinchronization", station, &request, nullptr);
        // Without the application layer no time is stored, and the send below reports the failure
        // as kNotSent.
        if (command.IsStarted()) {
            // The time of the moment the request can go, not of the moment it was asked for.
            const HRESULT stored = hvSetTIMEX(request.GetValue(), ToTimex(platform::LocalNow()));
            if (Failed(stored)) return stored;
        }
        if (!station.SendAndReceiveCommand(command, kUserData)) return kNotSent;
        // Copied out because the answer header goes with the command at the end of this block.
        cause = command.GetAnswerHeader().cot;
    }
    // The whole cause octet is compared, so a negative confirmation (0x47, which is 7 plus 0x40)
    // fails here too.
    if (cause != kActCon) {
        Log(ELogCategory::Driver, kTextWrongCause, CotText(cause).c_str(), CotText(kActCon).c_str());
        return kWrongAnswer;
    }
    return S_OK;
}
