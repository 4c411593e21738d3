// pelorin-host with the real driver as a 101 controlled station (1002 and 1004) on COM7, mapped to
// the pty of the 101 peer as the controlling station: the host's writes of point values reach the
// class lists and leave in the answers to the peer's polls (or, balanced, on the station's own
// initiative), as events with cause 3; a point of a cyclic range leaves with cause 1 instead. The
// same as a 104 controlled station (1005) through the host library, the 104 peer as master.

#include "tests/iec/Peer104Run.h"
#include "tests/support/CPeer101Line.h"
#include "tests/support/CSerialPortMapFile.h"
#include "tests/support/CTestFile.h"
#include "tests/support/RunCommand.h"
#include "tests/support/CValueHolder.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

const std::string kHost = std::string(PELORIN_BINARY_DIR) + "/bin/pelorin-host";
constexpr std::uint32_t kBoundMs = 8000;

struct SRole {
    std::int32_t protocol;
    const char* mode;
};

// Runs pelorin-host as the role with station 1 and the script (pelorin-host's commands, separated
// by " \; ") while the peer works the line; its output.
SRun RunHost(CPeer101Line& peer, std::int32_t protocol, const std::string& script)
{
    CSerialPortMapFile map({{7, peer.PtyPath()}});
    const std::string settings = R"(IEC.Protocol = )" + std::to_string(protocol) + R"(
IO.Type = "Serial"
IO.Serial.Port = 7
IO.Serial.Baudrate = 9600
IO.TimeoutMs = 400
IEC.SlavePollTime = 10
IEC.Octets.CommonAddress = 1
IEC.Octets.INFOOBJ = 2
IEC.LinkRetries = 0
IEC.Stations.UseFixedList = 1
IEC.Stations.Count = 1
IEC.Stations(0).N1B1 = 1
IEC.Stations(0).DataLinkAddress = 1
IEC.Stations(0).CommonAddress = 1
IEC.CyclicRange = "M_ME_NC_1:300"
IEC.CyclidPeriodMs = 500
)";
    CTestFile file("prim3113", "site.conf");
    if (!file.Write(settings)) return {};
    return RunCommand(kHost + " --driver " + PELORIN_DRIVER_PATH + " --settings " + file.Path() + " " + script +
                      " 2>&1");
}

// The peer's lines about user data, for a failure's message.
std::string UserDataLines(const CPeer101Line& peer)
{
    std::string text;
    for (const std::string& line : peer.Lines()) {
        if (line.find("asdu") != std::string::npos || line.find("event") != std::string::npos) text += line + "\n";
    }
    return text.size() > 6000 ? text.substr(text.size() - 6000) : text;
}

class CTagSpontaneousDataSlaveIntegrationTest : public testing::TestWithParam<SRole> {};

TEST_P(CTagSpontaneousDataSlaveIntegrationTest, HostWritesReachThePeerAsEvents)
{
    const SRole role = GetParam();
    CPeer101Line peer;
    ASSERT_TRUE(peer.Start({"--role", "controlling", "--mode", role.mode, "--timeout", "0.5", "--retries", "1",
                            "--poll-interval", "0.1"}))
        << peer.Problem();
    SRun run;
    std::thread host([&] {
        run = RunHost(peer, role.protocol,
                      "start \\; sleep 1500 \\; write 1.6.1.5 1 \\; write 1.5.13.100 2.5 \\; write 1.5.13.300 7 \\; "
                      "sleep 2500 \\; write 1.6.300.5 1 \\; stop");
    });
    const long single = peer.WaitForAll({"\"event\": \"asdu\"", "M_SP_NA_1", "\"ioa\": 5}", "\"cause\": 3,"}, 0, kBoundMs);
    const long measured =
        peer.WaitForAll({"\"event\": \"asdu\"", "M_ME_NC_1", "\"ioa\": 100}", "\"cause\": 3,"}, 0, kBoundMs);
    const long cyclic = peer.WaitForAll({"\"event\": \"asdu\"", "M_ME_NC_1", "\"ioa\": 300}", "\"cause\": 1,"}, 0, kBoundMs);
    host.join();
    EXPECT_NE(run.output.find("1.6.1.5 <- "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("1.5.13.100 <- "), std::string::npos) << run.output;
    EXPECT_GE(single, 0) << "the class 1 event\n" << run.output << UserDataLines(peer);
    EXPECT_GE(measured, 0) << "the class 2 event\n" << run.output;
    EXPECT_GE(cyclic, 0) << "the cyclic point, with cause 1\n" << run.output;
    for (const std::string& line : peer.Select("\"ioa\": 300}", 0)) {
        if (line.find("\"event\": \"asdu\"") == std::string::npos) continue;
        EXPECT_EQ(line.find("\"cause\": 3,"), std::string::npos) << "a cyclic point sends no event: " << line;
    }
    EXPECT_NE(run.output.find("1.6.300.5: "), std::string::npos) << "type id 300 is refused\n" << run.output;
}

INSTANTIATE_TEST_SUITE_P(Roles, CTagSpontaneousDataSlaveIntegrationTest,
                         testing::Values(SRole{1002, "unbalanced"}, SRole{1004, "balanced"}),
                         [](const testing::TestParamInfo<SRole>& role) { return std::to_string(role.param.protocol); });

TEST(CTagSpontaneousDataSlave104IntegrationTest, HostWritesReachTheMasterAsEvents)
{
    CPeer104Run run;
    ASSERT_TRUE(run.StartDriver(1005, "IEC.CyclicRange = \"M_ME_NC_1:300\"\nIEC.CyclidPeriodMs = 500\n"));
    ASSERT_TRUE(run.StartPeer({"--role", "master", "--connect", "127.0.0.1:" + std::to_string(run.DriverPort()),
                               "--reconnect", "0.5", "--t1", "3", "--t2", "0.3", "--t3", "10"}))
        << run.Peer().Problem();
    ASSERT_TRUE(run.WaitPeer("\"started\"")) << run.PeerText() << run.Log();
    ASSERT_TRUE(run.WaitLog("*LINKACTIVE")) << run.Log();
    struct SWrite {
        const char* tag;
        double number;
    };
    for (const SWrite& write : {SWrite{"1.6.1.5", 1}, SWrite{"1.5.13.100", 2.5}, SWrite{"1.5.13.300", 7}}) {
        SCOPED_TRACE(write.tag);
        CValueHolder value;
        ASSERT_TRUE(hvSetR64(value, write.number));
        CTagAddress tag;
        std::string error;
        ASSERT_TRUE(CTagAddress::Parse(write.tag, tag, error)) << error;
        EXPECT_TRUE(run.Session().Write(tag, value).Succeeded()) << run.Log();
    }
    EXPECT_TRUE(run.WaitPeer("M_SP_NA_1", "\"ioa\": 5}")) << run.PeerText();
    EXPECT_TRUE(run.WaitPeer("M_ME_NC_1", "\"ioa\": 100}")) << run.PeerText();
    EXPECT_TRUE(run.WaitPeer("\"cause\": 1,", "\"ioa\": 300}")) << "the cyclic point\n" << run.PeerText();
    EXPECT_EQ(run.PeerLinesWith("\"cause\": 3,", "\"ioa\": 300}"), 0u) << "a cyclic point sends no event";
}

} // namespace
