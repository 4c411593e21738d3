// The driver as a 104 controlled station (role 1005, CMaster104), loaded as the host loads it and
// listening on loopback, against the 104 test peer as the controlling station: start and stop of
// data transfer, and one run per misbehaviour of the peer, each with its log line, no crash and
// the link working after it.
#include "tests/iec/Peer104Run.h"

#include <gtest/gtest.h>

#include "host/CTagAddress.h"
#include "morvel/morvel.h"

#include <string>

namespace {

std::vector<std::string> PeerArgs(std::uint16_t port)
{
    return {"--role", "master", "--connect", "127.0.0.1:" + std::to_string(port), "--reconnect", "0.5",
            "--t1", "3", "--t2", "0.3", "--t3", "10"};
}

TEST(CMaster104IntegrationTest, TheMasterStartsAndStopsDataTransfer)
{
    bool mustFail = false;
    const std::string missing = CPeerProcess::MissingTool("tshark", mustFail);
    CPeer104Run run;
    ASSERT_TRUE(run.StartDriver(1005));
    std::vector<std::string> args = PeerArgs(run.DriverPort());
    const std::string pcap = run.Peer().Folder() + "/run.pcap";
    args.insert(args.end(), {"--pcap", pcap, "--pcap-port", "2404"});
    ASSERT_TRUE(run.StartPeer(args)) << run.Peer().Problem();
    ASSERT_TRUE(run.WaitPeer("\"started\"")) << run.PeerText() << run.Log();
    EXPECT_TRUE(run.WaitLog("LinkLayer104: interface connected, counters reset"));
    EXPECT_TRUE(run.WaitLog("*LINKACTIVE")) << run.Log();
    run.Command(R"({"cmd": "testfr"})");
    EXPECT_TRUE(run.WaitLog(">> TESTDT CON")) << run.Log();
    run.Command(R"({"cmd": "stopdt"})");
    EXPECT_TRUE(run.WaitPeer("\"stopped\"")) << run.PeerText();
    EXPECT_TRUE(run.WaitLog("*linkActive")) << run.Log();
    // Stopped: the master's I-frame is refused without dropping the link.
    run.Command(R"({"cmd": "send", "frame": {"frame": "I", "ns": 0, "nr": 0, "asdu": {"type": "C_SC_NA_1", "cause": 6, "ca": 1, "objects": [{"ioa": 5, "SCO": {"scs": 1, "qu": 0, "se": 0}}]}}})");
    EXPECT_TRUE(run.WaitLog("LinkLayer104: station is not activated")) << run.Log();
    run.Command(R"({"cmd": "startdt"})");
    run.Mark();
    EXPECT_TRUE(run.WaitPeer("\"started\"")) << run.PeerText();
    EXPECT_TRUE(run.WaitPeer("M_EI_NA_1")) << run.PeerText();  // the second end of initialisation
    EXPECT_EQ(run.PeerLinesWith("\"disconnected\""), 0u) << run.PeerText();
    ASSERT_TRUE(run.StopPeer());
    if (!missing.empty()) {
        if (mustFail) FAIL() << missing;
        GTEST_SKIP() << missing;
    }
    std::string typeIds;
    EXPECT_EQ(CPeer104Run::Judge(pcap, typeIds), "");
    EXPECT_NE(typeIds.find("70"), std::string::npos) << typeIds;
}

struct SMisbehaviour {
    const char* name;
    std::vector<const char*> commands;  // to the peer, once data transfer runs
    const char* logLine;                // the driver's line for it
    bool reconnects;                    // the link goes down and comes back
    const char* after = nullptr;        // to the peer once the line is logged (the peer behaves again)
};

void PrintTo(const SMisbehaviour& c, std::ostream* out) { *out << c.name; }

// The host writes single points first to last (values alternating), each an event for the master.
void WriteEvents(CPeer104Run& run, std::uint32_t first, std::uint32_t last)
{
    for (std::uint32_t ioa = first; ioa <= last; ++ioa) {
        CTagAddress tag;
        std::string error;
        ASSERT_TRUE(CTagAddress::Parse("{1}'SP:" + std::to_string(ioa) + "'", tag, error)) << error;
        ReleaseHeldHVALUE value(hvCreate());
        hvSetI32(value.Get(), static_cast<std::int32_t>(ioa & 1));
        EXPECT_TRUE(run.Session().Write(tag, value.Get()).Succeeded()) << ioa;
    }
}

// True when the peer (from the mark) received an object of every IOA first to last.
bool PeerGotEvents(CPeer104Run& run, std::uint32_t first, std::uint32_t last)
{
    return CPeer104Run::WaitFor([&] {
        for (std::uint32_t ioa = first; ioa <= last; ++ioa) {
            if (run.PeerLinesWith("\"asdu\"", "\"ioa\": " + std::to_string(ioa) + "}") == 0) return false;
        }
        return true;
    });
}

class CMaster104MisbehaviourTest : public testing::TestWithParam<SMisbehaviour> {};

TEST_P(CMaster104MisbehaviourTest, ThePeerMisbehavesAndTheLinkRecovers)
{
    const SMisbehaviour& c = GetParam();
    CPeer104Run run;
    // Events written while the link is down wait in the buffers (without, they are refused).
    ASSERT_TRUE(run.StartDriver(1005, "IEC.OfflineClass1.EnableBuffering = true\nIEC.OfflineClass2.EnableBuffering = true\n"));
    ASSERT_TRUE(run.StartPeer(PeerArgs(run.DriverPort()))) << run.Peer().Problem();
    ASSERT_TRUE(run.WaitPeer("\"started\"")) << run.PeerText() << run.Log();
    run.Mark();
    for (const char* command : c.commands) run.Command(command);
    // Events written while the peer misbehaves: sent, and when not acknowledged sent again.
    WriteEvents(run, 101, 103);
    EXPECT_TRUE(run.WaitLog(c.logLine)) << run.Log();
    if (c.after) run.Command(c.after);
    if (c.reconnects) {
        EXPECT_TRUE(run.WaitLog("LinkLayer104: interface disconnected, counters reset")) << run.Log();
        EXPECT_TRUE(run.WaitPeer("\"started\"")) << run.PeerText() << run.Log();
        EXPECT_TRUE(run.WaitLog("LinkLayer104: interface connected, counters reset", 2)) << run.Log();
    }
    run.Command(R"({"cmd": "testfr"})");
    EXPECT_TRUE(run.WaitPeer("TESTFR_CON", "\"rx\"")) << run.PeerText() << run.Log();
    // Every event the host wrote reaches the peer.
    WriteEvents(run, 104, 106);
    EXPECT_TRUE(PeerGotEvents(run, 101, 106)) << run.PeerText() << run.Log();
    EXPECT_TRUE(run.Session().IsStarted());
}

INSTANTIATE_TEST_SUITE_P(
    Peer, CMaster104MisbehaviourTest,
    testing::Values(
        SMisbehaviour{"Garbage", {R"({"cmd": "garbage"})"}, "octet(s) start no frame", false},
        SMisbehaviour{"DisconnectMidApdu", {R"({"cmd": "cut"})"}, "Frame dropped, incomplete frame", true},
        SMisbehaviour{"Flood", {R"({"cmd": "flood", "count": 40})"}, "<< IFRAME[14] (SSeq=39,", false},
        // A second STARTDT act queues a second end of initialisation, which is never acknowledged.
        SMisbehaviour{"NoAcknowledgements",
                      {R"({"cmd": "set", "noack": true})", R"({"cmd": "startdt"})"},
                      "LinkLayer104: no acknowledgement within T1 (2000 ms), disconnecting...",
                      true,
                      R"({"cmd": "set", "noack": false})"},
        SMisbehaviour{"SequenceOutOfOrder",
                      {R"({"cmd": "next", "do": "ns_skip", "by": 3})", R"({"cmd": "sp", "ioa": 100, "value": 1})"},
                      "LinkLayer104: Wrong frame sequence (received #3, expected #0), disconnecting...",
                      true},
        SMisbehaviour{"UnaskedStartConfirmation",
                      {R"({"cmd": "startdt_con"})"},
                      "Slave104 received STARTcon from another slave, closing connection",
                      true}),
    [](const testing::TestParamInfo<SMisbehaviour>& param) { return std::string(param.param.name); });

}  // namespace
