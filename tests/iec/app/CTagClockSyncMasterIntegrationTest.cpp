// Interrogation, clock synchronisation and counter interrogation over 104, with the real driver
// loaded as the host loads it and the 104 test peer on loopback: as master (role 104) against the
// peer as controlled station, and as controlled station (role 1005) answering the peer as master.
#include "tests/iec/Peer104Run.h"

#include <gtest/gtest.h>

#include "host/CHostCommands.h"
#include "host/CTagAddress.h"
#include "morvel/morvel.h"
#include "platform/Clock.h"
#include "platform/ThisThread.h"
#include "tests/support/CValueHolder.h"

#include <cstdlib>
#include <string>
#include <utility>

namespace {

const std::vector<std::string> kSlavePeer = {"--role", "slave", "--listen", "0", "--t1", "3", "--t2", "0.3", "--t3", "10"};

std::string FieldAfter(const std::string& line, const std::string& key)
{
    const std::size_t at = line.find("\"" + key + "\": ");
    return at == std::string::npos ? std::string() : line.substr(at + key.size() + 4);
}

TEST(CTagClockSyncMasterIntegrationTest, A104MasterInterrogatesSynchronisesAndCounts)
{
    CPeer104Run run;
    ASSERT_TRUE(run.StartPeer(kSlavePeer)) << run.Peer().Problem();
    run.Command(R"({"cmd": "sp", "ioa": 100, "value": 1})");
    run.Command(R"({"cmd": "me", "ioa": 200, "value": 2.5})");
    run.Command(R"({"cmd": "set", "counters": [{"ioa": 7, "counter": 4321}]})");
    ASSERT_TRUE(run.StartDriver(104, "IEC.Interrogate.AutoRun = 1\nIEC.Interrogate.WaitACTTERM = 1\n"
                                     "IEC.Interrogate.Repeat = 1\nIEC.Interrogate.PollTime = 1\n"
                                     "IEC.ClockSync.AutoRun = 1\nIEC.AppTimeout = 4\n"));
    ASSERT_TRUE(run.WaitPeer("\"started\""));
    // After STARTDT: the general interrogation with ACTCON, the points and ACTTERM ...
    EXPECT_TRUE(run.WaitPeer("\"event\": \"command\"", "\"QOI\": 20")) << run.PeerText();
    EXPECT_TRUE(run.WaitLog("cot=10(actterm)")) << run.Log();
    // ... and the clock synchronisation, within a second of the peer's own time, SU 0.
    ASSERT_TRUE(run.WaitPeer("\"event\": \"clock\""));
    std::string clock;
    for (const std::string& line : run.Peer().OutputLines()) {
        if (line.find("\"event\": \"clock\"") != std::string::npos) clock = line;
    }
    EXPECT_LT(std::abs(std::atof(FieldAfter(clock, "offset").c_str())), 1.0) << clock;
    EXPECT_NE(clock.find("\"su\": 0"), std::string::npos) << clock;

    // write 1.3.1.5: QCC 0x45, and the counters come back.
    run.Mark();
    CValueHolder value;
    hvSetU8(value, 0);
    EXPECT_TRUE(run.Session().Write(CTagAddress::Numbers(1, 3, 1, 5), value).Succeeded());
    EXPECT_TRUE(run.WaitPeer("\"event\": \"counter interrogation\"", "\"frz\": 1")) << run.PeerText();
    EXPECT_TRUE(run.WaitLog("M_IT_NA_1")) << run.Log();
    // A group tag: QOI 23.
    EXPECT_TRUE(run.Session().Read(CTagAddress::Numbers(1, 103, 0, 0)).Succeeded());
    EXPECT_TRUE(run.WaitPeer("\"event\": \"command\"", "\"QOI\": 23")) << run.PeerText();
    EXPECT_EQ(run.LogCount("GeneralInterrogation: failed"), 0u);
    EXPECT_EQ(run.LogCount("ClockSincronization: failed"), 0u);

    // Stop while a scheduled interrogation waits for its termination: back within 2 s.
    run.Command(R"({"cmd": "set", "answer": "none"})");
    run.Mark();
    ASSERT_TRUE(run.WaitPeer("\"event\": \"command\"", "\"QOI\": 20"));
    platform::SleepMs(200);
    const std::uint32_t start = platform::TickCount();
    EXPECT_EQ(run.Session().Stop(), S_OK);
    EXPECT_LT(platform::TickCount() - start, 2000u);
}

TEST(CTagClockSyncMasterIntegrationTest, A1005StationAnswersInterrogationAndClockItself)
{
    CPeer104Run run;
    ASSERT_TRUE(run.StartDriver(1005, "IEC.AppTimeout = 2\n"));
    ASSERT_TRUE(run.StartPeer({"--role", "master", "--connect", "127.0.0.1:" + std::to_string(run.DriverPort()),
                               "--reconnect", "0.5", "--t1", "3", "--t2", "0.3", "--t3", "10"}))
        << run.Peer().Problem();
    ASSERT_TRUE(run.WaitPeer("\"started\"")) << run.PeerText() << run.Log();
    run.Mark();
    run.Command(R"({"cmd": "asdu", "asdu": {"type": "C_IC_NA_1", "cause": 6, "ca": 1, "objects": [{"ioa": 0, "QOI": 20}]}})");
    EXPECT_TRUE(run.WaitPeer("\"name\": \"C_IC_NA_1\"", "\"cause\": 10,")) << run.PeerText() << run.Log();
    EXPECT_EQ(run.PeerLinesWith("\"event\": \"asdu\"", "\"cause\": 7,"), 1u) << run.PeerText();
    run.Mark();
    run.Command(R"({"cmd": "asdu", "asdu": {"type": "C_IC_NA_1", "cause": 6, "ca": 1, "objects": [{"ioa": 0, "QOI": 21}]}})");
    EXPECT_TRUE(run.WaitPeer("\"name\": \"C_IC_NA_1\"", "\"pn\": 1")) << run.PeerText();
    run.Mark();
    run.Command(R"({"cmd": "asdu", "asdu": {"type": "C_CS_NA_1", "cause": 6, "ca": 1, "objects": [{"ioa": 0, )"
                R"("CP56Time2a": {"ms": 30500, "minute": 15, "hour": 9, "day": 8, "month": 3, "year": 15}}]}})");
    EXPECT_TRUE(run.WaitPeer("\"name\": \"C_CS_NA_1\"", "\"pn\": 1")) << run.PeerText();
    EXPECT_TRUE(run.WaitLog("ClockSincronization:  refused, command is disabled")) << run.Log();
    EXPECT_EQ(run.PeerLinesWith("\"disconnected\""), 0u);
}

// The counters a counter interrogation (QCC 0x45) brought back are read by the host.
TEST(CTagClockSyncMasterIntegrationTest, TheCountersOfACounterInterrogationReadBack)
{
    CPeer104Run run;
    ASSERT_TRUE(run.StartPeer(kSlavePeer)) << run.Peer().Problem();
    run.Command(R"({"cmd": "set", "counters": [{"ioa": 7, "counter": 4321}]})");
    ASSERT_TRUE(run.StartDriver(104, "IEC.AppTimeout = 4\n"));
    ASSERT_TRUE(run.WaitPeer("\"started\""));
    CValueHolder value;
    hvSetU8(value, 0);
    EXPECT_TRUE(run.Session().Write(CTagAddress::Numbers(1, 3, 1, 5), value).Succeeded());
    ASSERT_TRUE(run.WaitLog("M_IT_NA_1")) << run.Log();
    const CTagAddress tag = CTagAddress::Numbers(1, 1, 15, 7);  // M_IT_NA_1, IOA 7
    std::string text;
    ASSERT_TRUE(CPeer104Run::WaitFor([&] {
        const SIOResult result = run.Session().Read(tag);
        text = result.Succeeded() ? CHostCommands::ValueText(result.value.Get())
                                  : CHostCommands::ErrorText(result.hr) + " " + result.errorText;
        return text.find("4321") != std::string::npos;
    })) << text << "\n" << run.Log();
}

// The controlled station's whole answer to the general interrogation (ACTCON, the points, ACTTERM)
// in a single TCP write: the interrogation succeeds and stores every point.
TEST(CTagClockSyncMasterIntegrationTest, AnInterrogationAnsweredInOneWrite)
{
    CPeer104Run run;
    ASSERT_TRUE(run.StartPeer(kSlavePeer)) << run.Peer().Problem();
    run.Command(R"({"cmd": "sp", "ioa": 100, "value": 1})");
    run.Command(R"({"cmd": "me", "ioa": 200, "value": 2.5})");
    run.Command(R"({"cmd": "set", "joined": true})");
    ASSERT_TRUE(run.StartDriver(104, "IEC.Interrogate.AutoRun = 1\nIEC.Interrogate.WaitACTTERM = 1\n"
                                     "IEC.AppTimeout = 4\n"));
    ASSERT_TRUE(run.WaitPeer("\"event\": \"command\"", "\"QOI\": 20")) << run.PeerText();
    // ACTCON, the two points and ACTTERM in one write
    EXPECT_TRUE(run.WaitPeer("\"event\": \"joined\"", "\"frames\": 4")) << run.PeerText();
    EXPECT_TRUE(run.WaitLog("cot=10(actterm)")) << run.Log();
    EXPECT_TRUE(run.WaitLog("App_WriteToCache SP:100")) << run.Log();
    EXPECT_TRUE(run.WaitLog("App_WriteToCache MEf:200")) << run.Log();
    EXPECT_EQ(run.LogCount("GeneralInterrogation: failed"), 0u) << run.Log();
    // The host reads the interrogated values.
    for (const auto& [tag, shown] : {std::pair<CTagAddress, const char*>{CTagAddress::Numbers(1, 1, 1, 100), "1"},
                                     std::pair<CTagAddress, const char*>{CTagAddress::Numbers(1, 1, 13, 200), "2.5"}}) {
        const SIOResult result = run.Session().Read(tag);
        ASSERT_TRUE(result.Succeeded()) << CHostCommands::ErrorText(result.hr);
        EXPECT_NE(CHostCommands::ValueText(result.value.Get()).find(shown), std::string::npos)
            << CHostCommands::ValueText(result.value.Get());
    }
}

} // namespace
