// The controlled 101 station (role 1002) answering interrogation and clock synchronisation itself,
// run by the driver instance on a serial channel over a pseudo-terminal, with the independent 101
// peer as the controlling station polling it: the general interrogation comes back as ACTCON,
// cause-20 data and ACTTERM over class 2 polls; a group interrogation, a bad cause and a clock
// synchronisation in the default mode are answered negatively, the computer's clock untouched; a
// clock synchronisation for 31 February is refused and the station keeps working.
#include "iec/CIEC.h"
#include "iec/CStation.h"
#include "iec/app/CData.h"
#include "kit/CConfigData.h"
#include "kit/TComPtr.h"
#include "tests/kit/CIOHostTestFixture.h"
#include "tests/support/CPeer101Line.h"
#include "tests/support/CSerialPortMapFile.h"
#include "tests/support/CTestIECFactory.h"
#include "tests/support/CValueHolder.h"
#include "tests/support/PlatformTestWait.h"
#include "tests/support/TestGlobals.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {
using platform::test::WaitUntil;

constexpr std::uint32_t kBoundMs = 20000;
constexpr std::uint16_t kPort = 7;

const std::vector<std::string> kPeerTiming = {"--timeout", "0.5", "--retries", "1", "--retry-interval", "0.2",
                                              "--poll-interval", "0.05"};

class CTagGeneralInterrogationSlaveIntegrationTest : public testing::Test {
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

    void Start()
    {
        std::vector<std::string> args = {"--role", "controlling", "--mode", "unbalanced"};
        args.insert(args.end(), kPeerTiming.begin(), kPeerTiming.end());
        ASSERT_TRUE(m_peer.Start(args)) << m_peer.Problem();
        m_map = std::make_unique<CSerialPortMapFile>(
            std::vector<std::pair<std::uint16_t, std::string>>{{kPort, m_peer.PtyPath()}});
        CConfigData store(m_globals.Get());
        store.SetNumber("IEC.Protocol", 1002);
        store.SetNumber("IEC.SlavePollTime", 10);
        store.SetNumber("IEC.Octets.CommonAddress", 1);
        store.SetNumber("IEC.Octets.INFOOBJ", 2);
        store.SetNumber("IEC.LinkRetries", 0);
        store.SetNumber("IEC.DontSendEI", 1);
        store.SetNumber("IEC.RespondAckOrData", 1); // user data is confirmed with ACK, as the standard has it
        store.SetString("IO.Type", "Serial");
        store.SetNumber("IO.Serial.Port", kPort);
        store.SetNumber("IO.Serial.Baudrate", 9600);
        store.SetNumber("IO.TimeoutMs", 400);
        ASSERT_TRUE(store.SaveGenericConfig(m_settings));
        ASSERT_EQ(m_factory->SetSettingsHandle(m_settings), S_OK);
        ASSERT_EQ(m_factory->StartComm(0, 0, 0, 0), S_OK);
    }

    // Sends one ASDU to the station and waits for the ASDU it answers with: of that name, that
    // cause and P/N. Its line, or "".
    std::string AskFor(const std::string& asdu, const std::string& name, int cause, int negative)
    {
        const std::size_t mark = m_peer.Mark();
        EXPECT_TRUE(m_peer.Command("{\"cmd\": \"asdu\", \"address\": 1, \"asdu\": " + asdu + "}"));
        const long at = m_peer.WaitForAll({"\"event\": \"asdu\"", "\"name\": \"" + name + "\"",
                                           "\"cause\": " + std::to_string(cause) + ",",
                                           "\"pn\": " + std::to_string(negative)},
                                          mark, kBoundMs);
        return at < 0 ? std::string() : m_peer.Lines()[static_cast<std::size_t>(at)];
    }

    TComPtr<CLogFileRecorder> m_logger;
    CIOGlobalsPtr m_globals;
    TComPtr<CTestIECFactory> m_factory;
    std::unique_ptr<CSerialPortMapFile> m_map;
    CValueHolder m_settings;
    CPeer101Line m_peer;
};

TEST_F(CTagGeneralInterrogationSlaveIntegrationTest, AnswersInterrogationAndClockSynchronisationItself)
{
    Start();
    ASSERT_GE(m_peer.WaitFor("\"event\": \"link ready\"", 0, kBoundMs), 0);
    TComPtr<CIEC> host = m_factory->LastHost();
    ASSERT_TRUE(host);
    TComPtr<CStation> station;
    ASSERT_TRUE(WaitUntil([&] { return (station = host->FindStationById(1)).Get() != nullptr; }, kBoundMs));
    // Two points in the store, as host writes leave them.
    for (const auto& [type, ioa, number] : {std::tuple<std::uint16_t, std::uint32_t, double>{1, 5, 1},
                                           std::tuple<std::uint16_t, std::uint32_t, double>{13, 7, 2.5}}) {
        CData item(*station, station->GetRecord(), 3, type, ioa, 0);
        hvSetR64(item.GetValue(), number);
        ASSERT_GE(station->GetPointStore().App_WriteToCache(item, 0), 0);
    }

    // The general interrogation: ACTCON, the two points with cause 20, ACTTERM, over class 2 polls.
    const std::size_t mark = m_peer.Mark();
    EXPECT_NE(AskFor(R"({"type": "C_IC_NA_1", "cause": 6, "ca": 1, "objects": [{"ioa": 0, "QOI": 20}]})",
                     "C_IC_NA_1", 10, 0),
              "");
    std::vector<std::string> answers;
    for (const std::string& line : m_peer.Select("\"event\": \"asdu\"", mark)) {
        const std::size_t name = line.find("\"name\": \"");
        const std::size_t cause = line.find("\"cause\": ");
        answers.push_back(line.substr(name + 9, 9) + "/" + line.substr(cause + 9, line.find(',', cause) - cause - 9));
    }
    EXPECT_EQ(answers, (std::vector<std::string>{"C_IC_NA_1/7", "M_SP_NA_1/20", "M_ME_NC_1/20", "C_IC_NA_1/10"}));

    // A group interrogation gets the negative confirmation with its qualifier.
    const std::string group = AskFor(R"({"type": "C_IC_NA_1", "cause": 6, "ca": 1, "objects": [{"ioa": 0, "QOI": 21}]})",
                                     "C_IC_NA_1", 7, 1);
    EXPECT_NE(group.find("\"QOI\": 21"), std::string::npos) << group;
    // Another cause: unknown cause, negative.
    EXPECT_NE(AskFor(R"({"type": "C_IC_NA_1", "cause": 3, "ca": 1, "objects": [{"ioa": 0, "QOI": 20}]})",
                     "C_IC_NA_1", 45, 1),
              "");
    // The clock synchronisation in the default mode: refused, the received time echoed.
    // (Each command is one line for the peer.)
    const std::string clock = AskFor(
        R"({"type": "C_CS_NA_1", "cause": 6, "ca": 1, "objects": [{"ioa": 0, "CP56Time2a": )"
        R"({"ms": 30500, "minute": 15, "hour": 9, "day": 8, "month": 3, "year": 15}}]})",
        "C_CS_NA_1", 7, 1);
    EXPECT_NE(clock.find("2015-03-08 09:15:30.500"), std::string::npos) << clock;
    EXPECT_TRUE(m_logger->Contains("ClockSincronization:  refused, command is disabled")) << m_logger->Text();

    EXPECT_EQ(m_peer.Select("\"ok\": false"), std::vector<std::string>{});

    // 31 February (last: the peer sends it again after each NACK): refused at the link and logged;
    // the station answers every repetition.
    const std::size_t before = m_peer.Mark();
    EXPECT_TRUE(m_peer.Command(
        R"({"cmd": "asdu", "address": 1, "asdu": {"type": "C_CS_NA_1", "cause": 6, "ca": 1, "objects": [{"ioa": 0, )"
        R"("CP56Time2a": {"ms": 0, "minute": 0, "hour": 10, "day": 31, "month": 2, "year": 15}}]}})"));
    EXPECT_GE(m_peer.WaitForAll({"\"event\": \"check\"", "\"answer\": \"NACK\"", "USER_DATA_CONFIRM"}, before,
                                kBoundMs),
              0);
    EXPECT_TRUE(WaitUntil([&] { return m_peer.Select("\"answer\": \"NACK\"", before).size() >= 3; }, kBoundMs));
    EXPECT_TRUE(m_logger->Contains("hvXToTime(31/02/2015 10:00:00.000) failed"));
    for (const std::string& line : m_peer.Select("\"event\": \"asdu\"", before)) {
        EXPECT_EQ(line.find("C_CS_NA_1"), std::string::npos) << "no answer of the application: " << line;
    }
    EXPECT_EQ(m_peer.Select("\"ok\": false"), std::vector<std::string>{});
}

} // namespace
