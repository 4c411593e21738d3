// The interrogation, clock synchronisation and counter interrogation of a controlling 101 station
// (role 101, unbalanced) run by the driver instance on a serial channel over a pseudo-terminal,
// with the independent 101 peer as the controlled station: the scheduled general interrogation at
// the activation, the scheduled clock synchronisation (the time within a second of the peer's own),
// a group tag, and counter interrogations sent while the station polls, each arriving once with the
// frame count bit in step.
#include "iec/CIEC.h"
#include "iec/CStation.h"
#include "kit/CConfigData.h"
#include "kit/EIOOperation.h"
#include "kit/TComPtr.h"
#include "tests/kit/CIOHostTestFixture.h"
#include "tests/support/CPeer101Line.h"
#include "tests/support/CSerialPortMapFile.h"
#include "tests/support/CTestIECFactory.h"
#include "tests/support/CValueHolder.h"
#include "tests/support/PlatformTestWait.h"
#include "tests/support/TestGlobals.h"
#include "tests/support/TestRequest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {
using platform::test::WaitUntil;

constexpr std::uint32_t kBoundMs = 20000;
constexpr std::uint16_t kPort = 7;
constexpr std::int16_t kStation = 1;

class CTagGeneralInterrogationMasterIntegrationTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_logger = TComPtr<CLogFileRecorder>::Attach(new CLogFileRecorder);
        ASSERT_EQ(CreateTestGlobals(m_logger.Get(), m_globals), S_OK);
        m_factory = TComPtr<CTestIECFactory>::Attach(new CTestIECFactory(m_globals.Get()));
    }
    void TearDown() override
    {
        if (m_factory) m_factory->StopComm(0, 0, 0, 0);
        m_peer.Stop();
        if (m_factory) m_factory->ForgetLastHost();
        m_factory.Reset();
        m_globals.Reset();
    }

    // The peer as the controlled station 1 (link address 1), then the driver as its master on COM7.
    void Start(const std::vector<std::pair<std::string, std::uint32_t>>& settings)
    {
        ASSERT_TRUE(m_peer.Start({"--addresses", "1"})) << m_peer.Problem();
        // Points the interrogation reports, counters for the counter interrogation.
        ASSERT_TRUE(m_peer.Command(R"({"cmd": "sp", "address": 1, "ioa": 100, "value": 1})"));
        ASSERT_TRUE(m_peer.Command(R"({"cmd": "me", "address": 1, "ioa": 200, "value": 2.5, "class": 2})"));
        ASSERT_TRUE(m_peer.Command(R"({"cmd": "set", "counters": [{"ioa": 7, "counter": 4321}]})"));
        m_map = std::make_unique<CSerialPortMapFile>(
            std::vector<std::pair<std::uint16_t, std::string>>{{kPort, m_peer.PtyPath()}});
        CConfigData store(m_globals.Get());
        store.SetNumber("IEC.Protocol", 101);
        store.SetNumber("IEC.SlavePollTime", 10);
        store.SetNumber("IEC.Octets.CommonAddress", 1);
        store.SetNumber("IEC.Octets.INFOOBJ", 2);
        store.SetNumber("IEC.AppTimeout", 2);
        store.SetNumber("IEC.Stations.UseFixedList", 1);
        store.SetNumber("IEC.Stations.Count", 1);
        store.SetNumber("IEC.Stations(0).N1B1", kStation);
        store.SetNumber("IEC.Stations(0).DataLinkAddress", 1);
        store.SetNumber("IEC.Stations(0).CommonAddress", 1);
        store.SetString("IO.Type", "Serial");
        store.SetNumber("IO.Serial.Port", kPort);
        store.SetNumber("IO.Serial.Baudrate", 9600);
        store.SetNumber("IO.TimeoutMs", 400);
        for (const auto& [key, value] : settings) store.SetNumber(key.c_str(), value);
        ASSERT_TRUE(store.SaveGenericConfig(m_settings));
        ASSERT_EQ(m_factory->SetSettingsHandle(m_settings), S_OK);
        ASSERT_EQ(m_factory->StartComm(0, 0, 0, 0), S_OK);
    }

    HRESULT Tag(EIOOperation operation, std::int16_t n2, std::uint16_t n3, std::uint16_t n4, CValueHolder& value)
    {
        SIORequest request = MakeTestRequest(operation, kStation, n2, n3, n4);
        request.m_value = value;
        return m_factory->IO(&request, value);
    }

    // The command events the peer logged for a type id, from start on.
    std::vector<std::string> Commands(int type, std::size_t start = 0)
    {
        return m_peer.Select("\"type\": " + std::to_string(type) + "}", start);
    }

    TComPtr<CLogFileRecorder> m_logger;
    CIOGlobalsPtr m_globals;
    TComPtr<CTestIECFactory> m_factory;
    std::unique_ptr<CSerialPortMapFile> m_map;
    CValueHolder m_settings;
    CPeer101Line m_peer;
};

TEST_F(CTagGeneralInterrogationMasterIntegrationTest, InterrogatesSynchronisesAndCountsOverTheLine)
{
    Start({{"IEC.Interrogate.AutoRun", 1}, {"IEC.Interrogate.WaitACTTERM", 1}, {"IEC.ClockSync.AutoRun", 1}});

    // At the activation: the general interrogation, answered with ACTCON, the points, ACTTERM ...
    ASSERT_GE(m_peer.WaitForAll({"\"event\": \"command\"", "\"name\": \"C_IC_NA_1\"", "\"QOI\": 20"}, 0, kBoundMs), 0);
    // ... and the clock synchronisation, whose time is the computer's local time.
    const long clock = m_peer.WaitFor("\"event\": \"clock\"", 0, kBoundMs);
    ASSERT_GE(clock, 0);
    const std::string line = m_peer.Lines()[static_cast<std::size_t>(clock)];
    const std::string offset = line.substr(line.find("\"offset\": ") + 10);
    EXPECT_LT(std::abs(std::atof(offset.c_str())), 1.0) << line;
    EXPECT_NE(line.find("\"su\": 0"), std::string::npos) << "the request carries SU 0";

    TComPtr<CIEC> host = m_factory->LastHost();
    ASSERT_TRUE(host);
    TComPtr<CStation> station = host->FindStationById(kStation);
    ASSERT_TRUE(station);
    // The interrogated values reach the point store (one equal to the spontaneous value before it
    // is not queued twice).
    EXPECT_TRUE(WaitUntil([&] { return m_logger->Contains("cot=10(actterm)"); }, kBoundMs));
    EXPECT_TRUE(m_logger->Contains("App_WriteToCache SP:100"));
    EXPECT_TRUE(m_logger->Contains("App_WriteToCache MEf:200"));
    EXPECT_FALSE(m_logger->Contains("GeneralInterrogation: failed")) << m_logger->Text();
    EXPECT_FALSE(m_logger->Contains("ClockSincronization: failed")) << m_logger->Text();

    // A group tag: QOI 23, sent with SEND/CONFIRM; the tag reads 1.
    {
        CValueHolder value;
        EXPECT_EQ(Tag(EIOOperation::ReadValue, 103, 0, 0, value), S_OK);
        EXPECT_EQ(value.I32(), 1);
        EXPECT_GE(m_peer.WaitForAll({"\"event\": \"command\"", "\"name\": \"C_IC_NA_1\"", "\"QOI\": 23"}, 0, kBoundMs),
                  0);
    }

    // A host write of the clock tag synchronises once more.
    {
        const std::size_t mark = m_peer.Mark();
        CValueHolder value;
        hvSetU8(value, 0);
        EXPECT_EQ(Tag(EIOOperation::WriteValue, 2, 0, 0, value), S_OK);
        EXPECT_GE(m_peer.WaitFor("\"event\": \"clock\"", mark, kBoundMs), 0);
    }

    // Counter interrogations while the station polls: QCC 0x45 each time, each arriving once, the
    // frame count bit in step (no repetition seen, no FCB error).
    const std::size_t mark = m_peer.Mark();
    constexpr int kCounts = 200;
    for (int i = 0; i < kCounts; ++i) {
        CValueHolder value;
        hvSetU8(value, 0);
        ASSERT_EQ(Tag(EIOOperation::WriteValue, 3, 1, 5, value), S_OK) << i;
    }
    EXPECT_TRUE(WaitUntil(
        [&] { return m_peer.Select("\"event\": \"counter interrogation\"", mark).size() >= std::size_t(kCounts); },
        kBoundMs));
    const std::vector<std::string> counts = m_peer.Select("\"event\": \"counter interrogation\"", mark);
    EXPECT_EQ(counts.size(), std::size_t(kCounts));
    for (const std::string& count : counts) {
        EXPECT_NE(count.find("\"frz\": 1"), std::string::npos) << count;
        EXPECT_NE(count.find("\"rqt\": 5"), std::string::npos) << count;
    }
    EXPECT_EQ(m_peer.Select("\"event\": \"repeat\"", 0), std::vector<std::string>{});
    EXPECT_EQ(m_peer.Select("\"event\": \"fcb error\"", 0), std::vector<std::string>{});
    // The counters come back as ordinary data.
    EXPECT_TRUE(WaitUntil([&] { return station->GetPointStore().GetEventCount(15, 7) >= 1; }, kBoundMs));

    // Bad tags are refused.
    CValueHolder value;
    EXPECT_NE(Tag(EIOOperation::WriteValue, 3, 4, 5, value), S_OK);
    EXPECT_NE(Tag(EIOOperation::WriteValue, 2, 0, 1, value), S_OK);
    EXPECT_TRUE(m_logger->Contains("CounterInterrogation: invalid tag parameters"));
    EXPECT_TRUE(m_logger->Contains("ClockSincronization: invalid tag parameters"));
}

} // namespace
