/*
 * Checks how a controlled station treats a clock synchronisation command from its master: whether
 * it refuses it, only stores it for the host or sets the computer's clock, and what it replies.
 * Each case builds a frame from raw time octets, offers it to the station, and then looks at the
 * link acknowledgement, the log, the requests made to the clock, the queued reply and the point
 * store. A manual clock stands in for the computer's, so it must be installed before a command is
 * offered. It records each request to set the time and can be told to fail it.
 */
#include "iec/app/CTagClockSyncSlave.h"

#include "iec/CIEC.h"
#include "iec/app/CData.h"
#include "platform/CManualClock.h"
#include "platform/Clock.h"
#include "tests/iec/IECHostFixture.h"
#include "tests/iec/app/CRequestingMasterStation.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr HRESULT kWrongValue = static_cast<HRESULT>(0x8004EF04u);
constexpr std::uint16_t kClock = 103;

// The seven octets of a CP56Time2a (day of week 0), with the SU bit.
std::vector<std::uint8_t> Cp56(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                               unsigned milliseconds, bool summer)
{
    // Milliseconds include the seconds, low octet first: 30500 is 0x7724, giving 0x24, 0x77.
    // Summer time is the top bit of the hour octet, so 02:00 in summer is 0x82. The date is not
    // checked, which lets a test build days that do not exist.
    return {static_cast<std::uint8_t>(milliseconds & 0xFF), static_cast<std::uint8_t>(milliseconds >> 8),
            static_cast<std::uint8_t>(minute), static_cast<std::uint8_t>(hour | (summer ? 0x80 : 0)),
            static_cast<std::uint8_t>(day), static_cast<std::uint8_t>(month), static_cast<std::uint8_t>(year % 100)};
}

class CTagClockSyncSlaveTest : public CIECHostFixture {
protected:
    // Without a mode the setting is left out altogether, so the station's default applies.
    void Make(std::optional<std::uint32_t> mode)
    {
        std::vector<STestSetting> settings = {{"IEC.Protocol", 1002}};
        if (mode) settings.push_back({"IEC.CommandHandleMode.ClockSync", *mode});
        Configure(settings);
        CIEC* host = MakeHost();
        ASSERT_NE(host, nullptr);
        m_station = CRequestingMasterStation::Make(*host, 5);
        // The master is linked.
        CActivationControl::CLockControl guard(m_station->GetActivation());
        // The guard keeps the activation lock until Make returns, so the station is used only
        // after it is released.
        guard.Set(EActivationFlags::LinkActive);
    }
    void TearDown() override
    {
        m_station.Reset();
        CIECHostFixture::TearDown();
    }
    // A C_CS_NA_1 with the cause and the time octets given.
    HRESULT Send(std::uint8_t cot, const std::vector<std::uint8_t>& octets)
    {
        CData item(*m_station, m_station->GetRecord(), cot, kClock, 0, 0);
        // This date only gives the item a valid time to be built with. The time the station
        // receives comes from the octets passed to FrameOf, which can also hold dates that a time
        // value could not.
        TIMEX any{};
        any.year = 2015;
        any.month = 1;
        any.day = 1;
        m_station->hvSetTIMEX(item.GetValue(), any);
        std::unique_ptr<CIECFrame> frame = m_station->FrameOf(item, octets);
        if (!frame) return E_FAIL;
        return m_station->Offer(*frame);
    }

    TComPtr<CRequestingMasterStation> m_station;
};

struct SRow {
    const char* name;
    std::optional<std::uint32_t> mode;
    std::uint8_t cot;
    std::vector<std::uint8_t> octets;
    int clockError;                       // what the computer's clock answers
    std::uint8_t replyCot;
    // Filled in whenever the clock is asked, even if it then refuses; empty means it must not be
    // asked at all.
    std::optional<std::int64_t> setUtcMs; // the time asked of the clock
    bool replyIsNow;                      // the reply carries the local time (else the received one)
    const char* logLine;
};

TEST_F(CTagClockSyncSlaveTest, ModesCausesAndTheComputersClock)
{
    // 2015-03-08 09:15:30.500 CET = 08:15:30.500 UTC.
    const std::vector<std::uint8_t> winter = Cp56(2015, 3, 8, 9, 15, 30500, false);
    // 2015-10-25 02:30 comes twice: 00:30 UTC (CEST, SU 1) and 01:30 UTC (CET, SU 0).
    const std::vector<std::uint8_t> autumnFirst = Cp56(2015, 10, 25, 2, 30, 0, true);
    // The same wall time as the line above without the summer bit, so only that bit tells the two
    // instants apart. They lie 3600000 ms from each other in the rows below.
    const std::vector<std::uint8_t> autumnSecond = Cp56(2015, 10, 25, 2, 30, 0, false);
    // 2015-03-29 02:30 does not exist (02:00 CET jumps to 03:00 CEST).
    const std::vector<std::uint8_t> gap = Cp56(2015, 3, 29, 2, 30, 0, false);
    // Causes: 6 is activation, 0x86 the same with the test bit 0x80, 7 the confirmation, 0x47 its
    // negative form and 45 the answer to an unknown cause. The spontaneous row leaves the mode at
    // its refusing default and still expects 45, so the cause is judged before the mode. The
    // skipped hour decodes but matches no instant, so it is refused without asking the clock.
    const std::vector<SRow> rows = {
        {"default mode refuses", std::nullopt, 6, winter, 0, 0x47, std::nullopt, false,
         "ClockSincronization:  refused, command is disabled"},
        {"disabled refuses", 1u, 6, winter, 0, 0x47, std::nullopt, false, "refused, command is disabled"},
        {"passed to the host", 2u, 6, winter, 0, 7, std::nullopt, true, nullptr},
        {"set", 3u, 6, winter, 0, 7, 1425802530500, true,
         "ClockSincronization:  command executed successfully, system time changed from 2015.03.07 13:00:00.000 to "
         "2015.03.08 09:15:30.500"},
        {"set refused by the system", 3u, 6, winter, EPERM, 0x47, 1425802530500, false,
         "ClockSincronization:  command execution failed, system time changed from 2015.03.07 13:00:00.000 to "
         "2015.03.08 09:15:30.500"},
        {"test-flagged activation", 3u, 0x86, winter, 0, 45, std::nullopt, false,
         "ClockSincronization:  cannot execute command, received invalid cause-of-transmission"},
        {"spontaneous cause", std::nullopt, 3, winter, 0, 45, std::nullopt, false,
         "cannot execute command, received invalid cause-of-transmission"},
        {"repeated hour, summer occurrence", 3u, 6, autumnFirst, 0, 7, 1445733000000, true, "executed successfully"},
        {"repeated hour, winter occurrence", 3u, 6, autumnSecond, 0, 7, 1445736600000, true, "executed successfully"},
        {"skipped hour", 3u, 6, gap, 0, 0x47, std::nullopt, false, "command execution failed"},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.name);
        platform::CManualClock clock;
        platform::CScopedClock use(clock);
        // An error of 0 lets the request succeed; EPERM plays a system that denies the change.
        clock.FailSystemTime(row.clockError);
        Make(row.mode);
        EXPECT_EQ(Send(row.cot, row.octets), S_OK);
        // The frame is acknowledged on the link even when the command is refused; the refusal
        // travels in the cause of the reply.
        EXPECT_EQ(m_station->Calls(), std::vector<std::string>{"Ack 1"});
        if (row.logLine) {
            EXPECT_TRUE(LogHas(row.logLine)) << m_logger->Text();
        }
        const std::vector<std::int64_t> requests = clock.SystemTimeRequests();
        if (row.setUtcMs) {
            ASSERT_EQ(requests.size(), 1u);
            // The clock is asked in microseconds, the rows hold milliseconds.
            EXPECT_EQ(requests[0], *row.setUtcMs * 1000);
        } else {
            EXPECT_TRUE(requests.empty()) << "the computer's clock is untouched";
        }
        auto replies = m_station->TakeClass2();
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0]->DataUnitId().typeId, kClock);
        EXPECT_EQ(replies[0]->DataUnitId().cot, row.replyCot);
        EXPECT_EQ(replies[0]->GetIOA(), 0u);
        TIME time{};
        ASSERT_TRUE(hvGetTIME(replies[0]->GetValue(), &time));
        if (row.replyIsNow) {
            EXPECT_EQ(std::int64_t(time.seconds) * 1000 + time.milliseconds,
                      platform::CManualClock::kStartUtcMicroseconds / 1000)
                << "the local time before any change";
        }
        // Storing depends on mode and cause, not on success: the row refused by the system and the
        // skipped hour still leave one event, while commands refused for their mode or cause leave
        // none.
        const bool stored = row.mode && (*row.mode == 2 || *row.mode == 3) && row.cot == 6;
        EXPECT_EQ(m_station->GetPointStore().GetEventCount(kClock, 0), stored ? 1u : 0u);
        TearDown();
        SetUp();
    }
}

TEST_F(CTagClockSyncSlaveTest, UnusableTimesAreRefused)
{
    platform::CManualClock clock;
    platform::CScopedClock use(clock);
    // Mode 3 is the one that sets the clock, so an untouched clock below is due to the bad value
    // and not to the mode.
    Make(3u);
    // 31 February does not even decode: the station refuses the frame, nothing reaches the clock.
    EXPECT_EQ(Send(6, Cp56(2015, 2, 31, 10, 0, 0, false)), CRequestingMasterStation::kNotDecoded);
    EXPECT_TRUE(clock.SystemTimeRequests().empty());
    // A value that is no time.
    CData item(*m_station, m_station->GetRecord(), 6, kClock, 0, 5);
    // Time octets cannot express text, so the item is made by hand and given to the primitives
    // directly, without passing through the decoder.
    hvSetSTR(item.GetValue(), "noon");
    CIECFrame frame(*m_station, &m_host->GetFieldSizes());
    // Starts as kNotMine, so the check below also fails if no primitive claims the item.
    HRESULT answer = CTagPrimitive::kNotMine;
    for (CTagPrimitive* primitive : m_station->GetPrimitives()) {
        answer = primitive->OnIndication(frame, item);
        if (answer != CTagPrimitive::kNotMine) break;
    }
    EXPECT_EQ(answer, kWrongValue);
    // Unlike a command refused for its mode, this one gets a negative link acknowledgement and no
    // reply is queued.
    EXPECT_EQ(m_station->Calls(), std::vector<std::string>{"Nack"});
    EXPECT_TRUE(LogHas("ClockSincronization:  failed (date/time type mismatch)"));
    EXPECT_TRUE(m_station->TakeClass2().empty());
    EXPECT_TRUE(clock.SystemTimeRequests().empty());
}

} // namespace
