// The driver as the controlling station of a 101 line (roles 101 and 1003) against the independent
// peer: two stations on one pseudo-terminal, a station that falls silent and comes back by the
// reactivation timer, 101 over TCP as a serial device server carries it, listen mode, the
// balanced role, and each misbehaviour of the peer with its log line, retry and recovery.

#include "tests/iec/Slave101PeerFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using namespace std::chrono_literals;

// A macro and not a function, because FAIL() and GTEST_SKIP() return from the function they stand
// in: inside a helper they would leave the helper and the test would run on without its peer.
// MissingPython sets mustFail to tell whether a missing requirement is a failure or a skip. The
// do/while(false) makes the whole a single statement that takes a semicolon.
#define REQUIRE_PYTHON()                                                                                               \
    do {                                                                                                               \
        bool mustFail = false;                                                                                         \
        const std::string missing = CSlave101PeerFixture::MissingPython(mustFail);                                     \
        if (!missing.empty()) {                                                                                        \
            if (mustFail) FAIL() << missing;                                                                           \
            GTEST_SKIP() << missing;                                                                                   \
        }                                                                                                              \
    } while (false)

bool IsError(HVALUE value)
{
    // The handle is tested first, so hvGetType is not asked about a null one. A missing value and
    // a value of the null type both count as the error value.
    return !value || hvGetType(value) == MORVEL_TYPE_NULL;
}

std::size_t Count(const std::string& text, const std::string& what)
{
    std::size_t count = 0;
    // The search goes on behind each match, so matches do not overlap: "aa" is found twice in
    // "aaaa". The text searched for must not be empty, since the position would then not advance
    // and the loop would not end.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
    return count;
}

// tshark decodes every frame of the run, none malformed.
void ExpectWellFormedOnTheWire(const CSlave101PeerFixture& f)
{
    std::string why;
    bool mustFail = false;
    const std::string decoded = f.DecodePcap(why, mustFail);
    // A reason in why means that nothing was decoded. It counts as a failure where mustFail says
    // so; otherwise the check is left out and the test keeps its other results.
    if (!why.empty()) {
        if (mustFail) ADD_FAILURE() << why;
        return;
    }
    // This check gives the next one its meaning: an empty decoding would not contain "Malformed"
    // either. The messages are cut to 2000 characters because the decoding covers the whole run.
    EXPECT_NE(decoded.find("IEC 60870-5-101"), std::string::npos) << decoded.substr(0, 2000);
    EXPECT_EQ(decoded.find("Malformed"), std::string::npos) << decoded.substr(0, 2000);
}

TEST(CSlave101IntegrationTest, TwoStationsAndASilentOneThatComesBackByTheTimer)
{
    REQUIRE_PYTHON();
    CSlave101PeerFixture f;
    ASSERT_TRUE(f.StartPeer({"--addresses", "1,2"})) << f.Problem();
    ASSERT_TRUE(f.StartDriver(101, {1, 2}, {"IEC.SlaveReactivate = 2"})) << f.Problem();
    // The case of the word carries the state in this log line: *ACTIVE for an active station,
    // *active for one that is not. Both stations must be up before the test goes on, or a later
    // loss could not be told from a slow start.
    ASSERT_TRUE(f.WaitForLog("Station 1: [alwaysactive,*ACTIVE,")) << f.Log();
    ASSERT_TRUE(f.WaitForLog("Station 2: [alwaysactive,*ACTIVE,")) << f.Log();
    // The second argument is the number under which WaitForCallback later finds the values of this
    // point, so each station gets its own.
    ASSERT_EQ(f.Session().Advise(f.Tag("1:SP:100"), 1), S_OK);
    ASSERT_EQ(f.Session().Advise(f.Tag("2:SP:100"), 2), S_OK);

    f.Peer(R"({"cmd": "sp", "address": 1, "ioa": 100, "value": 1})");
    f.Peer(R"({"cmd": "sp", "address": 2, "ioa": 100, "value": 1})");
    EXPECT_TRUE(f.WaitForCallback(1, [](HVALUE v) { return CSlave101PeerFixture::IsState(v, 1); })) << f.Log();
    EXPECT_TRUE(f.WaitForCallback(2, [](HVALUE v) { return CSlave101PeerFixture::IsState(v, 1); })) << f.Log();
    // (The statistics legs, 992 and 998, belong with the statistics primitive.)

    // Station 2 falls silent: after its link retries it is deactivated, its points get the error
    // value, and station 1 goes on.
    const std::size_t mark = f.LogMark();
    // The log mark was taken before this command. Taken after it, the mark could lie behind the
    // line that is waited for.
    f.Peer(R"({"cmd": "set", "address": 2, "silent": true})");
    ASSERT_TRUE(f.WaitForLog("Station 2: [alwaysactive,*active,", mark)) << f.LogSince(mark);
    // The retry comes before the deactivation that was just waited for, so its line must already
    // be in the log and needs no wait of its own.
    EXPECT_NE(f.LogSince(mark).find("Executing link retry 1/1"), std::string::npos);
    EXPECT_TRUE(f.WaitForCallback(2, IsError)) << "the error value";
    // Station 1 last reported 1. The 0 cannot be confused with that older callback, so it shows
    // that the line is still served while station 2 is out.
    f.Peer(R"({"cmd": "sp", "address": 1, "ioa": 100, "value": 0})");
    EXPECT_TRUE(f.WaitForCallback(1, [](HVALUE v) { return CSlave101PeerFixture::IsState(v, 0); })) << f.Log();

    // It answers again: active within the reactivation time (2 s) plus a margin, with no channel
    // event.
    const std::size_t back = f.LogMark();
    f.Peer(R"({"cmd": "set", "address": 2, "silent": false})");
    const auto start = std::chrono::steady_clock::now();
    // The wait of 8000 ms is longer than the 5000 ms allowed below, so a station that comes back
    // somewhat late fails on the time limit and not on a missing log line.
    ASSERT_TRUE(f.WaitForLog("Station 2: [alwaysactive,*ACTIVE,", back, 8000)) << f.LogSince(back);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2000ms + 3000ms);
    f.Peer(R"({"cmd": "sp", "address": 2, "ioa": 100, "value": 0})");
    EXPECT_TRUE(f.WaitForCallback(2, [](HVALUE v) { return CSlave101PeerFixture::IsState(v, 0); })) << f.Log();
    const std::string log = f.Log();
    EXPECT_EQ(log.find("RUNTHREAD: Disconnected"), std::string::npos);
    // One connection in the whole log is the one made at the start. A second would mean that a
    // channel event brought the station back, and not the timer.
    EXPECT_EQ(Count(log, "TALVIK\tCONNECTED!"), 1u) << "no channel event";

    // The peer never saw a wrong frame, and never a repetition where none was due.
    for (const std::string& line : f.PeerLinesSince(0)) {
        EXPECT_EQ(line.find("\"ok\": false"), std::string::npos) << line;
        EXPECT_EQ(line.find("fcb error"), std::string::npos) << line;
    }
    ExpectWellFormedOnTheWire(f);
}

TEST(CSlave101IntegrationTest, ThePelorinHostProgramReadsAndAdvisesTheEventsOfTwoStations)
{
    REQUIRE_PYTHON();
    CSlave101PeerFixture f;
    ASSERT_TRUE(f.StartPeer({"--addresses", "1,2"})) << f.Problem();
    // Reads, without callbacks.
    f.SetCallbacks(false);
    // The settings are written after the callback mode is chosen, here and again in the second
    // half, where the mode changes.
    std::string settings = f.WriteSettings(101, {1, 2}, {"IEC.SlaveReactivate = 2"});
    // RunHostProgram returns when its script has ended, so no command can be given to the peer in
    // between. The events are ordered beforehand with a delay of 1.0 s, which lets them fall into
    // the script's sleep of 2000 ms, after the start and before the reads.
    f.Peer(R"({"cmd": "sp", "address": 1, "ioa": 100, "value": 1, "delay": 1.0})");
    f.Peer(R"({"cmd": "me", "address": 1, "ioa": 200, "value": 1.5, "delay": 1.0})");
    std::string output;
    int code = f.RunHostProgram(settings, "start\nsleep 2000\nread 1.4.1.100\nread 1.1.13.200[4]\nstop\n", output);
    EXPECT_EQ(code, 0) << output;
    EXPECT_NE(output.find("1.4.1.100 = "), std::string::npos) << output;
    EXPECT_NE(output.find("list(1) {"), std::string::npos) << "the event as a list\n" << output;
    EXPECT_NE(output.find("array(4;HVAL) {1.5,"), std::string::npos) << output;

    // Callbacks.
    f.SetCallbacks(true);
    settings = f.WriteSettings(101, {1, 2}, {"IEC.SlaveReactivate = 2"});
    // The delay of 1.5 s leaves the script time to start and advise the point, and it still ends
    // well within the 5000 of the callbacks step.
    f.Peer(R"({"cmd": "sp", "address": 1, "ioa": 100, "value": 0, "delay": 1.5})");
    code = f.RunHostProgram(settings, "start\nadvise '1:SP:100' 1\ncallbacks 5000 1\nstop\n", output);
    EXPECT_EQ(code, 0) << output;
    EXPECT_NE(output.find("Callback[1] = (216; "), std::string::npos) << output;
    const std::string log = f.Log();
    // This is the frame with control 0x7B: PRM 0x40, FCB 0x20, FCV 0x10 and function 11, the
    // request for class 2 data.
    EXPECT_NE(log.find("FRAMES\t  >> FIX:  [1:PRM,REQUEST_CLASS2,FCB,FCV]"), std::string::npos) << "frames logged";
    EXPECT_NE(log.find("Station 2: [alwaysactive,*ACTIVE,"), std::string::npos);
}

TEST(CSlave101IntegrationTest, OverTcpAsASerialDeviceServerCarriesIt)
{
    REQUIRE_PYTHON();
    CSlave101PeerFixture f;
    ASSERT_TRUE(f.StartPeer({"--listen", "0", "--addresses", "1"})) << f.Problem();
    // Role, station and checks are those of a pseudo-terminal run. The difference lies in the
    // peer's --listen argument, so the test shows that the link layer does not depend on the
    // carrier.
    ASSERT_TRUE(f.StartDriver(101, {1})) << f.Problem();
    ASSERT_TRUE(f.WaitForLog("Station 1: [alwaysactive,*ACTIVE,")) << f.Log();
    ASSERT_EQ(f.Session().Advise(f.Tag("1:SP:100"), 1), S_OK);
    f.Peer(R"({"cmd": "sp", "address": 1, "ioa": 100, "value": 1})");
    EXPECT_TRUE(f.WaitForCallback(1, [](HVALUE v) { return CSlave101PeerFixture::IsState(v, 1); })) << f.Log();
}

TEST(CSlave101IntegrationTest, ListenModeDeliversOverheardRepliesAndSendsNothing)
{
    REQUIRE_PYTHON();
    CSlave101PeerFixture f;
    ASSERT_TRUE(f.StartPeer({"--addresses", "1"})) << f.Problem();
    ASSERT_TRUE(f.StartDriver(101, {1}, {"IEC.ListenMode = 1"})) << f.Problem();
    // The wait is for the channel and not for an active station: a driver that sends nothing
    // cannot run the exchange that activates one.
    ASSERT_TRUE(f.WaitForLog("RUNTHREAD: Connected")) << f.Log();
    ASSERT_EQ(f.Session().Advise(f.Tag("1:SP:100"), 1), S_OK);
    f.Peer(R"({"cmd": "sp", "address": 1, "ioa": 100, "value": 1})");
    // The event waits in the peer's station until something fetches it. As the driver may not ask,
    // the peer itself plays the reply to a class 1 request that another controlling station would
    // have made.
    f.Peer(R"({"cmd": "overheard", "address": 1, "function": "REQ_CLASS1"})");
    EXPECT_TRUE(f.WaitForCallback(1, [](HVALUE v) { return CSlave101PeerFixture::IsState(v, 1); })) << f.Log();
    ASSERT_TRUE(f.Sync());
    std::this_thread::sleep_for(300ms); // a frame of the driver would have come by now
    for (const std::string& line : f.PeerLinesSince(0)) {
        // The direction is the peer's: "rx" is what the peer received, hence what the driver sent.
        // The whole run is searched, start-up included.
        EXPECT_EQ(line.find("\"dir\": \"rx\""), std::string::npos) << "the driver sent " << line;
    }
}

TEST(CSlave101IntegrationTest, BalancedPartnerResetsOurLinkAndSendsEvents)
{
    REQUIRE_PYTHON();
    CSlave101PeerFixture f;
    ASSERT_TRUE(f.StartPeer({"--mode", "balanced", "--addresses", "1", "--timeout", "0.5"})) << f.Problem();
    ASSERT_TRUE(f.StartDriver(1003, {1})) << f.Problem();
    ASSERT_TRUE(f.WaitForLog("Station 1: [alwaysactive,*ACTIVE,")) << f.Log();
    // Two separate states: ACTIVE says that we have activated the partner, LINKACTIVE that the
    // partner has reset our link. Events can be expected once both hold.
    ASSERT_TRUE(f.WaitForLog("*LINKACTIVE")) << f.Log();
    ASSERT_EQ(f.Session().Advise(f.Tag("1:SP:100"), 1), S_OK);

    std::size_t peerMark = f.PeerMark();
    f.Peer(R"({"cmd": "sp", "ioa": 100, "value": 1})");
    EXPECT_TRUE(f.WaitForCallback(1, [](HVALUE v) { return CSlave101PeerFixture::IsState(v, 1); })) << f.Log();
    // One ACK to the one SEND/CONFIRM.
    ASSERT_TRUE(f.WaitForPeer([](const std::string& l) { return l.find("\"function\": \"ACK\"") != std::string::npos; },
                              peerMark));
    ASSERT_TRUE(f.Sync());
    std::size_t acks = 0;
    for (const std::string& line : f.PeerLinesSince(peerMark)) {
        // The direction has to be tested too, because the peer can send acknowledgements of its
        // own. Just the received ones are the driver's.
        if (line.find("\"dir\": \"rx\"") != std::string::npos && line.find("\"function\": \"ACK\"") != std::string::npos)
            ++acks;
        // The peer waits 0.5 s for a confirmation, so a time-out here would mean that the driver's
        // ACK came late or was lost.
        EXPECT_EQ(line.find("\"event\": \"timeout\""), std::string::npos) << line;
    }
    EXPECT_EQ(acks, 1u);

    // The same frame again (same FCB): the same ACK, and the event is not taken twice.
    const std::size_t logMark = f.LogMark();
    peerMark = f.PeerMark();
    f.Peer(R"({"cmd": "repeat"})");
    ASSERT_TRUE(f.WaitForLog("resending last packet", logMark)) << f.LogSince(logMark);
    EXPECT_TRUE(f.WaitForPeer(
        [](const std::string& l) {
            return l.find("\"dir\": \"rx\"") != std::string::npos && l.find("\"function\": \"ACK\"") != std::string::npos;
        },
        peerMark));
    // The log is read after the repeated ACK has arrived, when the driver has finished with the
    // repeated frame.
    EXPECT_EQ(f.LogSince(logMark).find("App_WriteToCache SP:100"), std::string::npos) << "processed once";

    // A link test is acknowledged.
    peerMark = f.PeerMark();
    f.Peer(R"({"cmd": "test"})");
    EXPECT_TRUE(f.WaitForPeer(
        [](const std::string& l) {
            return l.find("\"dir\": \"rx\"") != std::string::npos && l.find("\"function\": \"ACK\"") != std::string::npos;
        },
        peerMark));

    // A command: select, then execute, each answered by the partner's own SEND/CONFIRM frames
    // (ACTCON, ACTTERM) while our SEND/CONFIRM runs or right after it.
    for (const std::uint16_t n2 : {std::uint16_t{10}, std::uint16_t{11}}) {
        SCOPED_TRACE(n2);
        const ReleaseHeldHVALUE on(hvCreate());
        hvSetI32(on.Get(), 1);
        const std::size_t before = f.PeerMark();
        // The numbers are station 1, the step (10 selects, 11 executes), type 45 for a single
        // command and object address 100. The value is made anew in each pass and released at its
        // end.
        const SIOResult written = f.Session().Write(CTagAddress::Numbers(1, static_cast<std::int16_t>(n2), 45, 100),
                                                    on.Get());
        EXPECT_TRUE(written.Succeeded()) << f.Log();
        // The mark taken before the write keeps the passes apart: the event of the select cannot
        // pass for that of the execute.
        EXPECT_TRUE(f.WaitForPeer(
            [](const std::string& l) { return l.find("\"event\": \"command\"") != std::string::npos; }, before));
    }
    for (const std::string& line : f.PeerLinesSince(0)) EXPECT_EQ(line.find("\"ok\": false"), std::string::npos) << line;
}

TEST(CSlave101IntegrationTest, EachMisbehaviourIsLoggedRetriedAndRecovered)
{
    REQUIRE_PYTHON();
    struct SRow {
        const char* what;
        const char* command;
        const char* line; // the driver's log line for it
    };
    // One driver and one peer go through all rows, so each row starts from the state the row
    // before has left, and a failed recovery shows at once. A "next" command spoils a single
    // exchange, while "set" holds until it is changed. The garbage row sends 00 FF 33, hence the
    // count of 3 octets in its log line.
    const SRow rows[] = {
        {"garbage", R"({"cmd": "next", "address": 1, "do": "garbage", "hex": "00 FF 33"})",
         "Octets dropped, 3 octet(s) start no frame"},
        {"wrong checksum", R"({"cmd": "next", "address": 1, "do": "bad_checksum"})", "Frame dropped, invalid frame"},
        {"another address", R"({"cmd": "next", "address": 1, "do": "other_address"})",
         "Frame dropped, reply from link address"},
        {"a flood of wrong frames", R"({"cmd": "next", "address": 1, "do": "flood", "frames": 5})",
         "Frame dropped, reply from link address"},
        {"silence", R"({"cmd": "next", "address": 1, "do": "silence"})", "Executing link retry 1/1"},
        {"the answer lost", R"({"cmd": "next", "address": 1, "do": "drop"})", "Executing link retry 1/1"},
        {"NACK", R"({"cmd": "set", "address": 1, "nack": true})", "RESPOND_NACK"},
        {"late", R"({"cmd": "next", "address": 1, "do": "late", "seconds": 0.8})", "Executing link retry 1/1"},
    };
    REQUIRE_PYTHON();
    CSlave101PeerFixture f;
    ASSERT_TRUE(f.StartPeer({"--addresses", "1"})) << f.Problem();
    // With a reactivation time of 1 s, a row that costs the station its active state delays the
    // recovery event but does not end the test.
    ASSERT_TRUE(f.StartDriver(101, {1}, {"IEC.SlaveReactivate = 1"})) << f.Problem();
    ASSERT_TRUE(f.WaitForLog("Station 1: [alwaysactive,*ACTIVE,")) << f.Log();
    ASSERT_EQ(f.Session().Advise(f.Tag("1:SP:100"), 1), S_OK);
    std::int32_t state = 0;
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.what);
        const std::size_t mark = f.LogMark();
        f.Peer(row.command);
        ASSERT_TRUE(f.Sync());
        EXPECT_TRUE(f.WaitForLog(row.line, mark)) << f.LogSince(mark);
        // The refusal was set and not limited to the next exchange. Left on, it would also meet
        // the requests that should fetch the recovery event.
        if (std::string(row.what) == "NACK") f.Peer(R"({"cmd": "set", "address": 1, "nack": false})");
        // Recovery: the next event of the station reaches the host.
        state = 1 - state;
        // The value alternates from row to row, 1, 0, 1 and so on, so a callback left over from
        // the row before cannot be taken for the recovery of this one.
        f.Peer(R"({"cmd": "sp", "address": 1, "ioa": 100, "value": )" + std::to_string(state) + "}");
        const std::int32_t expected = state;
        EXPECT_TRUE(f.WaitForCallback(1, [expected](HVALUE v) { return CSlave101PeerFixture::IsState(v, expected); }))
            << f.LogSince(mark);
    }
    ExpectWellFormedOnTheWire(f);
}

TEST(CSlave101IntegrationTest, AStationThatAlwaysSetsAcdLeavesTheLineToTheOthers)
{
    REQUIRE_PYTHON();
    CSlave101PeerFixture f;
    ASSERT_TRUE(f.StartPeer({"--addresses", "1,2"})) << f.Problem();
    ASSERT_TRUE(f.StartDriver(101, {1, 2})) << f.Problem();
    ASSERT_TRUE(f.WaitForLog("Station 1: [alwaysactive,*ACTIVE,")) << f.Log();
    ASSERT_TRUE(f.WaitForLog("Station 2: [alwaysactive,*ACTIVE,")) << f.Log();
    ASSERT_EQ(f.Session().Advise(f.Tag("2:SP:100"), 2), S_OK);
    // Each reply of station 1 now announces class 1 data. A driver that went on fetching as long
    // as the bit is set would not reach station 2, whose event is the proof that it does.
    f.Peer(R"({"cmd": "set", "address": 1, "acd_always": true})");
    ASSERT_TRUE(f.Sync());
    f.Peer(R"({"cmd": "sp", "address": 2, "ioa": 100, "value": 1})");
    EXPECT_TRUE(f.WaitForCallback(2, [](HVALUE v) { return CSlave101PeerFixture::IsState(v, 1); })) << f.Log();

    // A command to the station that always sets ACD gets the line and completes.
    const ReleaseHeldHVALUE on(hvCreate());
    hvSetI32(on.Get(), 1);
    const auto start = std::chrono::steady_clock::now();
    // A direct execute (11) without a select. It has to win the line from a poll that finds work
    // for this very station at each reply, hence the limit of 5 s on the whole write.
    const SIOResult written = f.Session().Write(CTagAddress::Numbers(1, 11, 45, 100), on.Get());
    EXPECT_TRUE(written.Succeeded()) << f.Log();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

} // namespace
