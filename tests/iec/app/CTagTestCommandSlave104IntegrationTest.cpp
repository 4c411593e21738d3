// The 104 controlled station's answer to test commands end to end: the real driver as 1005 against
// the 104 test peer as the controlling station on loopback: C_TS_TA_1 comes back with cause 7, its
// counter and its time tag.
#include "tests/iec/Peer104Run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The answers the peer decoded ("event": "asdu") that hold every part.
std::size_t Answers(CPeer104Run& run, const std::vector<std::string>& parts)
{
    std::size_t count = 0;
    for (const std::string& line : run.Peer().OutputLines()) {
        bool all = line.find("\"event\": \"asdu\"") != std::string::npos;
        for (const std::string& part : parts) all = all && line.find(part) != std::string::npos;
        count += all ? 1 : 0;
    }
    return count;
}

TEST(CTagTestCommandSlave104IntegrationTest, ATimeTaggedTestIsEchoedWithItsCounterAndTime)
{
    CPeer104Run run;
    ASSERT_TRUE(run.StartDriver(1005));
    ASSERT_TRUE(run.StartPeer({"--role", "master", "--connect", "127.0.0.1:" + std::to_string(run.DriverPort()),
                               "--reconnect", "0.5", "--t1", "3", "--t2", "0.3", "--t3", "10"}))
        << run.Peer().Problem();
    ASSERT_TRUE(run.WaitPeer("\"started\"")) << run.PeerText() << run.Log();
    ASSERT_TRUE(run.WaitLog("*LINKACTIVE")) << run.Log();
    run.Mark();
    run.Command(R"({"cmd": "asdu", "asdu": {"type": "C_TS_TA_1", "cause": 6, "objects": [{"ioa": 0, "TSC": 4321, )"
                R"("CP56Time2a": {"text": "2026-03-04 05:06:07.089"}}]}})");
    ASSERT_TRUE(run.WaitPeer("\"name\": \"C_TS_TA_1\"", "\"cause\": 7")) << run.PeerText() << run.Log();
    EXPECT_EQ(Answers(run, {"\"name\": \"C_TS_TA_1\"", "\"cause\": 7", "\"pn\": 0", "\"TSC\": 4321",
                            "2026-03-04 05:06:07.089"}),
              1u)
        << run.PeerText();
}

} // namespace
