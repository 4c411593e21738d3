/*
 * Checks the controlling station's idle test command: when it is sent, what it carries, and how a
 * failed test leads to a dropped link. The station is scripted: a test queues the answers first,
 * runs the command, then reads back the ASDUs sent and the calls made. Timing tests stop the
 * scheduler's thread and call Execute themselves on a manual clock, so idle time passes in exact
 * steps; the scheduler tests and the silent answer use real time. The station must outlive the
 * scheduler, and the scheduler the test primitive, so they are created in that order and destroyed
 * in reverse.
 */
#include "iec/app/CTagTestCommandMaster.h"

#include "iec/app/CTagAppLayerThread.h"
#include "platform/CManualClock.h"
#include "platform/Clock.h"
#include "tests/iec/IECHostFixture.h"
#include "tests/iec/StationTestSupport.h"
#include "tests/iec/app/CScriptedCommandStation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

// A 101 controlling station: no test sequence.
class CTest101Station : public CScriptedCommandStation {
public:
    using CScriptedCommandStation::CScriptedCommandStation;
    // The base class records the call before the event is set, so a test woken by the event
    // already finds it in Calls().
    void Disconnect(bool closeLink) override
    {
        CScriptedCommandStation::Disconnect(closeLink);
        m_disconnected.Set();
    }
    // Manual reset keeps the event set, so a test that starts waiting after the disconnect still
    // returns at once.
    platform::CEvent m_disconnected{platform::CEvent::EReset::Manual};

protected:
    ~CTest101Station() override = default;
};

// A 104 controlling station: the link layer's counter (reset at each connection).
class CTest104Station : public CScriptedCommandStation {
public:
    using CScriptedCommandStation::CScriptedCommandStation;
    // Returns the counter before raising it, so the first test of a connection carries 0. Being 16
    // bits wide, it goes from 65535 back to 0.
    std::uint16_t TakeTestSequence() { return m_sequence++; }
    void ResetSequence() { m_sequence = 0; }

protected:
    ~CTest104Station() override = default;

private:
    std::uint16_t m_sequence = 0;
};

// Whether a test carries a counter is settled at compile time by the station type, not by the
// configured protocol.
static_assert(!CTagTestCommandMaster<CTest101Station>::IsSequenced());
static_assert(CTagTestCommandMaster<CTest104Station>::IsSequenced());

class CTagTestCommandMasterTest : public CIECHostFixture {
protected:
    // Builds a host for the protocol and an active station 5 on it. The result is empty when no
    // host could be made, so callers check it before use.
    template <class TStation>
    TComPtr<TStation> Make(std::vector<STestSetting> settings, std::int32_t protocol = 101)
    {
        settings.push_back({"IEC.Protocol", static_cast<std::uint32_t>(protocol)});
        // These sizes fix the layout of the ASDU texts compared below: cause, common address and
        // object address take 2, 2 and 3 octets for 104, and 1, 1 and 2 for 101.
        settings.push_back({"IEC.Octets.COT", protocol == 104 ? 2u : 1u});
        settings.push_back({"IEC.Octets.CommonAddress", protocol == 104 ? 2u : 1u});
        settings.push_back({"IEC.Octets.INFOOBJ", protocol == 104 ? 3u : 2u});
        Configure(settings);
        CIEC* host = MakeHost();
        if (!host) return {};
        auto station = TComPtr<TStation>::Attach(new TStation(*host, SStationDataFields(5)));
        SetStationActive(*station, true);
        return station;
    }

    // Compares the whole text of a call, arguments included, so "Disconnect 1" does not count
    // calls with another argument.
    static std::size_t CountCalls(CTestStation& station, const std::string& call)
    {
        const std::vector<std::string> calls = station.Calls();
        return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
    }
};

TEST_F(CTagTestCommandMasterTest, TheIdleLimitIsTheIdleTimeButAboveTheApplicationTimeout)
{
    struct SRow {
        std::uint32_t enabled, idleSec, appTimeout, limitMs;
    };
    // The limit is at least one second more than the application time-out: 2 s idle with a
    // time-out of 4 s gives 5000 ms, while 15 s is long enough and stays. A time-out of 0 gives
    // the same 5000 as 4 does. Disabled, the limit is 0 and no operation is registered.
    const SRow rows[] = {{1, 15, 4, 15000}, {1, 2, 4, 5000}, {1, 2, 0, 5000}, {0, 15, 4, 0}};
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.limitMs);
        auto station = Make<CTest101Station>({{"IEC.TestCommand.Enabled", row.enabled},
                                              {"IEC.TestCommand.IdleTimeSec", row.idleSec},
                                              {"IEC.AppTimeout", row.appTimeout}});
        ASSERT_TRUE(station);
        {
            CTagAppLayerThread scheduler(*station);
            {
                // The primitive has a scope of its own, so that the scheduler is still there to be
                // asked once the primitive has gone.
                CTagTestCommandMaster<CTest101Station> test(*station, scheduler);
                EXPECT_EQ(test.GetIdleLimitMs(), row.limitMs);
                EXPECT_EQ(scheduler.FindOperation(&test) >= 0, row.enabled != 0);
                if (row.enabled) {
                    const auto operations = scheduler.GetOperations();
                    ASSERT_EQ(operations.size(), 1u);
                    EXPECT_TRUE(operations[0].repeat);
                    EXPECT_EQ(operations[0].periodMs, 200u);
                }
            }
            EXPECT_FALSE(scheduler.IsThreadRunning()) << "the primitive's end stops the scheduler";
        }
        // Station first, then host: the next row configures and builds its own pair.
        station.Reset();
        m_host.Reset();
    }
}

TEST_F(CTagTestCommandMasterTest, ATestFollowsTheIdleLimitAndNotWhileDataFlows)
{
    platform::CManualClock clock;
    platform::CScopedClock use(clock);
    auto station = Make<CTest101Station>(
        {{"IEC.TestCommand.Enabled", 1}, {"IEC.TestCommand.IdleTimeSec", 15}, {"IEC.AppTimeout", 4}});
    ASSERT_TRUE(station);
    CTagAppLayerThread scheduler(*station);
    scheduler.Stop(); // the test drives Execute itself
    CTagTestCommandMaster<CTest101Station> test(*station, scheduler);
    ASSERT_EQ(test.GetIdleLimitMs(), 15000u);

    // Data every second for a minute: never a test.
    for (int second = 0; second < 60; ++second) {
        station->OfferReceivedItem(*MakeItem(*station, 1, 100, 3));
        // Five ticks of 200 ms, the operation's period, make up the second between two items, so
        // the idle time never passes 1 s of the 15 s allowed.
        for (int tick = 0; tick < 5; ++tick) {
            clock.AdvanceMs(200);
            test.Execute();
        }
    }
    EXPECT_TRUE(station->SentAsdus().empty());

    // Silence: the first test after 15 s, answered; the next after another 15 s.
    station->OfferReceivedItem(*MakeItem(*station, 1, 100, 3));
    // The limit is inclusive: nothing is sent at 14999 ms, and the test goes out at exactly 15000.
    clock.AdvanceMs(14999);
    // The answer, cause 7, is queued ahead and is still there after the first Execute, which sends
    // nothing.
    station->Script({7});
    test.Execute();
    EXPECT_TRUE(station->SentAsdus().empty());
    clock.AdvanceMs(1);
    test.Execute();
    // C_TS_NA_1, VSQ 1, cause 6, common address 5, IOA 0, FBP 0x55AA low octet first.
    EXPECT_EQ(station->SentAsdus(), std::vector<std::string>{"68 01 06 05 00 00 AA 55"});
    EXPECT_EQ(test.GetLastResult(), S_OK);
    // The manual clock stands still during the exchange, so the answer bears the time of the
    // sending and the next test is due exactly 15000 ms later.
    clock.AdvanceMs(14999);
    test.Execute();
    EXPECT_EQ(station->SentAsdus().size(), 1u) << "the answer stamped the last activity";
    station->Script({7});
    clock.AdvanceMs(1);
    test.Execute();
    EXPECT_EQ(station->SentAsdus().size(), 2u);
    EXPECT_EQ(CountCalls(*station, "Disconnect 1"), 0u);
}

TEST_F(CTagTestCommandMasterTest, The104TestCarriesTheCounter)
{
    platform::CManualClock clock;
    platform::CScopedClock use(clock);
    auto station = Make<CTest104Station>(
        {{"IEC.TestCommand.Enabled", 1}, {"IEC.TestCommand.IdleTimeSec", 2}, {"IEC.AppTimeout", 1}}, 104);
    ASSERT_TRUE(station);
    CTagAppLayerThread scheduler(*station);
    scheduler.Stop();
    CTagTestCommandMaster<CTest104Station> test(*station, scheduler);
    for (std::uint16_t expected : {0, 1}) {
        SCOPED_TRACE(expected);
        station->Script({7});
        // With 2 s idle and a time-out of 1 s the limit is 2000 ms, so each step makes exactly one
        // test due.
        clock.AdvanceMs(2000);
        test.Execute();
        EXPECT_EQ(test.GetLastResult(), S_OK);
        const std::string asdu = station->SentAsdus().back();
        // C_TS_TA_1, VSQ 1, cause 6 and originator 0, common address 5, IOA 0, TSC, CP56Time2a.
        const std::string head = std::string("6B 01 06 00 05 00 00 00 00 ") + (expected ? "01" : "00") + " 00";
        EXPECT_EQ(asdu.substr(0, head.size()), head);
        // In the text each further octet takes three characters, a space and two digits, so the
        // time tag adds 21. Only its length is checked, not the time itself.
        EXPECT_EQ(asdu.size(), head.size() + 7 * 3) << "seven octets of time tag";
    }
    // The counter belongs to the station, so the same primitive starts at 0 again without being
    // rebuilt.
    station->ResetSequence(); // a new connection
    station->Script({7});
    clock.AdvanceMs(2000);
    test.Execute();
    // The first 32 characters are eleven octets, which end with the two of the counter.
    EXPECT_EQ(station->SentAsdus().back().substr(0, 32), "6B 01 06 00 05 00 00 00 00 00 00");
}

TEST_F(CTagTestCommandMasterTest, AWrongEchoWrongCauseOrSilenceDropsTheLink)
{
    struct SRow {
        const char* name;
        std::vector<std::uint8_t> answers;
        bool wrongValue;
        HRESULT result;
        const char* log;
    };
    // The pattern 0x55AA is 21930 in the log and the scripted 0x1234 is 4660. In 0x47 the cause is
    // still 7, but bit 0x40 marks a negative confirmation, so the right cause number alone is not
    // enough.
    const SRow rows[] = {
        {"wrong pattern", {7}, true, kIECErrWrongCause, "Test Command: incorrect value returned. Expected 21930, received 4660."},
        {"negative confirmation", {0x47}, false, kIECErrWrongCause, "Test Command: received unexpected cause-of-transmission "},
        {"silence", {}, false, kIECErrSendReceive, "Application timeout elapsed for command 'TestCommand'"},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.name);
        // The silent row waits its application time-out in real time; the others run on the manual
        // clock, whose waits never end by themselves.
        platform::CManualClock clock;
        // Declared after the clock, so the scoped replacement ends before the clock it refers to.
        std::unique_ptr<platform::CScopedClock> use;
        if (!row.answers.empty()) use = std::make_unique<platform::CScopedClock>(clock);
        auto station = Make<CTest101Station>(
            {{"IEC.TestCommand.Enabled", 1}, {"IEC.TestCommand.IdleTimeSec", 2}, {"IEC.AppTimeout", 1}});
        ASSERT_TRUE(station);
        {
            CTagAppLayerThread scheduler(*station);
            scheduler.Stop();
            CTagTestCommandMaster<CTest101Station> test(*station, scheduler);
            station->Script(row.answers);
            if (row.wrongValue) station->ScriptValue(0x1234);
            // A direct call ignores the idle limit and only reports the result; dropping the link
            // is left to Execute.
            EXPECT_EQ(test.TestCommand(), row.result);
            EXPECT_TRUE(LogHas(row.log)) << m_logger->Text();
            EXPECT_EQ(CountCalls(*station, "Disconnect 1"), 0u) << "TestCommand alone drops nothing";

            // Through Execute, once the idle limit is over: the link is dropped.
            if (use) {
                // The first call used up the queued answer, so it is scripted again. The 3000 ms
                // below exceed the limit of 2000. The silent row skips this part, having no manual
                // clock to move.
                station->Script(row.answers);
                clock.AdvanceMs(3000);
                test.Execute();
                EXPECT_EQ(test.GetLastResult(), row.result);
                EXPECT_TRUE(LogHas("Test Command FAILED, forcing reconnection"));
                EXPECT_EQ(CountCalls(*station, "Disconnect 1"), 1u);
            }
        }
        station.Reset();
        m_host.Reset();
    }
}

// Here the scheduler's own thread runs the test in real time. The limit is 2 s, the time-out of 1
// s plus one, and the missing answer takes another second, so the disconnect comes well within the
// 10 s wait.
TEST_F(CTagTestCommandMasterTest, ASilentStationIsDisconnectedOnItsScheduler)
{
    auto station = Make<CTest101Station>(
        {{"IEC.TestCommand.Enabled", 1}, {"IEC.TestCommand.IdleTimeSec", 1}, {"IEC.AppTimeout", 1}});
    ASSERT_TRUE(station);
    CTagAppLayerThread scheduler(*station);
    CTagTestCommandMaster<CTest101Station> test(*station, scheduler);
    ASSERT_TRUE(scheduler.IsThreadRunning());
    scheduler.OnStationActive();
    ASSERT_TRUE(station->m_disconnected.Wait(10000));
    EXPECT_EQ(CountCalls(*station, "Disconnect 1"), 1u);
    EXPECT_TRUE(LogHas("Test Command FAILED, forcing reconnection"));
    test.Stop();
    EXPECT_LT(scheduler.FindOperation(&test), 0) << "Stop clears the operation";
}

TEST_F(CTagTestCommandMasterTest, ManyStartsAndStops)
{
    auto station = Make<CTest101Station>(
        {{"IEC.TestCommand.Enabled", 1}, {"IEC.TestCommand.IdleTimeSec", 1}, {"IEC.AppTimeout", 1}});
    ASSERT_TRUE(station);
    const auto before = station->GetPrimitives().size(); // the station's own two
    // Odd cycles call Stop before the primitive is destroyed and even ones leave it to the
    // destructor, so both ways of ending are tried 100 times against a scheduler just set going.
    for (int cycle = 0; cycle < 200; ++cycle) {
        CTagAppLayerThread scheduler(*station);
        auto test = std::make_unique<CTagTestCommandMaster<CTest101Station>>(*station, scheduler);
        scheduler.OnStationActive();
        if (cycle % 2) test->Stop();
        test.reset(); // before the scheduler, as in a station
    }
    // An unchanged count shows that whatever the schedulers and test primitives added to the
    // station's list was taken out again.
    EXPECT_EQ(station->GetPrimitives().size(), before);
}

} // namespace
