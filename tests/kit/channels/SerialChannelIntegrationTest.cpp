// A whole driver instance (the test factory with the test protocol object) on "IO.Type" Serial, with
// COM7 mapped to a pseudo-terminal whose master plays the far end: frames both ways, the received ones
// read by the connection thread through the protocol object's frame receive path (CanReceive,
// ReadFrame, ProcessFrame), counted in the special statistics tags (N1 = -1, N3 = 0, N4 = 1000 and up),
// and the open failure as a host event of source -2 read through the event tag.

#include "kit/CBuffer.h"
#include "kit/CConfigData.h"
#include "kit/CIOGlobals.h"
#include "kit/CIOHost.h"
#include "kit/EIOOperation.h"
#include "kit/IIODriverInstance.h"
#include "kit/TComPtr.h"
#include "morvel/morvel.h"
#include "platform/ThisThread.h"
#include "tests/kit/CRecordingLogger.h"
#include "tests/kit/channels/ChannelStatisticsTags.h"
#include "tests/support/CSerialPortMapFile.h"
#include "tests/support/CSerialPtyPair.h"
#include "tests/support/CSpecialTagReader.h"
#include "tests/support/CTestFactory.h"
#include "tests/support/CTestProtocolHost.h"
#include "tests/support/CValueHolder.h"
#include "tests/support/PlatformTestWait.h"
#include "tests/support/TestGlobals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::uint32_t kBoundMs = 10000;
constexpr std::uint16_t kPort = 7;

using SEventRow = CSpecialTagReader::SEventRow;

class SerialChannelIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_pty.IsValid()) << m_pty.Problem();
        m_logger = TComPtr<CRecordingLogger>::Attach(new CRecordingLogger);
        ASSERT_EQ(CreateTestGlobals(m_logger.Get(), m_globals), S_OK);
        m_factory = new CTestFactory(m_globals.Get());
        // The protocol object reads frames on the connection thread, as a protocol does.
        m_factory->SetConfigure([](CTestProtocolHost& host) { host.SetFrameReceive(true); });
        m_instance = m_factory;
        m_tags.SetInstance(m_instance);
    }

    void TearDown() override
    {
        if (m_instance) {
            m_instance->StopComm(0, 0, 0, 0);
            m_factory->ForgetLastHost();
            m_instance->Release();
            m_instance = nullptr;
        }
        m_globals.Reset();
    }

    // Hands the instance the kit's defaults with "IO.Type" Serial and what fill adds, then starts it.
    bool Start(const std::function<void(CConfigData&)>& fill)
    {
        CConfigData store(m_globals.Get());
        store.SetDefaults();
        store.SetString("IO.Type", "Serial");
        store.SetNumber("IO.Serial.Port", kPort);
        if (fill) fill(store);
        CValueHolder settings;
        EXPECT_TRUE(store.SaveGenericConfig(settings));
        EXPECT_EQ(m_instance->SetSettingsHandle(settings), S_OK);
        const HRESULT started = m_instance->StartComm(0, 0, 0, 0);
        EXPECT_EQ(started, S_OK);
        return started == S_OK;
    }

    bool Logged(const std::string& part)
    {
        const auto lines = m_logger->Lines();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const CRecordingLogger::SLine& line) { return line.text.find(part) != std::string::npos; });
    }

    // A statistics tag as the host reads it (the drvIO value argument).
    std::uint32_t Statistic(std::uint16_t n4)
    {
        CValueHolder value;
        EXPECT_EQ(m_tags.Read(EIOOperation::ReadValue, n4, value), S_OK) << n4;
        std::uint32_t number = 0xFFFFFFFFu;
        EXPECT_TRUE(hvGetU32(value, &number)) << n4;
        return number;
    }

    // "IO.PhysicalLayerStatus" (the value inside the request).
    std::int32_t ChannelState()
    {
        CValueHolder argument;
        if (m_tags.Read(EIOOperation::ReadValue, kTagChannelState, argument) != S_OK) return -1;
        std::int32_t state = -1;
        hvGetI32(m_tags.RequestValue(), &state);
        return state;
    }

    // Takes the queued host events (the event tag empties the queue) and keeps them in m_events.
    void CollectEvents()
    {
        for (SEventRow& event : m_tags.TakeEvents()) m_events.push_back(std::move(event));
    }

    bool HasEvent(std::int32_t source, std::int32_t code)
    {
        return std::any_of(m_events.begin(), m_events.end(),
                           [&](const SEventRow& row) { return row.source == source && row.code == code; });
    }

    CSerialPtyPair m_pty;
    CSerialPortMapFile m_map {{{kPort, m_pty.SlavePath()}}};
    TComPtr<CRecordingLogger> m_logger;
    CIOGlobalsPtr m_globals;
    CTestFactory* m_factory = nullptr;
    IIODriverInstance* m_instance = nullptr;
    CSpecialTagReader m_tags;
    std::vector<SEventRow> m_events;
};

TEST_F(SerialChannelIntegrationTest, FramesTravelBothWaysThroughTheConnectionThreadAndAreCounted)
{
    ASSERT_TRUE(Start([](CConfigData& store) {
        store.SetNumber("IO.Serial.Baudrate", 19200);
        store.SetNumber("IO.TimeoutMs", 500);
    }));
    ASSERT_TRUE(platform::test::WaitUntil([&] { return ChannelState() == 2; }, kBoundMs));
    ASSERT_TRUE(m_pty.WaitRaw());
    const TComPtr<CTestProtocolHost> protocol = m_factory->LastHost();
    ASSERT_TRUE(protocol);

    // Frames written at the far end are read by the connection thread and handed to the protocol
    // object's ProcessFrame, in the test framing (a length octet, then the octets): the road a
    // protocol's unsolicited frames take. The test thread reads nothing itself.
    ASSERT_TRUE(m_pty.Send({4, 0x10, 0x5B, 0x01, 0x5C, 2, 0xE5, 0xA2}));
    ASSERT_TRUE(protocol->WaitForFrames(2, kBoundMs));
    EXPECT_EQ(protocol->Frames(), (std::vector<std::string>{"10 5B 01 5C", "E5 A2"}));
    for (const std::uint32_t thread : protocol->FrameThreads()) EXPECT_NE(thread, platform::CurrentThreadId());
    EXPECT_EQ(Statistic(kTagTotalBytesRecv), 8u);
    EXPECT_EQ(Statistic(kTagPartialBytesRecv), 8u);

    // Octets the protocol sends arrive at the far end.
    TComPtr<IIOInterface> channel = protocol->Channel();
    ASSERT_TRUE(channel);
    CBuffer frame;
    const std::uint8_t octets[] = {0x68, 0x04, 0x07, 0x00, 0x00, 0x00};
    ASSERT_EQ(frame.AppendBytes(octets, sizeof octets), S_OK);
    STransactCounters counters;
    EXPECT_EQ(channel->Transact(&frame, nullptr, &counters), S_OK);
    EXPECT_EQ(counters.FramesSent, 1u);
    EXPECT_EQ(m_pty.Receive(sizeof octets, 2000), std::vector<std::uint8_t>(octets, octets + sizeof octets));
    EXPECT_EQ(Statistic(kTagTotalBytesSent), 6u);
    EXPECT_EQ(Statistic(kTagPartialBytesSent), 6u);
    EXPECT_EQ(Statistic(kTagTotalConnectionCount), 1u);

    // The connection as the host saw it.
    CollectEvents();
    EXPECT_TRUE(HasEvent(-1, 4));
    EXPECT_TRUE(HasEvent(-1, 6));
    EXPECT_FALSE(HasEvent(-2, 0));
    EXPECT_TRUE(Logged("Opening COM7:19200,8,NONE,1 ..."));

    // drvStopComm closes the port and gives the line its settings back.
    channel.Reset();
    EXPECT_EQ(m_instance->StopComm(0, 0, 0, 0), S_OK);
    EXPECT_TRUE(m_pty.WaitCanonical());
}

TEST_F(SerialChannelIntegrationTest, APortThatCannotBeOpenedPostsTheSerialEventAndIsRetried)
{
    struct SCase {
        const char* name;
        std::uint32_t port;
        std::string device;
        std::string text;
    };
    const SCase cases[] = {
        {"NotInTheMap", 8, "", "Error opening serial port: failed to open port COM8 (windows error 2)"},
        {"DeviceMissing", kPort, "/dev/pelorin-no-such-device",
         "Error opening serial port: failed to open port COM7 (windows error 2)"},
    };
    for (const SCase& row : cases) {
        SCOPED_TRACE(row.name);
        std::vector<std::pair<std::uint16_t, std::string>> ports = {{kPort, m_pty.SlavePath()}};
        if (!row.device.empty()) ports = {{kPort, row.device}};
        CSerialPortMapFile map(ports);
        m_events.clear();
        // The kit's defaults retry every 20 s.
        ASSERT_TRUE(Start([&](CConfigData& store) { store.SetNumber("IO.Serial.Port", row.port); }));
        ASSERT_TRUE(platform::test::WaitUntil(
            [&] {
                CollectEvents();
                return HasEvent(-1, 5);
            },
            kBoundMs));
        const auto serial = std::find_if(m_events.begin(), m_events.end(),
                                         [](const SEventRow& event) { return event.source == -2; });
        ASSERT_NE(serial, m_events.end());
        ASSERT_NE(serial, m_events.begin());
        ASSERT_NE(serial + 1, m_events.end());
        EXPECT_EQ(serial->severity, 2);
        EXPECT_EQ(serial->code, 0);
        EXPECT_EQ(serial->text, row.text);
        // The failed open comes between the attempt and its failure.
        EXPECT_EQ((serial - 1)->code, 4);
        EXPECT_EQ((serial + 1)->code, 5);
        // Online but not connected: the channel waits for its retry.
        EXPECT_EQ(ChannelState(), 1);
        EXPECT_EQ(Statistic(kTagTotalConnectionCount), 0u);
        EXPECT_EQ(m_instance->StopComm(0, 0, 0, 0), S_OK);
    }
}

}  // namespace
