// The test command of the 104 controlling station end to end: the real driver as 104 master,
// loaded as the host loads it, against the 104 test peer as the controlled station on loopback.
// Idle, it tests with the link's counter 0, then 1; when the peer stops answering the test, the
// driver drops the connection, reconnects, and the counter starts at 0 again.
#include "tests/iec/Peer104Run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::vector<std::string> kPeerArgs = {"--role", "slave", "--listen", "0", "--t1", "3", "--t2", "0.3", "--t3", "10"};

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

TEST(CTagTestCommandMasterIntegrationTest, IdleTestsCountAndAFailedTestReconnects)
{
    CPeer104Run run;
    ASSERT_TRUE(run.StartPeer(kPeerArgs)) << run.Peer().Problem();
    ASSERT_TRUE(run.StartDriver(104, "IEC.WaitEI = 0\nIEC.TestCommand.Enabled = 1\nIEC.TestCommand.IdleTimeSec = 2\n"
                                     "IEC.AppTimeout = 1\n"));
    ASSERT_TRUE(run.WaitPeer("\"started\"")) << run.PeerText() << run.Log();
    ASSERT_TRUE(CPeer104Run::WaitFor([&] { return TestCounters(run).size() >= 2; })) << run.PeerText();
    EXPECT_EQ(TestCounters(run), (std::vector<int>{0, 1}));
    EXPECT_EQ(run.LogCount("Test Command FAILED"), 0u) << run.Log();

    // No answer: the test fails, the link is dropped and comes back, the counter from 0.
    run.Command(R"({"cmd": "set", "test_echo": "none"})");
    ASSERT_TRUE(run.WaitLog("Test Command FAILED, forcing reconnection")) << run.Log();
    run.Command(R"({"cmd": "set", "test_echo": "right"})");
    const std::size_t before = TestCounters(run).size();
    ASSERT_TRUE(run.WaitLog("LinkLayer104: interface connected, counters reset", 2)) << run.Log();
    ASSERT_TRUE(CPeer104Run::WaitFor([&] { return TestCounters(run).size() > before; })) << run.PeerText();
    EXPECT_EQ(TestCounters(run)[before], 0) << run.PeerText();
}

} // namespace
