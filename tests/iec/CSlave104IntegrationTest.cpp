// The driver as a 104 controlling station (role 104, CSlave104), loaded as the host loads it,
// against the 104 test peer as the controlled station on loopback: data transfer, and one run per
// misbehaviour of the peer, each with its log line, no crash and the link working after it.
#include "tests/iec/Peer104Run.h"

#include <gtest/gtest.h>

#include "host/CTagAddress.h"
#include "morvel/morvel.h"

#include <string>

namespace {

const std::vector<std::string> kPeerArgs = {"--role", "slave", "--listen", "0", "--t1", "3", "--t2", "0.3", "--t3", "10"};

TEST(CSlave104IntegrationTest, DataTransferStartsAtConnectAndTheIdleLinkIsTested)
{
    bool mustFail = false;
    const std::string missing = CPeerProcess::MissingTool("tshark", mustFail);
    CPeer104Run run;
    std::vector<std::string> args = kPeerArgs;
    const std::string pcap = run.Peer().Folder() + "/run.pcap";
    args.insert(args.end(), {"--pcap", pcap, "--pcap-port", "2404"});
    ASSERT_TRUE(run.StartPeer(args)) << run.Peer().Problem();
    ASSERT_TRUE(run.StartDriver(104, "IEC.IEC104.T3 = 1\n"));
    ASSERT_TRUE(run.WaitPeer("\"started\""));
    EXPECT_TRUE(run.WaitLog("LinkLayer104: interface connected, counters reset"));
    // Idle for T3: TESTFR act, which the peer confirms; the link stays.
    EXPECT_TRUE(run.WaitPeer("TESTFR_ACT"));
    EXPECT_TRUE(run.WaitLog("<< TESTDT CON"));
    // Events, and the driver's acknowledgement of them.
    run.Command(R"({"cmd": "me", "ioa": 200, "value": 1.5, "count": 10})");
    EXPECT_TRUE(run.WaitPeer("\"S\""));
    EXPECT_EQ(run.PeerLinesWith("\"disconnected\""), 0u);
    ASSERT_TRUE(run.StopPeer());
    // tshark judges every frame of the run.
    if (!missing.empty()) {
        if (mustFail) FAIL() << missing;
        GTEST_SKIP() << missing;
    }
    std::string typeIds;
    EXPECT_EQ(CPeer104Run::Judge(pcap, typeIds), "");
    EXPECT_NE(typeIds.find("13"), std::string::npos) << typeIds;
}

struct SMisbehaviour {
    const char* name;
    std::vector<const char*> commands;  // to the peer, once data transfer runs
    const char* logLine;                // the driver's line for it
    bool reconnects;                    // the driver's link goes down and comes back
    const char* extra = "";             // more driver settings
    const char* after = nullptr;        // to the peer once the line is logged (the peer behaves again)
    bool command = false;               // the host executes a single command after the peer's commands
};

// Events of a single point read by the host until count came (each read takes the queued ones).
std::uint32_t ReadEvents(CPeer104Run& run, std::uint32_t count)
{
    CTagAddress tag;
    std::string error;
    CTagAddress::Parse("{1}'SP:100'", tag, error);
    std::uint32_t got = 0;
    CPeer104Run::WaitFor([&] {
        SIOResult result = run.Session().Read(tag);
        if (result.Succeeded() && hvGetType(result.value.Get()) == MORVEL_TYPE_LIST) got += hvGetListCount(result.value.Get());
        return got >= count;
    });
    return got;
}

void PrintTo(const SMisbehaviour& c, std::ostream* out) { *out << c.name; }

class CSlave104MisbehaviourTest : public testing::TestWithParam<SMisbehaviour> {};

TEST_P(CSlave104MisbehaviourTest, ThePeerMisbehavesAndTheLinkRecovers)
{
    const SMisbehaviour& c = GetParam();
    CPeer104Run run;
    ASSERT_TRUE(run.StartPeer(kPeerArgs)) << run.Peer().Problem();
    ASSERT_TRUE(run.StartDriver(104, c.extra));
    ASSERT_TRUE(run.WaitPeer("\"started\""));
    run.Mark();
    for (const char* command : c.commands) run.Command(command);
    if (c.command) {
        EXPECT_TRUE(run.WaitPeer("\"pong\"")) << run.PeerText();  // the peer took its commands
        CTagAddress tag;
        std::string error;
        ASSERT_TRUE(CTagAddress::Parse("{1}'SC:5.Execute'", tag, error)) << error;
        ReleaseHeldHVALUE on(hvCreate());
        hvSetI32(on.Get(), 1);
        run.Session().Write(tag, on.Get());  // answered, but its I-frame is never acknowledged
    }
    EXPECT_TRUE(run.WaitLog(c.logLine)) << run.Log();
    if (c.after) run.Command(c.after);
    if (c.reconnects) {
        EXPECT_TRUE(run.WaitLog("LinkLayer104: interface disconnected, counters reset")) << run.Log();
        EXPECT_TRUE(run.WaitPeer("\"started\"")) << run.PeerText() << run.Log();
        EXPECT_TRUE(run.WaitLog("LinkLayer104: interface connected, counters reset", 2)) << run.Log();
    }
    // The link works afterwards: an idle test frame is confirmed.
    run.Mark();
    run.Command(R"({"cmd": "testfr"})");
    EXPECT_TRUE(run.WaitPeer("TESTFR_CON", "\"rx\"")) << run.Log();
    // Every event the peer sends now reaches the host.
    ReadEvents(run, 0);  // takes what came before
    run.Command(R"({"cmd": "sp", "ioa": 100, "value": 1, "count": 5})");
    EXPECT_EQ(ReadEvents(run, 5), 5u) << run.Log();
    EXPECT_TRUE(run.Session().IsStarted());
}

INSTANTIATE_TEST_SUITE_P(
    Peer, CSlave104MisbehaviourTest,
    testing::Values(
        SMisbehaviour{"Garbage", {R"({"cmd": "garbage"})"}, "octet(s) start no frame", false},
        SMisbehaviour{"DisconnectMidApdu", {R"({"cmd": "cut"})"}, "Frame dropped, incomplete frame", true},
        SMisbehaviour{"Flood", {R"({"cmd": "flood", "count": 40})"}, "(SSeq=39,RSeq=0) [M_SP_NA_1=1,cnt=1,cot=3(spont),addr=1]", false},
        SMisbehaviour{"NoAcknowledgements",
                      {R"({"cmd": "set", "silent": true})"},
                      "LinkLayer104: timeout waiting for TESTcon, the I/O interface will be disconnected",
                      true,
                      "IEC.IEC104.T3 = 1\n",
                      R"({"cmd": "set", "silent": false})"},
        SMisbehaviour{"NoAcknowledgementOfACommand",
                      {R"({"cmd": "set", "noack": true})", R"({"cmd": "ping"})"},
                      "LinkLayer104: no acknowledgement within T1 (2000 ms), disconnecting...",
                      true,
                      "",
                      R"({"cmd": "set", "noack": false})",
                      true},
        SMisbehaviour{"SequenceOutOfOrder",
                      {R"({"cmd": "next", "do": "ns_skip", "by": 3})", R"({"cmd": "sp", "ioa": 100, "value": 1})"},
                      "LinkLayer104: Wrong frame sequence (received #3, expected #0), disconnecting...",
                      true},
        SMisbehaviour{"UnaskedStartConfirmation", {R"({"cmd": "startdt_con"})"}, "<< STARTDT CON", false}),
    [](const testing::TestParamInfo<SMisbehaviour>& param) { return std::string(param.param.name); });

}  // namespace
