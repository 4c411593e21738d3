// The connection manager's state machine, driven turn by turn on the test thread with a manual clock: the
// test thread runs the connection thread's steps itself and every wait only polls.

#include "kit/channels/CPhysicalLayer.h"

#include "kit/CBuffer.h"
#include "kit/CConfigData.h"
#include "kit/CIOGlobals.h"
#include "platform/CEvent.h"
#include "platform/CManualClock.h"
#include "platform/Clock.h"
#include "tests/kit/CRecordingLogger.h"
#include "tests/kit/channels/TPhysicalLayerTestBase.h"
#include "tests/support/CFakePhysicalLayer.h"
#include "tests/support/CRecordingIOHost.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using Settings = std::vector<std::pair<const char*, std::uint32_t>>;

// The lines every started layer begins with.
const std::vector<std::string> kStartLines = {
    "[1] Initializing physical layer...", "INITIALIZING...", "[3] Physical layer initialized!", "INITIALIZED!",
    "Request handler enabled"};

// Takes the first list by value, so the shared constant tables stay unchanged and calls can nest:
// Join(Join(a, b), c) gives the lines of a, b and c in that order.
std::vector<std::string> Join(std::vector<std::string> first, const std::vector<std::string>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

std::vector<std::uint8_t> Octets(std::initializer_list<std::uint8_t> octets)
{
    return std::vector<std::uint8_t>(octets);
}

// Fixture shared by the tests here. It writes settings and turns the host's events and the
// logger's lines into one ordered list that a test can compare in a single step.
class CPhysicalLayerTest : public TPhysicalLayerTestBase<CFakePhysicalLayer> {
protected:
    void SetUp() override
    {
        TPhysicalLayerTestBase::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // check the next line could use a host that was not set up.
        if (HasFatalFailure()) return;
        // Stamps each host event with the number of TALVIK lines logged before it. Timeline()
        // needs this mark, because events and log lines are recorded by two separate objects with
        // no common order.
        m_host->SetEventMark([this] { return static_cast<std::uint32_t>(TalvikLines().size()); });
    }

    void Configure(const Settings& settings)
    {
        for (const auto& [key, value] : settings) {
            const std::string name = key;
            // The name alone decides how a value is stored: "IO.RecoverEnable" ends in "Enable"
            // and goes in as a bool, "IO.RecoverPeriodSec" as a number. The length test comes
            // first because size() - 6 would wrap around for a shorter name. A new boolean setting
            // with another ending would be stored as a number.
            if (name.size() > 6 && name.compare(name.size() - 6, 6, "Enable") == 0) {
                m_settings->SetBool(key, static_cast<std::int32_t>(value));
            } else {
                m_settings->SetNumber(key, value);
            }
        }
    }

    // Keeps the TALVIK category only, so lines logged under other categories change neither the
    // expected timelines nor the event marks.
    std::vector<std::string> TalvikLines()
    {
        std::vector<std::string> lines;
        for (const CRecordingLogger::SLine& line : m_logger->Lines()) {
            if (line.category == ELogCategory::Talvik) lines.push_back(line.text);
        }
        return lines;
    }

    // The host events ("[code] text") and the TALVIK lines merged in the order they happened.
    std::vector<std::string> Timeline()
    {
        const std::vector<std::string> lines = TalvikLines();
        const std::vector<CRecordingIOHost::SEvent> events = m_host->Events();
        std::vector<std::string> merged;
        std::size_t next = 0;
        // Runs one step past the last line so that events posted after it, whose mark equals
        // lines.size(), are still merged. An event with mark 0 goes before the first line and one
        // with mark 1 between the first and the second, which is why "[1] Initializing..." comes
        // before "INITIALIZING...".
        for (std::size_t i = 0; i <= lines.size(); ++i) {
            while (next < events.size() && events[next].mark <= i) {
                merged.push_back("[" + std::to_string(events[next].code) + "] " + events[next].text);
                ++next;
            }
            if (i < lines.size()) merged.push_back(lines[i]);
        }
        return merged;
    }

    // Clears both records together, because the event marks count lines in the logger. If only one
    // were cleared, the marks would no longer fit the lines and Timeline() would merge them in the
    // wrong order.
    void ClearRecords()
    {
        m_logger->Clear();
        m_host->Clear();
    }
};

// --- The state machine as a table of scenarios ---

struct SScenario {
    // Also becomes the suffix of the test name, so it must be unique in the table and made of
    // characters GoogleTest accepts there.
    const char* name;
    Settings settings;
    // Before the thread starts (scripting the fake).
    std::function<void(CFakePhysicalLayer&)> prepare;
    // After the start: turns and clock steps.
    std::function<void(CFakePhysicalLayer&, platform::CManualClock&)> run;
    // Expected lines after the start only; the test puts kStartLines in front.
    std::vector<std::string> timeline;
    EPhysicalLayerState state;
    // Expected count at the end of the run, not the highest value reached: a successful connect
    // brings it back to 0.
    std::uint32_t failureCount;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter. Without
// it a failure would show the raw bytes of the struct.
void PrintTo(const SScenario& scenario, std::ostream* out)
{
    *out << scenario.name;
}

// Retries 30 s apart with no limit on their number, as IO.GiveUpEnable is not set.
const Settings kRecover = {{"IO.RecoverEnable", 1}, {"IO.RecoverPeriodSec", 30}};
const Settings kGiveUpAfterThree = {
    {"IO.RecoverEnable", 1}, {"IO.RecoverPeriodSec", 30}, {"IO.GiveUpEnable", 1}, {"IO.GiveUpTries", 3}};
// The 10 s inactivity period is shorter than the 30 s recover period, so a link that is silent
// from the start is closed while a reconnect still has to wait.
const Settings kInactivity = {
    {"IO.RecoverEnable", 1}, {"IO.RecoverPeriodSec", 30}, {"IO.InactivityEnable", 1}, {"IO.InactivityPeriodSec", 10}};

// Each step shows up twice, first as the host event with its code and then as the log line, so a
// change in that order fails the comparison.
const std::vector<std::string> kConnected = {
    "[4] Connecting physical layer...", "CONNECTING...", "[6] Physical layer connected!", "CONNECTED!"};
const std::vector<std::string> kFirstFailed = {
    "[4] Connecting physical layer...", "CONNECTING...", "[5] Failed to connect physical layer!",
    "CONNECTION FAILED!"};
// The same four lines end a run whether the retries are used up or recovery is off, so the text
// about the maximum number also appears where no retry was made.
const std::vector<std::string> kGivenUp = {
    "[17] Disconnecting physical layer...", "ABORTING... (maximum number of reconnections was exceeded)",
    "[18] Physical layer aborted (exhausted all retries)!", "ABORTED!"};
const std::vector<std::string> kLost = {"[7] Physical layer connection lost!", "CONNECTION LOST!"};
// The immediate reconnect after a loss, with codes 8 and 10. A reconnect that had to wait uses the
// numbered retry lines with codes 12 and 14 instead.
const std::vector<std::string> kReconnected = {
    "[8] Reconnecting physical layer...", "RECONNECTING...", "[10] Physical layer reconnected!", "RECONNECTED!"};

// The number is the failure count before the attempt. After one failed connect the next attempt is
// retry #1, and its failure raises the count to 2.
std::vector<std::string> RetryFailed(unsigned retry)
{
    const std::string number = std::to_string(retry);
    return {"[12] Reconnecting physical layer (retry #" + number + ")...", "RECONNECTING...",
            "[13] Failed to reconnect physical layer (retry #" + number + ")!", "RECONNECTION FAILED!"};
}

std::vector<std::string> RetrySucceeded(unsigned retry)
{
    const std::string number = std::to_string(retry);
    return {"[12] Reconnecting physical layer (retry #" + number + ")...", "RECONNECTING...",
            "[14] Physical layer reconnected (on retry #" + number + ")!", "RECONNECTED!"};
}

// For turns after which the thread has to go on. ThreadTurn() returns false once the layer has
// given up, and the scenarios that expect this check it directly.
void Turn(CFakePhysicalLayer& layer)
{
    EXPECT_TRUE(layer.ThreadTurn());
}

// ThreadStart() already makes the first connection attempt, so the first scripted result is used
// before run begins; FirstConnect therefore needs no turn. Where nothing is scripted the fake's
// connect fails. The table must stay below the constants it uses, since objects in one source file
// are initialized in the order they are defined.
const SScenario kScenarios[] = {
    {"FirstConnect", {}, [](CFakePhysicalLayer& layer) { layer.ScriptConnects({true}); },
     [](CFakePhysicalLayer&, platform::CManualClock&) {}, kConnected, EPhysicalLayerState::Connected, 0},

    {"RecoverOffFirstAttemptFailsGivesUp", {}, [](CFakePhysicalLayer&) {},
     [](CFakePhysicalLayer& layer, platform::CManualClock&) { EXPECT_FALSE(layer.ThreadTurn()); },
     Join(kFirstFailed, kGivenUp), EPhysicalLayerState::Stopped, 0},

    {"GiveUpAfterThreeFailuresInARow", kGiveUpAfterThree, [](CFakePhysicalLayer&) {},
     [](CFakePhysicalLayer& layer, platform::CManualClock& clock) {
         Turn(layer);  // within the recover period: nothing
         // One millisecond short of the 30 s period. The next step completes 30,000 ms, and that
         // exact value is enough for the retry to be due.
         clock.AdvanceMs(29999);
         Turn(layer);
         clock.AdvanceMs(1);
         Turn(layer);  // retry #1
         clock.AdvanceMs(30000);
         // The first attempt, retry #1 and retry #2 make three failures, which reaches
         // IO.GiveUpTries = 3. The lines of giving up follow in the same turn.
         EXPECT_FALSE(layer.ThreadTurn());  // retry #2 fails: the third failure gives up
     },
     Join(Join(Join(kFirstFailed, RetryFailed(1)), RetryFailed(2)), kGivenUp), EPhysicalLayerState::Stopped, 3},

    {"GiveUpAfterOneTryAtTheFirstFailure",
     {{"IO.RecoverEnable", 1}, {"IO.GiveUpEnable", 1}, {"IO.GiveUpTries", 1}}, [](CFakePhysicalLayer&) {},
     [](CFakePhysicalLayer& layer, platform::CManualClock&) { EXPECT_FALSE(layer.ThreadTurn()); },
     Join(kFirstFailed, kGivenUp), EPhysicalLayerState::Stopped, 1},

    {"RetriesAreNumberedByTheFailureCount", kRecover,
     [](CFakePhysicalLayer& layer) { layer.ScriptConnects({false, false, false, true}); },
     [](CFakePhysicalLayer& layer, platform::CManualClock& clock) {
         // The first scripted false is used by the start, so the three turns make retries #1 and
         // #2, which fail, and #3, which succeeds and sets the failure count back to 0.
         for (int i = 0; i < 3; ++i) {
             clock.AdvanceMs(30000);
             Turn(layer);
         }
     },
     Join(Join(Join(kFirstFailed, RetryFailed(1)), RetryFailed(2)), RetrySucceeded(3)),
     EPhysicalLayerState::Connected, 0},

    {"LossAfterTheRecoverPeriodReconnectsAtOnce", kRecover,
     [](CFakePhysicalLayer& layer) { layer.ScriptConnects({true, true}); },
     [](CFakePhysicalLayer& layer, platform::CManualClock& clock) {
         // The period runs from the last attempt, here the one at the start, not from the loss. As
         // 30 s have already passed, the turn that sees the loss reconnects in the same step.
         clock.AdvanceMs(30000);
         layer.DropLink();
         Turn(layer);
     },
     Join(Join(kConnected, kLost), kReconnected), EPhysicalLayerState::Connected, 0},

    {"LossWithinThePeriodIsPostponedUntilARetry", kRecover,
     [](CFakePhysicalLayer& layer) { layer.ScriptConnects({true, true}); },
     [](CFakePhysicalLayer& layer, platform::CManualClock& clock) {
         // The loss comes 5,000 ms after the last attempt, too early for a reconnect, so it is
         // postponed. 5,000 + 24,999 + 1 reaches 30,000 and the attempt runs as retry #0, because
         // a loss by itself does not raise the failure count.
         clock.AdvanceMs(5000);
         layer.DropLink();
         Turn(layer);
         clock.AdvanceMs(24999);
         Turn(layer);  // 29,999 ms since the last attempt: still waiting
         clock.AdvanceMs(1);
         Turn(layer);
     },
     Join(Join(Join(kConnected, kLost), {"RECONNECT POSTPONED!"}), RetrySucceeded(0)),
     EPhysicalLayerState::Connected, 0},

    {"SwitchoverReconnectsAtOnceWithinThePeriod", kRecover,
     [](CFakePhysicalLayer& layer) {
         layer.ScriptConnects({true, true});
         layer.SetSwitchResult(true);
     },
     [](CFakePhysicalLayer& layer, platform::CManualClock& clock) {
         clock.AdvanceMs(5000);
         // The same 5 s as in the postponed case, but the drop asks for a switchover and the fake
         // is scripted to grant it, so the reconnect does not wait for the period.
         layer.DropLink(true);
         Turn(layer);
     },
     Join(Join(kConnected, kLost), kReconnected), EPhysicalLayerState::Connected, 0},

    {"SwitchoverWithoutAnotherAddressIsPostponed", kRecover,
     [](CFakePhysicalLayer& layer) { layer.ScriptConnects({true}); },
     [](CFakePhysicalLayer& layer, platform::CManualClock& clock) {
         clock.AdvanceMs(5000);
         // The drop asks for a switchover, but no switch result is scripted, so the loss is
         // treated like an ordinary one within the period.
         layer.DropLink(true);
         Turn(layer);
     },
     Join(Join(kConnected, kLost), {"RECONNECT POSTPONED!"}), EPhysicalLayerState::Disconnected, 0},

    {"FailedReconnectCountsTowardsTheRetries", kRecover,
     [](CFakePhysicalLayer& layer) { layer.ScriptConnects({true, false, false, true}); },
     [](CFakePhysicalLayer& layer, platform::CManualClock& clock) {
         // The period is over when the link drops, so the reconnect runs at once and its failure
         // counts as the first. The next attempt is therefore retry #1 and not #0, and the one
         // after it, #2, succeeds and clears the count.
         clock.AdvanceMs(30000);
         layer.DropLink();
         Turn(layer);
         clock.AdvanceMs(30000);
         Turn(layer);
         clock.AdvanceMs(30000);
         Turn(layer);
     },
     Join(Join(Join(Join(kConnected, kLost),
                    {"[8] Reconnecting physical layer...", "RECONNECTING...",
                     "[9] Failed to reconnect physical layer!", "RECONNECTION FAILED!"}),
               RetryFailed(1)),
          RetrySucceeded(2)),
     EPhysicalLayerState::Connected, 0},

    {"LossWithRecoverOffGivesUp", {}, [](CFakePhysicalLayer& layer) { layer.ScriptConnects({true}); },
     [](CFakePhysicalLayer& layer, platform::CManualClock&) {
         layer.DropLink();
         // With recovery off there is no attempt after the loss: the same turn reports the loss,
         // gives up and ends the thread.
         EXPECT_FALSE(layer.ThreadTurn());
     },
     Join(Join(kConnected, kLost), kGivenUp), EPhysicalLayerState::Stopped, 0},

    {"ManualModeServesOnlyALinkThatComesByItself", {{"IO.ConnectionMode", 1}, {"IO.RecoverEnable", 1}},
     [](CFakePhysicalLayer& layer) { layer.SetConnectDefault(true); },
     [](CFakePhysicalLayer& layer, platform::CManualClock& clock) {
         Turn(layer);
         // The link comes from the peer. Connect would succeed if it were called, so the zero call
         // count at the end shows that manual mode does not try, even a minute after the loss and
         // with recovery enabled.
         layer.OfferPeer();
         Turn(layer);
         clock.AdvanceMs(60000);
         layer.DropLink();
         Turn(layer);
         clock.AdvanceMs(60000);
         Turn(layer);
         EXPECT_EQ(layer.ConnectCalls(), 0u);
     },
     Join({"[11] Physical layer connected automatically!", "CONNECTED AUTOMATICALLY!"}, kLost),
     EPhysicalLayerState::Disconnected, 0},

    {"PassiveKindWaitsForThePeerAndNeverGivesUp", {}, [](CFakePhysicalLayer& layer) { layer.SetPassive(true); },
     [](CFakePhysicalLayer& layer, platform::CManualClock&) {
         Turn(layer);
         layer.OfferPeer();
         Turn(layer);
         // Recovery is off here too, yet a lost link does not make a passive layer give up: both
         // turns after the loss return true and the state stays Disconnected, waiting for the next
         // peer.
         layer.DropLink();
         Turn(layer);
         Turn(layer);
         EXPECT_EQ(layer.ConnectCalls(), 0u);
     },
     Join({"[11] Physical layer connected automatically!", "CONNECTED AUTOMATICALLY!"}, kLost),
     EPhysicalLayerState::Disconnected, 0},

    {"InactivityClosesOnlyStrictlyAfterThePeriod", kInactivity,
     [](CFakePhysicalLayer& layer) { layer.SetConnectDefault(true); },
     [](CFakePhysicalLayer& layer, platform::CManualClock& clock) {
         clock.AdvanceMs(10000);
         Turn(layer);  // exactly 10,000 ms: still open
         clock.AdvanceMs(1);
         Turn(layer);  // 10,001 ms: closed
         Turn(layer);  // the reconnect waits for the recover period since the last attempt
         // The last attempt was at the start, so 10,001 + 19,999 gives exactly 30,000 ms and the
         // reconnect is due. It is numbered #0, as an inactivity close is not counted as a
         // failure.
         clock.AdvanceMs(19999);
         Turn(layer);
     },
     Join(Join(kConnected, {"Closing connection, the channel is inactive for '10001' msec (max=10000)!",
                            "[19] Physical layer non-responsive for 10 seconds, disconnecting..."}),
          RetrySucceeded(0)),
     EPhysicalLayerState::Connected, 0},

    {"ReceivedOctetsRestartTheSilence", kInactivity, [](CFakePhysicalLayer& layer) { layer.ScriptConnects({true}); },
     [](CFakePhysicalLayer& layer, platform::CManualClock& clock) {
         clock.AdvanceMs(9000);
         // The frame arrives after 9,000 ms and restarts the silence. The next 10,000 ms only
         // reach the limit and 1 ms more closes the link, so the log reports 10001 and not the
         // 19,001 ms since the connect.
         layer.PushFrame(Octets({0x68, 0x04}));
         Turn(layer);
         clock.AdvanceMs(10000);
         Turn(layer);
         clock.AdvanceMs(1);
         Turn(layer);
     },
     Join(kConnected, {"Closing connection, the channel is inactive for '10001' msec (max=10000)!",
                       "[19] Physical layer non-responsive for 10 seconds, disconnecting..."}),
     EPhysicalLayerState::Disconnected, 0},

    {"ReconnectAfterInactivityIsARetry",
     {{"IO.RecoverEnable", 1}, {"IO.RecoverPeriodSec", 30}, {"IO.InactivityEnable", 1},
      {"IO.InactivityPeriodSec", 10}},
     [](CFakePhysicalLayer& layer) { layer.ScriptConnects({false, true, false}); },
     [](CFakePhysicalLayer& layer, platform::CManualClock& clock) {
         clock.AdvanceMs(30000);
         Turn(layer);  // retry #1 connects; the count is cleared
         clock.AdvanceMs(10001);
         Turn(layer);  // inactivity close
         // 10,001 + 20,000 ms is more than the recover period since retry #1. The count was
         // cleared by that success, so this attempt is #0, and its failure leaves the count at 1.
         clock.AdvanceMs(20000);
         Turn(layer);  // retry #0 fails
     },
     Join(Join(Join(kFirstFailed, RetrySucceeded(1)),
               {"Closing connection, the channel is inactive for '10001' msec (max=10000)!",
                "[19] Physical layer non-responsive for 10 seconds, disconnecting..."}),
          RetryFailed(0)),
     EPhysicalLayerState::Disconnected, 1},

    {"InactivityPeriodZeroNeverCloses",
     {{"IO.InactivityEnable", 1}, {"IO.InactivityPeriodSec", 0}},
     [](CFakePhysicalLayer& layer) { layer.ScriptConnects({true}); },
     [](CFakePhysicalLayer& layer, platform::CManualClock& clock) {
         // A whole hour of silence. A period of 0 switches the check off even though
         // IO.InactivityEnable is set; taken as a limit, it would close the link on this turn.
         clock.AdvanceMs(3600000);
         Turn(layer);
     },
     kConnected, EPhysicalLayerState::Connected, 0},
};

class CPhysicalLayerScenarioTest : public CPhysicalLayerTest, public ::testing::WithParamInterface<SScenario> {};

// Runs one row of the table: settings first, then the layer, the script for the fake, the start
// and the turns. Besides the row's own expectations it checks rules that hold for all scenarios,
// namely event source, severity and the matching of host calls with events.
TEST_P(CPhysicalLayerScenarioTest, EventsAndLogLinesFollowTheScript)
{
    const SScenario& scenario = GetParam();
    Configure(scenario.settings);
    CFakePhysicalLayer& layer = Make();
    scenario.prepare(layer);
    ASSERT_TRUE(layer.ThreadStart());
    scenario.run(layer, m_clock);

    EXPECT_EQ(Timeline(), Join(kStartLines, scenario.timeline));
    EXPECT_EQ(layer.GetState(), scenario.state);
    EXPECT_EQ(layer.GetFailureCount(), scenario.failureCount);
    for (const CRecordingIOHost::SEvent& event : m_host->Events()) {
        SCOPED_TRACE(event.text);
        EXPECT_EQ(event.source, -1);
        // Failures and the loss of a link carry severity 2, everything else 0. The inactivity
        // close, code 19, is not among the errors although it also ends a connection.
        const bool error = event.code == 2 || event.code == 5 || event.code == 7 || event.code == 9 ||
                           event.code == 13 || event.code == 18;
        EXPECT_EQ(event.severity, error ? 2 : 0);
    }
    // Every connection reached the host once, and every loss or close too.
    const auto calls = m_host->Calls();
    std::uint32_t connected = 0;
    std::uint32_t disconnected = 0;
    for (const std::string& call : calls) {
        if (call == "OnConnected") ++connected;
        if (call == "OnDisconnected") ++disconnected;
    }
    std::uint32_t connections = 0;
    std::uint32_t losses = 0;
    for (std::int32_t code : m_host->EventCodes()) {
        // Codes 6, 10, 11 and 14 are the four ways to become connected: first connect, reconnect,
        // by itself and on a retry. Codes 7 and 19 are the two ways these scenarios lose the link.
        // Giving up, 17 and 18, is left out because the host has already been told of the loss by
        // then, or there was no connection.
        if (code == 6 || code == 10 || code == 11 || code == 14) ++connections;
        if (code == 7 || code == 19) ++losses;
    }
    EXPECT_EQ(connected, connections);
    EXPECT_EQ(disconnected, losses);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, CPhysicalLayerScenarioTest, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<SScenario>& param) { return param.param.name; });

// --- Start, stop and status ---

TEST_F(CPhysicalLayerTest, TimeoutZeroBecomesOneThousandWhenTheThreadStarts)
{
    struct SCase {
        bool present;
        std::uint32_t setting;
        std::uint32_t before;
        std::uint32_t after;
    };
    // Without the setting the timeout is 1000 from the beginning. An explicit 0 can still be read
    // as 0 before the start and becomes 1000 when the thread starts, while 250 is kept.
    const SCase cases[] = {{false, 0, 1000, 1000}, {true, 0, 0, 1000}, {true, 250, 250, 250}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.setting);
        // All cases share one settings object, so a value from the case before would otherwise
        // remain.
        m_settings->Clear();
        if (c.present) m_settings->SetNumber("IO.TimeoutMs", c.setting);
        CFakePhysicalLayer& layer = Make();
        // A passive layer makes no connection attempt at the start, so the case is not mixed up
        // with a failed connect and giving up.
        layer.SetPassive(true);
        EXPECT_EQ(layer.GetTimeout(), c.before);
        ASSERT_TRUE(layer.ThreadStart());
        EXPECT_EQ(layer.GetTimeout(), c.after);
        layer.ThreadEnd();
    }
}

// Ends a running connection after traffic in both directions and checks that the host hears of the
// disconnect once and that the closing lines carry the byte totals.
TEST_F(CPhysicalLayerTest, StopWhileConnectedDisconnectsOnceAndReportsTheTotals)
{
    CFakePhysicalLayer& layer = Make();
    layer.ScriptConnects({true});
    ASSERT_TRUE(layer.ThreadStart());
    CBuffer frame;
    ASSERT_EQ(frame.AppendBytes("\x01\x02\x03", 3), S_OK);
    ASSERT_EQ(layer.Transact(&frame, nullptr, nullptr), S_OK);
    layer.PushFrame(Octets({0x10, 0x20}));
    Turn(layer);
    // Drops the lines of the start and the traffic, so the timeline below holds only what
    // ThreadEnd() causes.
    ClearRecords();

    layer.ThreadEnd();

    EXPECT_EQ(Timeline(), (std::vector<std::string>{
                              "[17] Disconnecting physical layer...", "[15] Terminating physical layer...",
                              "TERMINATING...", "[16] Physical layer terminated! (3 bytes sent, 3 bytes received)",
                              "TERMINATED! (3 bytes sent, 3 bytes received)", "Request handler disabled"}));
    EXPECT_EQ(m_host->DisconnectedCount(), 1u);
    EXPECT_EQ(layer.DisconnectCalls(), 1u);
    const auto operations = layer.Operations();
    // Keeps size() - 2 below from wrapping around. The link has to be closed before the layer is
    // terminated, which the last two operations show.
    ASSERT_GE(operations.size(), 2u);
    EXPECT_EQ(operations[operations.size() - 2], "Disconnect");
    EXPECT_EQ(operations.back(), "Terminate");
    EXPECT_EQ(layer.GetState(), EPhysicalLayerState::Stopped);
    EXPECT_FALSE(layer.IsRunning());
}

TEST_F(CPhysicalLayerTest, AfterGivingUpTransactsFailAtOnceAndTheEndPostsOnlyTermination)
{
    CFakePhysicalLayer& layer = Make();
    ASSERT_TRUE(layer.ThreadStart());
    // ThreadStart() still returns true here. Initialization worked, but the first connect failed
    // with recovery off, so the layer gave up within the start.
    ASSERT_EQ(layer.GetState(), EPhysicalLayerState::Stopped);
    EXPECT_FALSE(layer.ThreadTurn());

    CBuffer frame;
    ASSERT_EQ(frame.AppendByte(0x55), S_OK);
    STransactCounters counters;
    EXPECT_EQ(layer.Transact(&frame, nullptr, &counters), E_FAIL);
    EXPECT_EQ(counters.SendFailures, 1u);
    EXPECT_TRUE(layer.SentFrames().empty());

    m_host->Clear();
    layer.ThreadEnd();
    // No code 17 and no call to OnDisconnected: giving up already posted the disconnecting event,
    // and there was never a connection to report as lost.
    EXPECT_EQ(m_host->EventCodes(), (std::vector<std::int32_t>{15, 16}));
    EXPECT_EQ(m_host->DisconnectedCount(), 0u);
}

// When Initialize fails the start returns false and nothing is undone afterwards: Initialize
// remains the only operation, and neither "Request handler enabled" nor a terminating line is
// logged.
TEST_F(CPhysicalLayerTest, FailedInitializationStopsWithoutTerminating)
{
    CFakePhysicalLayer& layer = Make();
    layer.SetInitializeResult(false);
    EXPECT_FALSE(layer.ThreadStart());

    EXPECT_EQ(Timeline(), (std::vector<std::string>{"[1] Initializing physical layer...", "INITIALIZING...",
                                                    "[2] Physical layer initialization failed!",
                                                    "INITIALIZATION FAILED!"}));
    EXPECT_EQ(layer.GetState(), EPhysicalLayerState::Stopped);
    EXPECT_FALSE(layer.IsRunning());
    EXPECT_EQ(layer.Operations(), (std::vector<std::string>{"Initialize"}));
    // Starts from a value that would be wrong, so the check below proves that GetStatus() really
    // wrote the state.
    EPhysicalLayerState state = EPhysicalLayerState::Connected;
    EXPECT_EQ(layer.GetStatus(&state), S_OK);
    EXPECT_EQ(state, EPhysicalLayerState::Stopped);
}

TEST_F(CPhysicalLayerTest, GetStatusIsPendingUntilTheFirstAttemptEnds)
{
    struct SCase {
        const char* name;
        std::uint32_t mode;
        bool passive;
        bool connects;
    };
    const SCase cases[] = {{"automatic, connects", 0, false, true},
                           {"automatic, fails", 0, false, false},
                           {"manual", 1, false, true},
                           {"passive", 0, true, true}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_settings->Clear();
        m_settings->SetNumber("IO.ConnectionMode", c.mode);
        // With recovery on, a failed first attempt leaves the layer waiting for a retry instead of
        // giving up.
        m_settings->SetBool("IO.RecoverEnable", 1);
        CFakePhysicalLayer& layer = Make();
        layer.SetPassive(c.passive);
        layer.SetConnectDefault(c.connects);
        std::vector<HRESULT> during;
        // The fake runs this hook inside Initialize and Connect, the moments when GetStatus() must
        // answer pending with the state Disconnected. It refers to locals of this pass, so
        // ThreadEnd() is called before they go out of scope.
        layer.SetAttemptHook([&] {
            EPhysicalLayerState state = EPhysicalLayerState::Stopped;
            during.push_back(layer.GetStatus(&state));
            EXPECT_EQ(state, EPhysicalLayerState::Disconnected);
        });

        EPhysicalLayerState state = EPhysicalLayerState::Connected;
        EXPECT_EQ(layer.GetStatus(&state), S_OK);
        EXPECT_EQ(state, EPhysicalLayerState::Stopped);
        ASSERT_TRUE(layer.ThreadStart());

        // Initialize always; Connect only in automatic mode without a passive kind.
        const std::size_t attempts = (c.mode == 0 && !c.passive) ? 2 : 1;
        // Automatic mode gives two pending answers, one from Initialize and one from Connect.
        // Manual and passive layers skip Connect and give one.
        EXPECT_EQ(during, std::vector<HRESULT>(attempts, kIOStatePending));
        EXPECT_EQ(layer.GetStatus(&state), S_OK);
        layer.ThreadEnd();
    }
}

TEST_F(CPhysicalLayerTest, InterfaceBasics)
{
    CFakePhysicalLayer& layer = Make();
    void* out = nullptr;
    EXPECT_EQ(layer.QueryInterface(IID_IIOInterface, &out), S_OK);
    EXPECT_EQ(out, static_cast<IIOInterface*>(&layer));
    // QueryInterface() adds a reference for the caller, as COM requires, so each successful query
    // is paired with a Release().
    static_cast<IIOInterface*>(out)->Release();
    EXPECT_EQ(layer.QueryInterface(IID_IUnknown, &out), S_OK);
    static_cast<IIOInterface*>(out)->Release();
    // An unsupported interface must also set the out pointer to null. It still holds the address
    // from the query before, so the next check would notice if it were left alone.
    EXPECT_EQ(layer.QueryInterface(IID_IIOHost, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(layer.QueryInterface(IID_IIOInterface, nullptr), E_POINTER);

    EXPECT_EQ(layer.GetStatus(nullptr), E_POINTER);
    EXPECT_EQ(layer.GetStatistics(nullptr), E_POINTER);
    EXPECT_EQ(layer.ForceDisconnect(true), E_NOTIMPL);

    HVALUE value = hvCreate();
    ASSERT_NE(value, HVALUE{});
    layer.ScriptConnects({true});
    ASSERT_TRUE(layer.ThreadStart());
    // Of the pairs tried here only (0, 2) can be read, and it gives 2 while connected. Another
    // second or first number fails, and so does writing the same pair.
    EXPECT_EQ(layer.GetProperty(0, 2, nullptr, value), S_OK);
    std::int32_t number = 0;
    EXPECT_TRUE(hvGetI32(value, &number));
    EXPECT_EQ(number, 2);
    EXPECT_EQ(layer.GetProperty(0, 1, nullptr, value), E_FAIL);
    EXPECT_EQ(layer.GetProperty(2, 2, nullptr, value), E_FAIL);
    EXPECT_EQ(layer.SetProperty(0, 2, nullptr, value), E_FAIL);
    hvRelease(value);
    layer.ThreadEnd();
}

// --- Transactions ---

TEST_F(CPhysicalLayerTest, TransactWhileNotConnectedSendsNothing)
{
    CFakePhysicalLayer& layer = Make();
    CBuffer frame;
    ASSERT_EQ(frame.AppendByte(0x01), S_OK);
    STransactCounters counters;
    // A leftover value that Transact() has to clear: counters describe one call and do not add up.
    // For the same reason SendFailures is 1 again, not 2, after the second call with the same
    // struct.
    counters.FramesSent = 7;
    EXPECT_EQ(layer.Transact(&frame, nullptr, &counters), E_FAIL);  // not running
    EXPECT_EQ(counters.SendFailures, 1u);
    EXPECT_EQ(counters.FramesSent, 0u);

    // Recovery keeps the second layer in Disconnected after its failed connect, so this covers a
    // running layer without a link, while the first call covers one that was not started.
    m_settings->SetBool("IO.RecoverEnable", 1);
    CFakePhysicalLayer& disconnected = Make();
    ASSERT_TRUE(disconnected.ThreadStart());
    ASSERT_EQ(disconnected.GetState(), EPhysicalLayerState::Disconnected);
    EXPECT_EQ(disconnected.Transact(&frame, nullptr, &counters), E_FAIL);
    EXPECT_EQ(counters.SendFailures, 1u);
    EXPECT_TRUE(disconnected.SentFrames().empty());
    disconnected.ThreadEnd();
}

// The test thread acts as the connection thread, so Transact() carries out the request before it
// returns and the results can be checked without another turn.
TEST_F(CPhysicalLayerTest, TransactOnTheConnectionThreadRunsAtOnce)
{
    enum class EReply { None, Framed, Timeout, Error };
    struct SCase {
        const char* name;
        bool withSend;
        bool withReply;
        bool sendWorks;
        EReply reply;
        HRESULT result;
        STransactCounters counters;  // FramesSent, SendFailures, ReplyTimeouts, ReplyErrors
        // Null means that ReadFrame must not be called at all, an empty string that it is called
        // with an empty request, as happens when there is only a reply to receive.
        const char* requestSeen;     // the request buffer ReadFrame got
    };
    const SCase cases[] = {
        {"send and reply", true, true, true, EReply::Framed, S_OK, {1, 0, 0, 0, 0}, "AA BB"},
        {"send only", true, false, true, EReply::None, S_OK, {1, 0, 0, 0, 0}, nullptr},
        {"receive only", false, true, true, EReply::Framed, S_OK, {0, 0, 0, 0, 0}, ""},
        {"send fails", true, true, false, EReply::Framed, E_FAIL, {0, 1, 0, 0, 0}, nullptr},
        {"reply times out", true, true, true, EReply::Timeout, E_FAIL, {1, 0, 1, 0, 0}, "AA BB"},
        {"reply fails", true, true, true, EReply::Error, E_FAIL, {1, 0, 0, 1, 0}, "AA BB"},
        {"nothing to do", false, false, true, EReply::None, E_FAIL, {0, 0, 0, 0, 0}, nullptr},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CFakePhysicalLayer& layer = Make();
        layer.ScriptConnects({true});
        layer.SetSendResult(c.sendWorks);
        ASSERT_TRUE(layer.ThreadStart());

        std::vector<std::string> requests;
        // Plays the host's frame reader. kIOErrTimeout must be counted in ReplyTimeouts and any
        // other failure in ReplyErrors; both make Transact() return E_FAIL although the frame was
        // sent.
        m_host->SetReadFrame([&](CBuffer& frame, CBuffer& request) -> HRESULT {
            requests.push_back(CRecordingIOHost::Hex(request));
            if (c.reply == EReply::Timeout) return kIOErrTimeout;
            if (c.reply == EReply::Error) return E_UNEXPECTED;
            return frame.AppendBytes("\x11\x22", 2);
        });
        CBuffer send;
        ASSERT_EQ(send.AppendBytes("\xAA\xBB", 2), S_OK);
        CBuffer reply;
        STransactCounters counters;
        // The host is shared by all cases, so its count is compared with the value before the
        // call.
        const std::uint32_t receivedBefore = m_host->ReceivedCount();
        EXPECT_EQ(layer.Transact(c.withSend ? &send : nullptr, c.withReply ? &reply : nullptr, &counters), c.result);

        EXPECT_EQ(counters.FramesSent, c.counters.FramesSent);
        EXPECT_EQ(counters.SendFailures, c.counters.SendFailures);
        EXPECT_EQ(counters.ReplyTimeouts, c.counters.ReplyTimeouts);
        EXPECT_EQ(counters.ReplyErrors, c.counters.ReplyErrors);
        EXPECT_EQ(counters.Reserved, 0u);
        if (c.requestSeen) {
            EXPECT_EQ(requests, std::vector<std::string>{c.requestSeen});
        } else {
            EXPECT_TRUE(requests.empty());
        }
        EXPECT_EQ(layer.SentFrames().size(), c.counters.FramesSent);
        // The reply buffer is filled only when the reader ran and returned a frame. In the "send
        // fails" case a reply is wanted, but the failed send ends the request before the reader is
        // called.
        const bool replyRead = c.withReply && c.requestSeen && c.reply == EReply::Framed;
        EXPECT_EQ(CRecordingIOHost::Hex(reply), replyRead ? "11 22" : "");
        EXPECT_EQ(m_host->ReceivedCount() - receivedBefore, c.result == S_OK && c.withReply ? 1u : 0u);
        EXPECT_FALSE(layer.IsRequestPending());
        // The reader refers to locals of this pass and has to be removed before they are
        // destroyed.
        m_host->SetReadFrame(nullptr);
        layer.ThreadEnd();
    }
}

// --- Statistics ---

TEST_F(CPhysicalLayerTest, PartialAndTotalCounters)
{
    m_settings->SetBool("IO.RecoverEnable", 1);
    m_settings->SetNumber("IO.RecoverPeriodSec", 1);
    CFakePhysicalLayer& layer = Make();
    layer.ScriptConnects({true, true});
    // Time before the start counts as disconnected, but only in the totals: the partial block has
    // restarted with the connection and shows 0 for it.
    m_clock.AdvanceMs(500);  // before the first connection: counted as disconnected
    ASSERT_TRUE(layer.ThreadStart());

    CBuffer frame;
    ASSERT_EQ(frame.AppendBytes("\x01\x02\x03", 3), S_OK);
    ASSERT_EQ(layer.Transact(&frame, nullptr, nullptr), S_OK);
    layer.PushFrame(Octets({0x0A, 0x0B, 0x0C}));
    Turn(layer);
    m_clock.AdvanceMs(2000);

    SPhysicalLayerStatistics statistics;
    ASSERT_EQ(layer.GetStatistics(&statistics), S_OK);
    EXPECT_EQ(statistics.Total.BytesSent, 3u);
    // Three octets were pushed but four are counted, because the fake's frames begin with a length
    // octet that is read as well.
    EXPECT_EQ(statistics.Total.BytesRecv, 4u);
    EXPECT_EQ(statistics.Total.TimeConnectedMs, 2000u);
    EXPECT_EQ(statistics.Total.TimeDisconnectedMs, 500u);
    EXPECT_EQ(statistics.Total.ConnectionCount, 1u);
    EXPECT_EQ(statistics.Partial.BytesSent, 3u);
    EXPECT_EQ(statistics.Partial.BytesRecv, 4u);
    EXPECT_EQ(statistics.Partial.TimeConnectedMs, 2000u);
    EXPECT_EQ(statistics.Partial.TimeDisconnectedMs, 0u);
    EXPECT_EQ(statistics.Partial.ConnectionCount, 0u);

    // A loss after the recover period: reconnected at once.
    layer.DropLink();
    // The link is already down, but the layer sees this only in the next turn. These 100 ms
    // therefore count as connected, which makes 2,100 with the 2,000 before. They also lie beyond
    // the 1 s recover period, so that turn reconnects at once.
    m_clock.AdvanceMs(100);
    Turn(layer);
    ASSERT_EQ(layer.GetState(), EPhysicalLayerState::Connected) << "reconnected after the period";
    ASSERT_EQ(layer.GetStatistics(&statistics), S_OK);
    EXPECT_EQ(statistics.Total.ConnectionCount, 2u);

    // A loss inside the period: the partial block restarts, the totals keep counting.
    layer.DropLink();
    // Only 300 ms since the reconnect, less than the 1 s period, so the layer stays disconnected.
    // Until the turn the time still counts as connected: 2,100 + 300 = 2,400.
    m_clock.AdvanceMs(300);
    Turn(layer);
    ASSERT_EQ(layer.GetState(), EPhysicalLayerState::Disconnected);
    // Not followed by a turn, so the retry that would now be due does not run. The 700 ms show up
    // as disconnected time in the statistics at once: 500 + 700 = 1,200 in total and 700 in the
    // partial block.
    m_clock.AdvanceMs(700);
    ASSERT_EQ(layer.GetStatistics(&statistics), S_OK);
    EXPECT_EQ(statistics.Partial.BytesSent, 0u);
    EXPECT_EQ(statistics.Partial.BytesRecv, 0u);
    EXPECT_EQ(statistics.Partial.TimeConnectedMs, 0u);
    EXPECT_EQ(statistics.Partial.TimeDisconnectedMs, 700u);
    EXPECT_EQ(statistics.Total.BytesSent, 3u);
    EXPECT_EQ(statistics.Total.BytesRecv, 4u);
    EXPECT_EQ(statistics.Total.TimeConnectedMs, 2100u + 300u);
    EXPECT_EQ(statistics.Total.TimeDisconnectedMs, 500u + 700u);
    EXPECT_EQ(statistics.Total.ConnectionCount, 2u);

    // Octets are counted in every state.
    layer.PushInput(Octets({0x01}));
    std::uint8_t octet = 0;
    // Reads directly from the layer while it is disconnected. The octet still counts, giving 4 + 1
    // = 5 in total and 1 in the partial block that restarted at the loss.
    EXPECT_EQ(layer.ReadByte(&octet), S_OK);
    ASSERT_EQ(layer.GetStatistics(&statistics), S_OK);
    EXPECT_EQ(statistics.Total.BytesRecv, 5u);
    EXPECT_EQ(statistics.Partial.BytesRecv, 1u);
    layer.ThreadEnd();
}

// --- Waits of a turn: reading without spinning ---

TEST_F(CPhysicalLayerTest, TurnWaitsNeverSpinOnUnreadInput)
{
    enum class EInput { None, Frame, Unreadable, Garbage };
    struct SCase {
        const char* name;
        bool connected;
        HRESULT canReceive;
        EInput input;
        // Expected wait in milliseconds: 0 after octets were taken, so that the next turn reads on
        // at once, 40 when connected with nothing taken, and 1000 when disconnected or when the
        // host does not want to receive.
        std::uint32_t wait;
        bool withHandle;
    };
    const SCase cases[] = {
        {"nothing to read", true, S_OK, EInput::None, 40, true},
        {"a frame was read", true, S_OK, EInput::Frame, 0, true},
        {"the host reads nothing now", true, E_FAIL, EInput::Frame, 1000, false},
        {"the reader takes no octet", true, S_OK, EInput::Unreadable, 40, false},
        {"the reader takes octets but finds no frame", true, S_OK, EInput::Garbage, 0, true},
        {"disconnected", false, S_OK, EInput::None, 1000, true},
    };
    platform::CEvent handle(platform::CEvent::EReset::Manual, true);
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_settings->Clear();
        // Manual mode leaves the link to OfferPeer(), so each case chooses for itself whether it
        // is connected, and the disconnected one makes no attempt.
        m_settings->SetNumber("IO.ConnectionMode", 1);
        CFakePhysicalLayer& layer = Make();
        layer.SetWaitHandle(&handle);
        ASSERT_TRUE(layer.ThreadStart());
        if (c.connected) {
            layer.OfferPeer();
            Turn(layer);
            ASSERT_EQ(layer.GetState(), EPhysicalLayerState::Connected);
        }
        m_host->SetCanReceive(c.canReceive);
        if (c.input == EInput::Frame) layer.PushFrame(Octets({0x01, 0x02}));
        if (c.input == EInput::Unreadable) {
            // The layer keeps reporting data while the reader fails without taking an octet.
            // Seeing no progress, the turn has to fall back to 40 ms without the handle.
            layer.SetAlwaysHasData(true);
            m_host->SetReadFrame([](CBuffer&, CBuffer&) { return E_FAIL; });
        }
        if (c.input == EInput::Garbage) {
            layer.PushInput(Octets({0x05, 0x01}));  // announces 5 octets, one comes
        }
        // Frames from earlier cases are still in the shared host, so only the increase is checked.
        // It is 1 when a frame is there and the host accepts it, otherwise 0.
        const std::uint32_t processed = static_cast<std::uint32_t>(m_host->ProcessedFrames().size());
        Turn(layer);
        EXPECT_EQ(layer.GetLastTurnWait(), c.wait);
        EXPECT_EQ(layer.LastTurnWaitedOnHandle(), c.withHandle);
        EXPECT_EQ(m_host->ProcessedFrames().size() - processed, c.input == EInput::Frame && c.canReceive == S_OK ? 1u : 0u);
        m_host->SetReadFrame(nullptr);
        m_host->SetCanReceive(S_OK);
        layer.ThreadEnd();
    }
}

TEST_F(CPhysicalLayerTest, ReceiveBurstEndsAfterOneSecond)
{
    CFakePhysicalLayer& layer = Make();
    layer.ScriptConnects({true});
    layer.SetAlwaysHasData(true);
    ASSERT_TRUE(layer.ThreadStart());
    // Each frame costs 100 ms on the manual clock, so after ten frames 1,000 ms have passed and
    // the burst ends. The layer reports data without end here, so without that limit the turn
    // would not return.
    m_host->SetReadFrame([this](CBuffer& frame, CBuffer&) {
        m_clock.AdvanceMs(100);
        return frame.AppendByte(0x42);
    });
    Turn(layer);
    EXPECT_EQ(m_host->ProcessedFrames().size(), 10u);
    // The burst stopped because of its time limit and not for lack of input, so the next turn must
    // follow without a wait.
    EXPECT_EQ(layer.GetLastTurnWait(), 0u);
    m_host->SetReadFrame(nullptr);
    layer.SetAlwaysHasData(false);
    layer.ThreadEnd();
}

TEST_F(CPhysicalLayerTest, UnsolicitedFramesReachTheHostInOrder)
{
    CFakePhysicalLayer& layer = Make();
    layer.ScriptConnects({true});
    ASSERT_TRUE(layer.ThreadStart());
    layer.PushFrame(Octets({0x01}));
    layer.PushFrame(Octets({0x02, 0x03}));
    // An empty frame is still a frame: it reaches the host as an empty entry and counts as
    // received. One turn delivers all three in the order they were pushed.
    layer.PushFrame(Octets({}));
    Turn(layer);
    EXPECT_EQ(m_host->ProcessedFrames(), (std::vector<std::string>{"01", "02 03", ""}));
    EXPECT_EQ(m_host->ReceivedCount(), 3u);
    layer.ThreadEnd();
}

} // namespace
