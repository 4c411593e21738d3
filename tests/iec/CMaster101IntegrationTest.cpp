// The 101 controlled link (roles 1002 and 1004) run by the driver instance on a serial channel over a
// pseudo-terminal, with the independent 101 peer as the controlling station at the far end: the
// control octet of every answer, the frame count bit and the repetition of the last answer, the
// link that is not yet reset, several stations on one line, and the balanced role's own primary
// side (the reset of the master's link, E5).
#include "iec/CIEC.h"
#include "iec/CMaster101.h"
#include "iec/CStation.h"
#include "iec/app/CData.h"
#include "iec/app/CTagPrimitive.h"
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
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {
using platform::test::WaitUntil;

constexpr std::uint32_t kBoundMs = 20000;
constexpr std::uint16_t kPort = 7;

// The peer's timing: an answer within 0.5 s, no repeats of its own unless a test asks.
const std::vector<std::string> kPeerTiming = {"--timeout", "0.5", "--retries", "0", "--retry-interval", "0.2",
                                              "--poll-interval", "0.05"};

std::string Request(const std::string& function, std::uint32_t address = 1)
{
    return "{\"cmd\": \"request\", \"function\": \"" + function + "\", \"address\": " + std::to_string(address) + "}";
}

class CMaster101IntegrationTest : public testing::Test {
protected:
    using Settings = std::vector<std::pair<std::string, std::uint32_t>>;

    void SetUp() override
    {
        m_logger = TComPtr<CLogFileRecorder>::Attach(new CLogFileRecorder);
        ASSERT_EQ(CreateTestGlobals(m_logger.Get(), m_globals), S_OK);
        m_factory = TComPtr<CTestIECFactory>::Attach(new CTestIECFactory(m_globals.Get()));
    }
    void TearDown() override
    {
        Stop();
        if (m_factory) m_factory->ForgetLastHost();
        m_factory.Reset();
        m_globals.Reset();
    }

    // The driver, then the peer.
    void Stop()
    {
        if (m_factory) m_factory->StopComm(0, 0, 0, 0);
        m_peer->Stop();
    }

    // The peer as the controlling station of the role, then the driver on COM7 = its pty.
    void Start(std::int32_t protocol, std::vector<std::string> peerArgs, const Settings& settings = {})
    {
        const bool balanced = protocol == 1004;
        std::vector<std::string> args = {"--role", "controlling", "--mode", balanced ? "balanced" : "unbalanced"};
        args.insert(args.end(), kPeerTiming.begin(), kPeerTiming.end());
        args.insert(args.end(), peerArgs.begin(), peerArgs.end());
        m_peer = std::make_unique<CPeer101Line>();
        ASSERT_TRUE(m_peer->Start(args)) << m_peer->Problem();
        m_map.reset(); // gives the previous map back first
        m_map = std::make_unique<CSerialPortMapFile>(
            std::vector<std::pair<std::uint16_t, std::string>>{{kPort, m_peer->PtyPath()}});
        CConfigData store(m_globals.Get());
        store.SetNumber("IEC.Protocol", static_cast<std::uint32_t>(protocol));
        store.SetNumber("IEC.SlavePollTime", 10);
        store.SetNumber("IEC.Octets.CommonAddress", 1);
        store.SetNumber("IEC.Octets.INFOOBJ", 2);
        store.SetNumber("IEC.LinkRetries", 0);
        store.SetString("IO.Type", "Serial");
        store.SetNumber("IO.Serial.Port", kPort);
        store.SetNumber("IO.Serial.Baudrate", 9600);
        store.SetNumber("IO.TimeoutMs", 400);
        for (const auto& [key, value] : settings) store.SetNumber(key.c_str(), value);
        ASSERT_TRUE(store.SaveGenericConfig(m_settings));
        ASSERT_EQ(m_factory->SetSettingsHandle(m_settings), S_OK);
        ASSERT_EQ(m_factory->StartComm(0, 0, 0, 0), S_OK);
    }

    // Sends one command and waits for its end: an answer the peer checked, or its time-out. The
    // control octet of the answer, or "" when none came.
    std::string Ask(const std::string& command)
    {
        const std::size_t mark = m_peer->Mark();
        EXPECT_TRUE(m_peer->Command(command));
        long check = -1;
        long timeout = -1;
        EXPECT_TRUE(WaitUntil(
            [&] {
                check = m_peer->WaitFor("\"event\": \"check\"", mark, 0);
                timeout = m_peer->WaitFor("\"event\": \"timeout\"", mark, 0);
                return check >= 0 || timeout >= 0;
            },
            kBoundMs))
            << command;
        if (check < 0) return "";
        const std::vector<std::string> controls = m_peer->ReceivedControls(mark);
        return controls.empty() ? std::string() : controls.front();
    }

    TComPtr<CMaster101> Station(std::uint32_t id)
    {
        const TComPtr<CIEC> host = m_factory->LastHost();
        if (!host) return {};
        const TComPtr<CStation> station = host->FindStationById(id);
        return TComPtr<CMaster101>(dynamic_cast<CMaster101*>(station.Get()));
    }

    bool LogHas(const std::string& text)
    {
        return WaitUntil([&] { return m_logger->Contains(text); }, kBoundMs);
    }

    TComPtr<CLogFileRecorder> m_logger;
    CIOGlobalsPtr m_globals;
    TComPtr<CTestIECFactory> m_factory;
    std::unique_ptr<CSerialPortMapFile> m_map;
    CValueHolder m_settings;
    std::unique_ptr<CPeer101Line> m_peer = std::make_unique<CPeer101Line>();
};

// Unbalanced: the answers to each request, octet for octet, from a link never reset to a working
// one, and the repetition of the last answer to a frame with FCV (also with a status request
// between, whose answer is not the one repeated).
TEST_F(CMaster101IntegrationTest, UnbalancedAnswersEachRequestWithItsControlOctet)
{
    Start(1002, {"--passive"}, {{"IEC.DontSendEI", 1}, {"IEC.Class2MayRespondClass1", 0}});
    struct SStep {
        const char* what;
        std::string command;
        const char* control; // "" no answer
        int queue = 0;       // an event queued into class 1 or 2 first
    };
    const std::vector<SStep> steps = {
        {"class 2 before any reset", Request("REQ_CLASS2"), ""},
        {"status before any reset", Request("REQ_STATUS"), "0B"},
        {"reset of link", Request("RESET_LINK"), "00"},
        {"class 2 with nothing queued", Request("REQ_CLASS2"), "09"},
        {"access demand", Request("REQ_ACCESS"), "0B"},
        {"reset of the user process", Request("RESET_USER"), "01"},
        {"test of the link", Request("TEST_LINK"), "00"},
        {"class 1 with nothing queued", Request("REQ_CLASS1"), "09"},
        {"repeat of the class 1 request", "{\"cmd\": \"repeat\", \"address\": 1}", "09"},
        {"status between", Request("REQ_STATUS"), "0B"},
        {"repeat again", "{\"cmd\": \"repeat\", \"address\": 1}", "09"},
        {"status while class 1 waits", Request("REQ_STATUS"), "2B", 1},
        {"access demand while class 1 waits", Request("REQ_ACCESS"), "2B"},
        {"class 2 data while class 1 waits", Request("REQ_CLASS2"), "28", 2},
        {"class 2 with only class 1 waiting", Request("REQ_CLASS2"), "29"},
        {"test of the link while class 1 waits", Request("TEST_LINK"), "20"},
        {"reset of the user process while class 1 waits", Request("RESET_USER"), "21"},
        {"class 1: its last event clears ACD", Request("REQ_CLASS1"), "08"},
        {"status afterwards", Request("REQ_STATUS"), "0B"},
    };
    std::uint32_t ioa = 100;
    for (const SStep& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.queue != 0) {
            const TComPtr<CMaster101> station = Station(1);
            ASSERT_TRUE(station);
            const CData event(*station, station->GetRecord(), 3, 1, ioa++, 1);
            ASSERT_EQ(step.queue == 1 ? station->AddClass1Event(event) : station->AddClass2Event(event), S_OK);
        }
        EXPECT_EQ(Ask(step.command), step.control);
    }
    EXPECT_TRUE(LogHas("ERROR: slave not yet activated"));
    EXPECT_TRUE(LogHas("ERROR: expected FCB bit OFF, resending last packet"));
    EXPECT_TRUE(LogHas("Master 1 created"));
    const TComPtr<CMaster101> station = Station(1);
    ASSERT_TRUE(station);
    EXPECT_EQ(station->GetExpectedFcb(), 0u);
}

// Several stations on one line, by link address: each is reset and polled on its own, every answer
// carries its own address and passes the peer's check, and a frame for one is never answered by
// the other.
TEST_F(CMaster101IntegrationTest, TwoStationsShareOneLine)
{
    Start(1002, {"--addresses", "1,2"});
    ASSERT_GE(m_peer->WaitForAll({"\"event\": \"link ready\"", "\"address\": 1"}, 0, kBoundMs), 0);
    ASSERT_GE(m_peer->WaitForAll({"\"event\": \"link ready\"", "\"address\": 2"}, 0, kBoundMs), 0);
    const std::size_t mark = m_peer->Mark();
    ASSERT_GE(m_peer->WaitForAll({"\"event\": \"check\"", "\"address\": 1", "REQ_CLASS2"}, mark, kBoundMs), 0);
    ASSERT_GE(m_peer->WaitForAll({"\"event\": \"check\"", "\"address\": 2", "REQ_CLASS2"}, mark, kBoundMs), 0);
    // each station's first user data: its end of initialisation (cause 4, COI 2)
    for (const char* address : {"\"address\": 1", "\"address\": 2"}) {
        const long first = m_peer->WaitForAll({"\"event\": \"asdu\"", address}, 0, kBoundMs);
        ASSERT_GE(first, 0) << address;
        const std::string line = m_peer->Lines()[static_cast<std::size_t>(first)];
        EXPECT_NE(line.find("\"type\": 70"), std::string::npos) << line;
        EXPECT_NE(line.find("\"cause\": 4"), std::string::npos) << line;
    }
    m_peer->Stop();
    EXPECT_EQ(m_peer->Select("\"ok\": false"), std::vector<std::string>{});
    EXPECT_EQ(m_peer->Select("\"event\": \"timeout\"", mark), std::vector<std::string>{});
    for (std::uint32_t id : {1u, 2u}) {
        const TComPtr<CMaster101> station = Station(id);
        ASSERT_TRUE(station) << id;
        EXPECT_TRUE(station->GetActivation().Has(EActivationFlags::LinkActive)) << id;
    }
    EXPECT_TRUE(LogHas("Master 2 created"));
}

// Balanced: the master resets the station's link, the station confirms and resets the master's
// link in turn (status, then reset); a link test is confirmed with E5 when "IEC.EnableCC1Ack" is
// set; a repeated test gets the same answer; the master's E5 confirms the station's own reset.
TEST_F(CMaster101IntegrationTest, BalancedLinkStartsBothWays)
{
    Start(1004, {}, {{"IEC.EnableCC1Ack", 1}, {"IEC.DontSendEI", 1}});
    ASSERT_GE(m_peer->WaitFor("\"event\": \"link ready\"", 0, kBoundMs), 0);
    ASSERT_GE(m_peer->WaitFor("\"event\": \"reset of link\"", 0, kBoundMs), 0);
    ASSERT_TRUE(LogHas("LINKACTIVE"));
    // the station's own frames: status of the master's link, then its reset (DIR 0, PRM 1)
    const std::vector<std::string> sent = m_peer->Select("\"prm\": 1", 0);
    std::vector<std::string> own;
    for (const std::string& line : sent) {
        if (line.rfind("{\"dir\": \"rx\"", 0) == 0) own.push_back(CPeer101Line::ControlOf(CPeer101Line::Field(line, "hex")));
    }
    ASSERT_GE(own.size(), 2u);
    EXPECT_EQ(own[0], "49");
    EXPECT_EQ(own[1], "40");

    EXPECT_EQ(Ask("{\"cmd\": \"test\"}"), "E5");
    EXPECT_EQ(Ask("{\"cmd\": \"repeat\"}"), "E5");
    EXPECT_TRUE(LogHas("ERROR: expected FCB bit OFF, resending last packet"));
    EXPECT_EQ(Ask(Request("REQ_STATUS")), "0B");

    // the master confirms with E5 from now on: the station's own reset of link succeeds with it
    const std::size_t mark = m_peer->Mark();
    ASSERT_TRUE(m_peer->Command(R"({"cmd": "set", "ack": "e5"})"));
    ASSERT_TRUE(m_peer->Command(R"({"cmd": "restart"})"));
    ASSERT_GE(m_peer->WaitFor("\"event\": \"link ready\"", mark, kBoundMs), 0);
    ASSERT_GE(m_peer->WaitFor("\"event\": \"reset of link\"", mark, kBoundMs), 0);
    EXPECT_GE(m_peer->WaitForAll({"\"dir\": \"tx\"", "\"hex\": \"E5\""}, mark, kBoundMs), 0);
    // the station's own user data, confirmed with E5: delivered once each, the FCB alternating
    const TComPtr<CMaster101> station = Station(1);
    ASSERT_TRUE(station);
    const std::size_t sends = m_peer->Mark();
    for (std::uint32_t ioa : {100u, 101u}) {
        const std::size_t before = m_peer->Mark();
        ASSERT_EQ(station->AddClass1Event(CData(*station, station->GetRecord(), 3, 1, ioa, 1)), S_OK);
        ASSERT_GE(m_peer->WaitForAll({"\"event\": \"asdu\"", "\"ioa\": " + std::to_string(ioa)}, before, kBoundMs), 0);
    }
    std::vector<std::string> data;
    for (const std::string& hex : m_peer->Frames("rx", sends)) {
        if (hex.rfind("68", 0) == 0) data.push_back(CPeer101Line::ControlOf(hex));
    }
    EXPECT_EQ(data, (std::vector<std::string>{"73", "53"}));
    EXPECT_FALSE(m_logger->Contains("Unconfirmed user data"));
    EXPECT_FALSE(m_logger->Contains("Incorrect packet received"));
    EXPECT_EQ(m_peer->Select("\"errors\": [\"DIR", 0), std::vector<std::string>{});
}

// Balanced, both stations with the same DIR: the master's frames are refused with their log line
// and never answered.
TEST_F(CMaster101IntegrationTest, BalancedRefusesTheSameDir)
{
    Start(1004, {}, {{"IEC.InvertDIR", 1}});
    EXPECT_TRUE(LogHas("ERROR: Both balanced stations are using the same DIR"));
    ASSERT_GE(m_peer->WaitFor("\"event\": \"timeout\"", 0, kBoundMs), 0);
    EXPECT_EQ(m_peer->Frames("rx"), std::vector<std::string>{});
}

// Balanced: the master stops confirming; the station's event is kept, and once the master
// confirms again it arrives after the station reset its own link (status, reset, FCB 1).
TEST_F(CMaster101IntegrationTest, BalancedUnconfirmedEventIsKeptAndSentAgain)
{
    Start(1004, {}, {{"IEC.DontSendEI", 1}});
    ASSERT_GE(m_peer->WaitFor("\"event\": \"reset of link\"", 0, kBoundMs), 0);
    ASSERT_TRUE(LogHas("LINKACTIVE"));
    ASSERT_TRUE(m_peer->Command(R"({"cmd": "set", "ack": false})"));
    ASSERT_TRUE(m_peer->Command(R"({"cmd": "ping", "id": "noack"})"));
    ASSERT_GE(m_peer->WaitForAll({"\"event\": \"pong\"", "noack"}, 0, kBoundMs), 0);
    const TComPtr<CMaster101> station = Station(1);
    ASSERT_TRUE(station);
    const std::size_t before = m_peer->Mark();
    ASSERT_EQ(station->AddClass1Event(CData(*station, station->GetRecord(), 3, 1, 500, 1)), S_OK);
    ASSERT_TRUE(LogHas("Unconfirmed user data (1 object(s)) kept for the next send"));
    EXPECT_TRUE(LogHas("Own link to be reset before the next user data"));
    ASSERT_TRUE(m_peer->Command(R"({"cmd": "set", "ack": true})"));
    // confirmed at last: the own FCB moved on (a confirmed send toggles it; the resets set it to 1)
    // and the list is empty
    ASSERT_TRUE(WaitUntil([&] { return station->GetOwnFcb() == 0 && station->GetClass1List().IsEmpty(); }, kBoundMs));
    ASSERT_TRUE(WaitUntil([&] { return m_peer->ReceivedControls(before).size() >= 4; }, kBoundMs));
    ASSERT_GE(m_peer->WaitForAll({"\"event\": \"asdu\"", "\"ioa\": 500"}, before, kBoundMs), 0);
    // every try went with FCB 1: the first after the link start, each later one after the station
    // reset its own link again
    std::vector<std::string> data;
    for (const std::string& hex : m_peer->Frames("rx", before)) {
        if (hex.rfind("68", 0) == 0) data.push_back(CPeer101Line::ControlOf(hex));
    }
    ASSERT_GE(data.size(), 2u);
    EXPECT_EQ(data, std::vector<std::string>(data.size(), "73"));
    EXPECT_FALSE(m_peer->Select("\"event\": \"reset of link\"", before).empty());
}

// A primitive of the test: it takes every single command of the master and answers it as the
// controlled side's primitives do, through the station's RespondToUserData.
class CAnswerPrimitive : public CTagPrimitive {
public:
    explicit CAnswerPrimitive(CStation& station) : CTagPrimitive(station) {}
    HRESULT OnIndication(const CIECFrame& frame, CData& item) override
    {
        if (item.DataUnitId().typeId != 45) return kNotMine;
        return static_cast<CMasterStation&>(GetStation()).RespondToUserData(frame);
    }
};

// "IEC.RespondAckOrData": the answer to user data a primitive took, in each role, as the peer saw it.
TEST_F(CMaster101IntegrationTest, UserDataAreAnsweredAsRespondAckOrDataSays)
{
    m_factory->SetStationMaker([](CIEC& host, const SStationDataFields& record) -> CStation* {
        auto* station = new (std::nothrow) CMaster101(host, record);
        if (station) station->AdoptPrimitive(new (std::nothrow) CAnswerPrimitive(*station));
        return station;
    });
    struct SRow {
        std::int32_t protocol;
        std::uint32_t respondUsing;
        const char* answer;
    };
    const SRow rows[] = {{1002, 0, "NO_DATA"}, {1002, 1, "ACK"}, {1002, 2, "NO_DATA"}, {1004, 2, "ACK"}};
    for (const SRow& row : rows) {
        SCOPED_TRACE(std::to_string(row.protocol) + " answering with " + std::to_string(row.respondUsing));
        Start(row.protocol, {"--no-poll"}, {{"IEC.RespondAckOrData", row.respondUsing}, {"IEC.DontSendEI", 1}});
        ASSERT_GE(m_peer->WaitFor("\"event\": \"link ready\"", 0, kBoundMs), 0);
        const std::size_t mark = m_peer->Mark();
        ASSERT_TRUE(m_peer->Command(R"({"cmd": "sc", "ioa": 5, "value": 1})"));
        const long check = m_peer->WaitForAll({"\"event\": \"check\"", "USER_DATA_CONFIRM"}, mark, kBoundMs);
        ASSERT_GE(check, 0);
        const std::string line = m_peer->Lines()[static_cast<std::size_t>(check)];
        EXPECT_NE(line.find(std::string("\"answer\": \"") + row.answer + "\""), std::string::npos) << line;
        Stop();
    }
}

} // namespace
