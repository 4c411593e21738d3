// Interrogation, clock synchronisation, counter interrogation and idle tests as a user runs them:
// the pelorin-host program with the real driver as 104 master, driven by a script, against the
// independent 104 peer as controlled station on loopback; a test the peer leaves unanswered makes
// the driver reconnect.
#include "tests/iec/Peer104Run.h"
#include "tests/iec/Slave101PeerFixture.h"

#include <gtest/gtest.h>

#include "platform/Clock.h"

#include <cstdlib>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace {

#define REQUIRE_PYTHON()                                                                                               \
    do {                                                                                                               \
        bool mustFail = false;                                                                                         \
        const std::string missing = CPeerProcess::MissingTool("python3", mustFail);                                    \
        if (!missing.empty()) {                                                                                        \
            if (mustFail) FAIL() << missing;                                                                           \
            GTEST_SKIP() << missing;                                                                                   \
        }                                                                                                              \
    } while (false)

std::string ReadFile(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Runs pelorin-host with the settings file and the script; output receives what it printed,
// elapsedMs the program's whole run. Gives its exit code, -1 when it did not end within boundMs.
int RunHost(CPeerProcess& folder, const std::string& settings, const std::string& script, std::string& output,
            std::uint32_t& elapsedMs, std::uint32_t boundMs = 40000)
{
    const std::string host = std::string(PELORIN_BINARY_DIR) + "/bin/pelorin-host";
    const std::string scriptPath = folder.WriteFile("run.txt", script);
    const std::string outputPath = folder.Folder() + "/host-output.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> args = {host, "--driver", PELORIN_DRIVER_PATH, "--settings", settings, "run", scriptPath};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const std::uint32_t start = platform::TickCount();
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, host.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int code = -1;
    const bool ended = CPeer104Run::WaitFor(
        [&] {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) != pid) return false;
            code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return true;
        },
        boundMs);
    elapsedMs = platform::TickCount() - start;
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    output = ReadFile(outputPath);
    return ended ? code : -1;
}

std::string FieldAfter(const std::string& line, const std::string& key)
{
    const std::size_t at = line.find("\"" + key + "\": ");
    return at == std::string::npos ? std::string() : line.substr(at + key.size() + 4);
}

// The counters of the C_TS_TA_1 activations the peer received, oldest first.
std::vector<int> TestCounters(CPeer104Run& run)
{
    std::vector<int> counters;
    const std::string key = "\"TSC\": ";
    for (const std::string& line : run.Peer().OutputLines()) {
        if (line.find("\"event\": \"command\"") == std::string::npos || line.find("\"type\": 107") == std::string::npos)
            continue;
        const std::size_t at = line.find(key);
        if (at != std::string::npos) counters.push_back(std::stoi(line.substr(at + key.size())));
    }
    return counters;
}

// The line the host printed for the read of the tag ("TAG = (time) array(1;HVAL) {value}").
std::string LineOf(const std::string& output, const std::string& tag)
{
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(tag + " = ", 0) == 0) return line;
    }
    return {};
}

TEST(CInterrogationHostIntegrationTest, TheHostProgramAsA104MasterInterrogatesSynchronisesCountsAndTests)
{
    REQUIRE_PYTHON();
    CPeer104Run run;
    ASSERT_TRUE(run.StartPeer({"--role", "slave", "--listen", "0", "--t1", "3", "--t2", "0.3", "--t3", "10"}))
        << run.Peer().Problem();
    run.Command(R"({"cmd": "sp", "ioa": 100, "value": 1})");
    run.Command(R"({"cmd": "sp", "ioa": 101, "value": 0})");
    run.Command(R"({"cmd": "me", "ioa": 200, "value": 2.5})");
    run.Command(R"({"cmd": "set", "counters": [{"ioa": 7, "counter": 4321}]})");

    const std::string logPath = run.Peer().Folder() + "/driver.log";
    const std::string settings = run.Peer().WriteFile(
        "driver.conf", "IEC.Protocol = 104\nIO.Type = \"Ethernet\"\n"
                       "IO.Log.Enable = true\nIO.Log.Filename = \"" +
                           logPath +
                           "\"\n"
                           "IO.RecoverEnable = true\nIO.RecoverPeriodSec = 1\nIO.GiveUpEnable = false\n"
                           "IO.TimeoutMs = 200\n"
                           "IEC.Stations.UseFixedList = 1\nIEC.Stations.Count = 1\n"
                           "IEC.Stations(0).N1B1 = 1\nIEC.Stations(0).CommonAddress = 1\n"
                           "IEC.IEC104.T1 = 2\nIEC.IEC104.T2 = 1\nIEC.IEC104.T3 = 5\n"
                           "IEC.SlavePollTime = 20\n"
                           "IEC.Octets.COT = 2\nIEC.Octets.CommonAddress = 2\nIEC.Octets.INFOOBJ = 3\n"
                           "IO.Ethernet.MainIP = \"127.0.0.1\"\nIO.Ethernet.MainPort = " +
                           std::to_string(run.PeerPort()) +
                           "\n"
                           "IEC.Interrogate.AutoRun = 1\nIEC.Interrogate.WaitACTTERM = 1\n"
                           "IEC.ClockSync.AutoRun = 1\nIEC.WaitEI = 0\n"
                           "IEC.TestCommand.Enabled = 1\nIEC.TestCommand.IdleTimeSec = 2\n"
                           "IEC.AppTimeout = 1\n");
    // The sleeps leave the interrogation and the clock time to end, then the counters, then two
    // idle periods.
    const std::uint32_t sleptMs = 3000 + 1500 + 20000;
    const std::string script = "start\nsleep 3000\n"
                               "read 1.1.1.100\nread 1.1.1.101\nread 1.1.13.200\n"
                               "write 1.3.1.5 0\nsleep 1500\nread 1.1.15.7\n"
                               "sleep 20000\nstop\n";
    std::string output;
    std::uint32_t elapsedMs = 0;
    int code = -1;
    std::thread host([&] { code = RunHost(run.Peer(), settings, script, output, elapsedMs); });

    // Once two idle tests passed, the peer stops answering them: the driver reconnects and its
    // counter starts from 0 again.
    bool twoTests = CPeer104Run::WaitFor([&] { return TestCounters(run).size() >= 2; });
    std::size_t before = 0;
    bool failedLogged = false;
    bool testedAgain = false;
    if (twoTests) {
        run.Command(R"({"cmd": "set", "test_echo": "none"})");
        failedLogged = CPeer104Run::WaitFor(
            [&] { return ReadFile(logPath).find("Test Command FAILED, forcing reconnection") != std::string::npos; });
        before = TestCounters(run).size();
        run.Command(R"({"cmd": "set", "test_echo": "right"})");
        testedAgain = CPeer104Run::WaitFor([&] { return TestCounters(run).size() > before; });
    }
    host.join();
    const std::string log = ReadFile(logPath);
    EXPECT_TRUE(twoTests) << run.PeerText();
    EXPECT_TRUE(failedLogged) << log;
    ASSERT_TRUE(testedAgain) << run.PeerText();
    EXPECT_EQ(TestCounters(run)[before], 0) << run.PeerText();
    const std::string connected = "LinkLayer104: interface connected, counters reset";
    const std::size_t first = log.find(connected);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.find(connected, first + 1), std::string::npos) << "reconnected\n" << log;
    EXPECT_EQ(code, 0) << output << "\n" << log;

    // After STARTDT the general interrogation: ACTCON, the three points, ACTTERM; read prints them.
    EXPECT_TRUE(run.WaitPeer("\"started\"")) << run.PeerText();
    EXPECT_TRUE(run.WaitPeer("\"event\": \"command\"", "\"QOI\": 20")) << run.PeerText();
    EXPECT_NE(log.find("cot=7(actcon)"), std::string::npos) << log;
    EXPECT_NE(log.find("cot=10(actterm)"), std::string::npos) << log;
    EXPECT_EQ(log.find("GeneralInterrogation: failed"), std::string::npos) << log;
    EXPECT_NE(LineOf(output, "1.1.1.100").find("{1}"), std::string::npos) << output;
    EXPECT_NE(LineOf(output, "1.1.1.101").find("{0}"), std::string::npos) << output;
    EXPECT_NE(LineOf(output, "1.1.13.200").find("{2.5}"), std::string::npos) << output;

    // The clock synchronisation is within a second of the peer's own time.
    ASSERT_TRUE(run.WaitPeer("\"event\": \"clock\"")) << run.PeerText();
    std::string clock;
    for (const std::string& line : run.Peer().OutputLines()) {
        if (line.find("\"event\": \"clock\"") != std::string::npos) clock = line;
    }
    EXPECT_LT(std::abs(std::atof(FieldAfter(clock, "offset").c_str())), 1.0) << clock;

    // write 1.3.1.5 0: QCC 0x45 (freeze 1, request 5), and the counter reads back.
    EXPECT_TRUE(run.WaitPeer("\"event\": \"counter interrogation\"", "\"frz\": 1")) << run.PeerText();
    EXPECT_NE(LineOf(output, "1.1.15.7").find("{4321}"), std::string::npos) << output;

    // Idle: the tests with the counters 0, then 1.
    const std::vector<int> counters = TestCounters(run);
    ASSERT_GE(counters.size(), 2u) << run.PeerText();
    EXPECT_EQ(counters[0], 0);
    EXPECT_EQ(counters[1], 1);

    // Loading, the commands and stop took well under the slept time plus a few seconds: stop
    // itself returns within 2 s, the rest is the program's start and end.
    EXPECT_LT(elapsedMs, sleptMs + 5000) << output;
}

// pelorin-host as 1002 on a COM port mapped to the pty of the 101 peer as controlling station: the
// general interrogation is answered over class 2 polls with ACTCON and ACTTERM, QOI 21 negatively.
TEST(CInterrogationHostIntegrationTest, TheHostProgramAsA1002StationAnswersInterrogations)
{
    REQUIRE_PYTHON();
    CSlave101PeerFixture f;
    ASSERT_TRUE(f.StartPeer({"--role", "controlling", "--mode", "unbalanced", "--addresses", "1", "--timeout", "0.5",
                             "--poll-interval", "0.05"}))
        << f.Problem();
    f.SetCallbacks(false);
    f.Peer(R"({"cmd": "asdu", "asdu": {"type": "C_IC_NA_1", "cause": 6, "objects": [{"ioa": 0, "QOI": 20}]}})");
    f.Peer(R"({"cmd": "asdu", "asdu": {"type": "C_IC_NA_1", "cause": 6, "objects": [{"ioa": 0, "QOI": 21}]}})");
    const std::string settings = f.WriteSettings(1002, {}, {"IEC.RespondAckOrData = 1"});
    std::string output;
    EXPECT_EQ(f.RunHostProgram(settings, "start\nsleep 3000\nstop\n", output), 0) << output;
    std::size_t actcon = 0, actterm = 0, negative = 0;
    for (const std::string& line : f.PeerLinesSince(0)) {
        if (line.find("\"event\": \"asdu\"") == std::string::npos || line.find("C_IC_NA_1") == std::string::npos)
            continue;
        const bool qoi21 = line.find("\"QOI\": 21") != std::string::npos;
        if (!qoi21 && line.find("\"cause\": 7,") != std::string::npos && line.find("\"pn\": 0") != std::string::npos)
            ++actcon;
        if (!qoi21 && line.find("\"cause\": 10,") != std::string::npos) ++actterm;
        if (qoi21 && line.find("\"cause\": 7,") != std::string::npos && line.find("\"pn\": 1") != std::string::npos)
            ++negative;
    }
    EXPECT_EQ(actcon, 1u) << f.Log();
    EXPECT_EQ(actterm, 1u) << f.Log();
    EXPECT_EQ(negative, 1u) << f.Log();
}

} // namespace
