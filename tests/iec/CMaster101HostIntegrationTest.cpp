// pelorin-host with the real driver as the 101 controlled station, 1002 and 1004, on COM7 mapped to
// the pty of the 101 peer as the controlling station: the master resets the link and gets the end of
// initialisation first, and a repetition gets the same answer again.
#include "tests/support/CPeer101Line.h"
#include "tests/support/CPeerProcess.h"
#include "tests/support/CSerialPortMapFile.h"
#include "tests/support/CTestFile.h"
#include "tests/support/RunCommand.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <string>
#include <thread>
#include <vector>

namespace {

const std::string kHost = std::string(PELORIN_BINARY_DIR) + "/bin/pelorin-host";
constexpr std::uint32_t kBoundMs = 20000;

// Runs pelorin-host with the settings (and more lines) and the commands after start, while the
// peer works the line; its output.
SRun RunHostWith(CPeer101Line& peer, std::int32_t protocol, const std::string& more, const std::string& commands)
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
)" + more;
    CTestFile file("mst101", "site.conf");
    if (!file.Write(settings)) return {};
    return RunCommand(kHost + " --driver " + PELORIN_DRIVER_PATH + " --settings " + file.Path() + " start \\; " +
                      commands + " \\; stop 2>&1");
}

SRun RunHostFor(CPeer101Line& peer, std::int32_t protocol, std::uint32_t milliseconds)
{
    return RunHostWith(peer, protocol, "", "sleep " + std::to_string(milliseconds));
}

// Whether the JSON line holds the field with this number (not a longer one).
bool HasNumber(const std::string& line, const std::string& name, int number)
{
    const std::string key = "\"" + name + "\": " + std::to_string(number);
    for (std::size_t at = line.find(key); at != std::string::npos; at = line.find(key, at + 1)) {
        const std::size_t next = at + key.size();
        if (next >= line.size() || line[next] < '0' || line[next] > '9') return true;
    }
    return false;
}

// The lines of the peer's ASDU events of a type and cause.
std::vector<std::string> Asdus(const CPeer101Line& peer, int type, int cause)
{
    std::vector<std::string> found;
    for (const std::string& line : peer.Select("\"event\": \"asdu\"")) {
        if (HasNumber(line, "type", type) && HasNumber(line, "cause", cause)) {
            found.push_back(line);
        }
    }
    return found;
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

// tshark on the peer's capture (FT1.2 as the payload of a TCP stream on port 2405, the field sizes of
// the run): nothing malformed. Outside CI a missing tshark skips this part.
void JudgeCapture(const std::string& pcap)
{
    bool mustFail = false;
    const std::string missing = CPeerProcess::MissingTool("tshark", mustFail);
    if (!missing.empty()) {
        if (mustFail) ADD_FAILURE() << missing;
        std::printf("[ SKIPPED  ] tshark part: %s\n", missing.c_str());
        return;
    }
    const std::string decode = " -d tcp.port==2405,iec60870_101 -o iec60870_101.linkaddr_len:1"
                               " -o iec60870_101.cot_len:1 -o iec60870_101.asdu_addr_len:1"
                               " -o iec60870_101.asdu_ioa_len:2";
    int code = -1;
    const std::string summary = CPeerProcess::RunTool("tshark -n -r '" + pcap + "'" + decode + " 2>&1", code);
    EXPECT_EQ(code, 0) << summary;
    EXPECT_EQ(summary.find("Malformed"), std::string::npos) << summary;
    EXPECT_NE(summary.find("M_SP_NA_1"), std::string::npos) << summary;
    const std::string errors =
        CPeerProcess::RunTool("tshark -n -r '" + pcap + "'" + decode + " -q -z expert,error 2>&1", code);
    EXPECT_EQ(errors.find("Malformed"), std::string::npos) << errors;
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

// The host writes two single points (class 1 and class 2) and the master's polls or the station's
// own sending carry them (in 1002 with ACD while the class 1 event waits); the master's single
// command is answered by the driver itself ("IEC.CommandHandleMode.SelectExecute" 3: ACTCON, ACTTERM).
TEST_P(CMaster101HostIntegrationTest, HostWritesReachTheMasterAndItsCommandIsAnsweredHere)
{
    const SRole role = GetParam();
    CPeer101Line peer;
    const CTestFile capture("mst101", "run.pcap");
    ASSERT_TRUE(peer.Start({"--role", "controlling", "--mode", role.mode, "--timeout", "0.5", "--retries", "1",
                            "--poll-interval", "0.1", "--pcap", capture.Path()}))
        << peer.Problem();
    SRun run;
    std::thread host([&] {
        run = RunHostWith(peer, role.protocol, "IEC.CommandHandleMode.SelectExecute = 3\n",
                          "sleep 1000 \\; write 1.6.1.100 1 \\; write 1.5.1.101 1 \\; sleep 2000");
    });
    const long ready = peer.WaitFor("\"event\": \"link ready\"", 0, kBoundMs);
    peer.Command(R"({"cmd": "sc", "ioa": 5, "value": 1, "select": 0})");
    host.join();
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ASSERT_GE(ready, 0) << run.output;
    const std::vector<std::string> points = Asdus(peer, 1, 3);
    ASSERT_EQ(points.size(), 2u) << run.output;
    // a class 2 request may take the class 2 event first: either order
    const std::string both = points[0] + points[1];
    EXPECT_NE(both.find("\"ioa\": 100}"), std::string::npos) << both;
    EXPECT_NE(both.find("\"ioa\": 101}"), std::string::npos) << both;
    if (role.protocol == 1002) {
        EXPECT_FALSE(peer.Select("\"acd\": 1").empty());
    }
    EXPECT_EQ(Asdus(peer, 45, 7).size(), 1u);
    EXPECT_EQ(Asdus(peer, 45, 10).size(), 1u);
    peer.Stop();
    JudgeCapture(capture.Path());
}

// "IEC.CommandHandleMode.SelectExecute" 2: the host answers the master's command by writing the
// confirmation and the termination to the command's tag.
TEST(CMaster101HostAnswersIntegrationTest, TheHostAnswersTheMastersCommand)
{
    CPeer101Line peer;
    ASSERT_TRUE(peer.Start({"--role", "controlling", "--timeout", "0.5", "--retries", "1", "--poll-interval", "0.1"}))
        << peer.Problem();
    SRun run;
    std::thread host([&] {
        run = RunHostWith(peer, 1002, "IEC.CommandHandleMode.SelectExecute = 2\n",
                          "sleep 1500 \\; write 1.5.45.5 [1, 7, 0, 0] \\; write 1.5.45.5 [1, 10, 0, 0] \\; sleep 1000");
    });
    peer.WaitFor("\"event\": \"link ready\"", 0, kBoundMs);
    peer.Command(R"({"cmd": "sc", "ioa": 5, "value": 1, "select": 0})");
    host.join();
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::vector<std::string> confirmations = Asdus(peer, 45, 7);
    const std::vector<std::string> terminations = Asdus(peer, 45, 10);
    ASSERT_EQ(confirmations.size(), 1u) << run.output;
    ASSERT_EQ(terminations.size(), 1u) << run.output;
    EXPECT_NE(confirmations[0].find("\"ioa\": 5"), std::string::npos) << confirmations[0];
}

INSTANTIATE_TEST_SUITE_P(Roles, CMaster101HostIntegrationTest,
                         testing::Values(SRole{1002, "unbalanced"}, SRole{1004, "balanced"}),
                         [](const testing::TestParamInfo<SRole>& role) { return std::to_string(role.param.protocol); });

} // namespace
