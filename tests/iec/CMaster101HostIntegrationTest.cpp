// pelorin-host with the real driver as the 101 controlled station, 1002 and 1004, on COM7 mapped to
// the pty of the 101 peer as the controlling station: the master resets the link and gets the end of
// initialisation first, and a repetition gets the same answer again.
#include "tests/support/CPeer101Line.h"
#include "tests/support/CSerialPortMapFile.h"
#include "tests/support/CTestFile.h"
#include "tests/support/RunCommand.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

const std::string kHost = std::string(PELORIN_BINARY_DIR) + "/bin/pelorin-host";
constexpr std::uint32_t kBoundMs = 20000;

// Runs pelorin-host with the settings while the peer works the line; its output.
SRun RunHostFor(CPeer101Line& peer, std::int32_t protocol, std::uint32_t milliseconds)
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
)";
    CTestFile file("mst101", "site.conf");
    if (!file.Write(settings)) return {};
    return RunCommand(kHost + " --driver " + PELORIN_DRIVER_PATH + " --settings " + file.Path() + " start \\; sleep " +
                      std::to_string(milliseconds) + " \\; stop 2>&1");
}

// The octets of the last frame the peer received between two of its lines: the answer it checked.
std::string AnswerBefore(const CPeer101Line& peer, std::size_t from, long check)
{
    const std::vector<std::string> lines = peer.Lines();
    std::string answer;
    for (std::size_t k = from; k < lines.size() && static_cast<long>(k) < check; ++k) {
        if (lines[k].rfind("{\"dir\": \"rx\", \"frame\"", 0) == 0) answer = CPeer101Line::Field(lines[k], "hex");
    }
    return answer;
}

struct SRole {
    std::int32_t protocol;
    const char* mode;
};

class CMaster101HostIntegrationTest : public testing::TestWithParam<SRole> {};

TEST_P(CMaster101HostIntegrationTest, TheMasterResetsTheLinkGetsTheEndOfInitialisationFirstAndARepetitionTheSameAnswer)
{
    const SRole role = GetParam();
    CPeer101Line peer;
    ASSERT_TRUE(peer.Start({"--role", "controlling", "--mode", role.mode, "--timeout", "0.5", "--retries", "1",
                            "--poll-interval", "0.1"}))
        << peer.Problem();
    SRun run;
    std::thread host([&] { run = RunHostFor(peer, role.protocol, 2500); });
    const long ready = peer.WaitFor("\"event\": \"link ready\"", 0, kBoundMs);
    // the first user data the master gets: the end of initialisation, cause 4, after a remote reset
    const long first = peer.WaitFor("\"event\": \"asdu\"", 0, kBoundMs);
    // no more polls: nothing comes between a request and its repetition
    peer.Command(R"({"cmd": "poll", "on": false})");
    peer.Command(R"({"cmd": "ping", "id": "quiet"})");
    peer.WaitForAll({"\"event\": \"pong\"", "quiet"}, 0, kBoundMs);
    // a request with FCV and its answer, then the same octets again: the same answer
    const std::size_t mark = peer.Mark();
    peer.Command(R"({"cmd": "test"})");
    const long answered = peer.WaitForAll({"\"event\": \"check\"", "TEST_LINK"}, mark, kBoundMs);
    const std::size_t repeatMark = peer.Mark();
    peer.Command(R"({"cmd": "repeat"})");
    const long repeated = peer.WaitFor("\"event\": \"check\"", repeatMark, kBoundMs);
    host.join();
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ASSERT_GE(ready, 0) << run.output;
    ASSERT_GE(first, 0) << run.output;
    const std::string line = peer.Lines()[static_cast<std::size_t>(first)];
    EXPECT_NE(line.find("\"type\": 70"), std::string::npos) << line;
    EXPECT_NE(line.find("\"cause\": 4"), std::string::npos) << line;
    ASSERT_GE(answered, 0);
    ASSERT_GE(repeated, 0);
    EXPECT_EQ(AnswerBefore(peer, mark, answered), AnswerBefore(peer, repeatMark, repeated));
    EXPECT_FALSE(AnswerBefore(peer, mark, answered).empty());
    EXPECT_NE(run.output.find("drvStartComm: OK"), std::string::npos) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Roles, CMaster101HostIntegrationTest,
                         testing::Values(SRole{1002, "unbalanced"}, SRole{1004, "balanced"}),
                         [](const testing::TestParamInfo<SRole>& role) { return std::to_string(role.param.protocol); });

} // namespace
