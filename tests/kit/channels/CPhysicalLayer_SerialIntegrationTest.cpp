// The serial channel under the connection manager on its real connection thread, with COM7 mapped to a
// pseudo-terminal whose master plays the far end of the cable: the line settings and the layer's
// time-out at every connect, frames both ways, the purge between exchanges, inactivity closing and
// reopening the port, the stop, and what the send settings do to a write. Timings are lower bounds.

#include "kit/channels/CPhysicalLayer_Serial.h"

#include "kit/CBuffer.h"
#include "kit/CConfigData.h"
#include "kit/CIOGlobals.h"
#include "kit/TComPtr.h"
#include "platform/CManualClock.h"
#include "platform/Clock.h"
#include "tests/kit/CRecordingLogger.h"
#include "tests/support/CRecordingIOHost.h"
#include "tests/support/CSerialModemLinesFake.h"
#include "tests/support/CSerialPortMapFile.h"
#include "tests/support/CSerialPtyPair.h"
#include "tests/support/PlatformTestWait.h"
#include "tests/support/TestGlobals.h"

#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <termios.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using Settings = std::vector<std::pair<const char*, std::uint32_t>>;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kPort = 7;
constexpr std::uint32_t kBoundMs = 10000;

long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::vector<std::uint8_t> Octets(std::initializer_list<std::uint8_t> octets)
{
    return std::vector<std::uint8_t>(octets);
}

CBuffer Frame(std::initializer_list<std::uint8_t> octets)
{
    CBuffer frame;
    const std::vector<std::uint8_t> bytes(octets);
    EXPECT_EQ(frame.AppendBytes(bytes.data(), static_cast<std::uint32_t>(bytes.size())), S_OK);
    return frame;
}

class CPhysicalLayer_SerialIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_pty.IsValid()) << m_pty.Problem();
        m_logger = TComPtr<CRecordingLogger>::Attach(new CRecordingLogger);
        ASSERT_EQ(CreateTestGlobals(m_logger.Get(), m_globals), S_OK);
        m_settings = std::make_unique<CConfigData>(m_globals.Get());
        m_settings->SetNumber("IO.Serial.Port", kPort);
        m_host = TComPtr<CRecordingIOHost>::Attach(new CRecordingIOHost);
    }

    void TearDown() override
    {
        if (m_layer) m_layer->Stop();
        m_host->SetChannel(nullptr);
        m_layer.Reset();
    }

    void Configure(const Settings& settings)
    {
        for (const auto& [key, value] : settings) m_settings->SetNumber(key, value);
    }

    // Starts the thread and waits until the port is open and raw.
    CPhysicalLayer_Serial& StartConnected(platform::ISerialModemLines* lines = nullptr)
    {
        m_layer = TComPtr<CPhysicalLayer_Serial>::Attach(
            new CPhysicalLayer_Serial(*m_settings, m_host.Get(), *m_settings, lines));
        m_host->SetChannel(m_layer.Get());
        EXPECT_TRUE(m_layer->StartThread());
        EXPECT_TRUE(m_host->WaitForEvent(6, 1, kBoundMs));
        // The protocol hears of the connection right after the event.
        EXPECT_TRUE(platform::test::WaitUntil([&] { return m_host->ConnectedCount() == 1; }, kBoundMs));
        EXPECT_TRUE(m_pty.WaitRaw());
        return *m_layer;
    }

    HRESULT Transact(CBuffer* send, CBuffer* reply, STransactCounters& counters)
    {
        return m_layer->Transact(send, reply, &counters);
    }

    SPhysicalLayerStatistics Statistics()
    {
        SPhysicalLayerStatistics statistics;
        EXPECT_EQ(m_layer->GetStatistics(&statistics), S_OK);
        return statistics;
    }

    std::uint32_t QueuedAtThePort()
    {
        int queued = 0;
        return ::ioctl(m_pty.SlaveFd(), FIONREAD, &queued) == 0 ? static_cast<std::uint32_t>(queued) : 0u;
    }

    bool Logged(ELogCategory category, const std::string& part)
    {
        const auto lines = m_logger->Lines();
        return std::any_of(lines.begin(), lines.end(), [&](const CRecordingLogger::SLine& line) {
            return line.category == category && line.text.find(part) != std::string::npos;
        });
    }

    std::size_t CountLogged(ELogCategory category, const std::string& text)
    {
        const auto lines = m_logger->Lines();
        return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const CRecordingLogger::SLine& line) {
            return line.category == category && line.text == text;
        }));
    }

    // Declared first, so that a clock a test installs outlives the layer's thread (stopped in TearDown).
    platform::CManualClock m_clock;
    std::optional<platform::CScopedClock> m_useClock;
    CSerialPtyPair m_pty;
    CSerialPortMapFile m_map {{{kPort, m_pty.SlavePath()}}};
    TComPtr<CRecordingLogger> m_logger;
    CIOGlobalsPtr m_globals;
    std::unique_ptr<CConfigData> m_settings;
    TComPtr<CRecordingIOHost> m_host;
    TComPtr<CPhysicalLayer_Serial> m_layer;
};

// --- Connect: line settings and time-out ---

TEST_F(CPhysicalLayer_SerialIntegrationTest, ConnectOpensThePortWithTheSettingsAndTheLayersTimeout)
{
    struct SCase {
        std::uint32_t setting;
        std::uint32_t timeoutMs;
    };
    // "IO.TimeoutMs" 0 becomes 1000 only when the thread starts: the port gets the final value.
    for (const SCase row : {SCase {300, 300}, SCase {0, 1000}}) {
        SCOPED_TRACE(row.setting);
        Configure({{"IO.TimeoutMs", row.setting}, {"IO.Serial.Baudrate", 19200}, {"IO.Serial.DataBits", 7},
                   {"IO.Serial.Parity", 2}, {"IO.Serial.StopBits", 2}});
        m_host->Clear();
        CPhysicalLayer_Serial& layer = StartConnected();
        EXPECT_EQ(m_host->EventCodes(), (std::vector<std::int32_t> {1, 3, 4, 6}));
        EXPECT_EQ(layer.GetState(), EPhysicalLayerState::Connected);
        EXPECT_TRUE(Logged(ELogCategory::Serial, "Opening COM7:19200,7,EVEN,2 ..."));

        // A pseudo-terminal keeps the speed and the stop bits; it always reports 8 data bits without parity.
        const termios line = m_pty.SlaveSettings();
        EXPECT_EQ(cfgetospeed(&line), static_cast<speed_t>(B19200));
        EXPECT_NE(line.c_cflag & CSTOPB, 0u);
        EXPECT_EQ(line.c_lflag & (ICANON | ECHO), 0u);
        EXPECT_EQ(layer.GetPort().GetTimeout(), row.timeoutMs);

        // A reply that never comes takes the layer's time-out, not the port's own 200 ms.
        CBuffer send = Frame({0x10, 0x49, 0x01, 0x4A, 0x16});
        CBuffer reply;
        STransactCounters counters;
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(Transact(&send, &reply, counters), E_FAIL);
        EXPECT_GE(MsSince(start), static_cast<long long>(row.timeoutMs));
        EXPECT_EQ(counters.FramesSent, 1u);
        EXPECT_EQ(counters.ReplyTimeouts, 1u);
        EXPECT_EQ(m_pty.Receive(5, 2000), Octets({0x10, 0x49, 0x01, 0x4A, 0x16}));

        // The stop gives the line its settings back.
        m_layer->Stop();
        EXPECT_TRUE(m_pty.WaitCanonical());
        EXPECT_FALSE(layer.GetPort().IsOpen());
        TearDown();
    }
}

// --- Frames both ways ---

TEST_F(CPhysicalLayer_SerialIntegrationTest, FramesTravelBothWaysAndAreCounted)
{
    CPhysicalLayer_Serial& layer = StartConnected();
    // Let the thread reach its first wait after connecting, so that the check below is about a wait
    // and not about a first turn that found both frames already there.
    ASSERT_TRUE(platform::test::WaitUntil([&] { return layer.LastTurnWaitedOnHandle(); }, kBoundMs));

    // The recording host reads a length octet and that many octets; the receive watcher wakes the
    // thread's wait.
    ASSERT_TRUE(m_pty.Send({0x03, 0x10, 0x20, 0x30}));
    ASSERT_TRUE(m_host->WaitForProcessed(1, kBoundMs));
    ASSERT_TRUE(m_pty.Send({0x02, 0xAA, 0xBB}));
    ASSERT_TRUE(m_host->WaitForProcessed(2, kBoundMs));
    EXPECT_EQ(m_host->ProcessedFrames(), (std::vector<std::string> {"10 20 30", "AA BB"}));
    EXPECT_TRUE(layer.LastTurnWaitedOnHandle());

    CBuffer send = Frame({0x68, 0x04, 0x07, 0x00, 0x00, 0x00});
    STransactCounters counters;
    EXPECT_EQ(Transact(&send, nullptr, counters), S_OK);
    EXPECT_EQ(counters.FramesSent, 1u);
    EXPECT_EQ(m_pty.Receive(6, 2000), Octets({0x68, 0x04, 0x07, 0x00, 0x00, 0x00}));
    const std::vector<std::string> calls = m_host->Calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "OnBeforeSend 68 04 07 00 00 00"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "OnSent 68 04 07 00 00 00"), calls.end());

    const SPhysicalLayerStatistics statistics = Statistics();
    EXPECT_EQ(statistics.Total.BytesRecv, 7u);
    EXPECT_EQ(statistics.Total.BytesSent, 6u);
    EXPECT_EQ(statistics.Partial.BytesRecv, 7u);
    EXPECT_EQ(statistics.Total.ConnectionCount, 1u);
}

TEST_F(CPhysicalLayer_SerialIntegrationTest, InputBetweenExchangesIsDroppedCountedAndDumpedBeforeTheNextSend)
{
    CPhysicalLayer_Serial& layer = StartConnected();
    // Nobody reads: the octets stay queued at the port.
    m_host->SetCanReceive(E_FAIL);
    // A turn that asked before the change may still be reading: wait for one that asks after it.
    const std::uint32_t asked = m_host->CanReceiveCount();
    ASSERT_TRUE(platform::test::WaitUntil([&] { return m_host->CanReceiveCount() > asked; }, kBoundMs));
    ASSERT_TRUE(m_pty.Send({0x01, 0x02, 0x03, 0x04, 0x05}));
    ASSERT_TRUE(platform::test::WaitUntil([&] { return QueuedAtThePort() == 5; }, kBoundMs));
    EXPECT_EQ(Statistics().Total.BytesRecv, 0u);
    const std::size_t dumpsBefore = CountLogged(ELogCategory::IoRx, "<dump 1>");

    CBuffer send = Frame({0xE5});
    STransactCounters counters;
    EXPECT_EQ(Transact(&send, nullptr, counters), S_OK);
    EXPECT_EQ(m_pty.Receive(1, 2000), Octets({0xE5}));
    EXPECT_EQ(QueuedAtThePort(), 0u);
    EXPECT_EQ(Statistics().Total.BytesRecv, 5u);
    EXPECT_EQ(CountLogged(ELogCategory::IoRx, "<dump 1>") - dumpsBefore, 5u);
    EXPECT_EQ(m_host->ProcessedCount(), 0u);
    EXPECT_EQ(layer.GetState(), EPhysicalLayerState::Connected);
}

// --- Inactivity and stop ---

TEST_F(CPhysicalLayer_SerialIntegrationTest, InactivityClosesAndReopensThePortWithoutALoss)
{
    m_useClock.emplace(m_clock);
    Configure({{"IO.TimeoutMs", 300}, {"IO.RecoverPeriodSec", 10}, {"IO.InactivityPeriodSec", 10}});
    m_settings->SetBool("IO.RecoverEnable", 1);
    m_settings->SetBool("IO.InactivityEnable", 1);
    CPhysicalLayer_Serial& layer = StartConnected();
    m_host->Clear();

    // 10,001 ms of silence on the layer's clock.
    m_clock.AdvanceMs(10001);
    ASSERT_TRUE(m_host->WaitForEvent(14, 1, kBoundMs));
    EXPECT_EQ(m_host->EventCodes(), (std::vector<std::int32_t> {19, 12, 14}));
    const std::vector<CRecordingIOHost::SEvent> events = m_host->Events();
    EXPECT_EQ(events[0].text, "Physical layer non-responsive for 10 seconds, disconnecting...");
    EXPECT_EQ(events[2].text, "Physical layer reconnected (on retry #0)!");
    EXPECT_TRUE(Logged(ELogCategory::Talvik, "Closing connection, the channel is inactive for '10001' msec (max=10000)!"));
    EXPECT_TRUE(platform::test::WaitUntil([&] { return m_host->ConnectedCount() == 1; }, kBoundMs));
    EXPECT_EQ(m_host->DisconnectedCount(), 1u);
    EXPECT_EQ(CountLogged(ELogCategory::Serial, "Port opened!\r\n"), 2u);
    EXPECT_EQ(layer.GetState(), EPhysicalLayerState::Connected);

    // The reopened port works and has the layer's time-out again.
    ASSERT_TRUE(m_pty.WaitRaw());
    EXPECT_EQ(layer.GetPort().GetTimeout(), 300u);
    ASSERT_TRUE(m_pty.Send({0x01, 0x68}));
    ASSERT_TRUE(m_host->WaitForProcessed(1, kBoundMs));
    CBuffer reply;
    STransactCounters counters;
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(Transact(nullptr, &reply, counters), E_FAIL);
    EXPECT_GE(MsSince(start), 300);
    EXPECT_EQ(counters.ReplyTimeouts, 1u);
    EXPECT_EQ(Statistics().Total.ConnectionCount, 2u);
}

TEST_F(CPhysicalLayer_SerialIntegrationTest, StopClosesThePortAndReportsTheTraffic)
{
    StartConnected();
    ASSERT_TRUE(m_pty.Send({0x03, 0x01, 0x02, 0x03}));
    ASSERT_TRUE(m_host->WaitForProcessed(1, kBoundMs));
    CBuffer send = Frame({0xE5, 0xA2});
    STransactCounters counters;
    ASSERT_EQ(Transact(&send, nullptr, counters), S_OK);
    m_host->Clear();

    m_layer->Stop();
    EXPECT_EQ(m_host->EventCodes(), (std::vector<std::int32_t> {17, 15, 16}));
    EXPECT_EQ(m_host->Events().back().text, "Physical layer terminated! (2 bytes sent, 4 bytes received)");
    EXPECT_EQ(m_host->DisconnectedCount(), 1u);
    EXPECT_TRUE(m_pty.WaitCanonical());
    EXPECT_FALSE(m_layer->GetPort().IsOpen());
}

// --- What the send settings do ---

TEST_F(CPhysicalLayer_SerialIntegrationTest, RtsIsRaisedBeforeAndLoweredAfterEachSendBySoftware)
{
    Configure({{"IO.Serial.RTS", 2}, {"IO.Serial.DelayBeforeMs", 10}, {"IO.Serial.DelayAfterMs", 5}});
    CSerialModemLinesFake lines;
    CPhysicalLayer_Serial& layer = StartConnected(&lines);
    EXPECT_EQ(layer.GetPort().GetRtsMode(), ERtsMode::SoftwareToggle);
    lines.ClearCalls();

    CBuffer send = Frame({0x10, 0x40, 0x01, 0x41, 0x16});
    STransactCounters counters;
    EXPECT_EQ(Transact(&send, nullptr, counters), S_OK);
    EXPECT_EQ(m_pty.Receive(5, 2000), Octets({0x10, 0x40, 0x01, 0x41, 0x16}));
    const std::vector<CSerialModemLinesFake::SCall> calls = lines.Calls();
    ASSERT_EQ(lines.CallText(), "RTS+ RTS-");
    EXPECT_GE(calls[1].At - calls[0].At, std::chrono::milliseconds(15));
}

TEST_F(CPhysicalLayer_SerialIntegrationTest, NoCtsInTimeGivesUpTheSendWithRtsRaised)
{
    Configure({{"IO.Serial.RTS", 3}, {"IO.Serial.WaitCTS", 1}, {"IO.Serial.CTSTimeoutMs", 20}});
    CSerialModemLinesFake lines;
    lines.SetInputs(0);
    StartConnected(&lines);
    lines.ClearCalls();

    CBuffer send = Frame({0xE5});
    STransactCounters counters;
    EXPECT_EQ(Transact(&send, nullptr, counters), E_FAIL);
    EXPECT_EQ(counters.SendFailures, 1u);
    EXPECT_EQ(counters.FramesSent, 0u);
    EXPECT_EQ(lines.CallText(), "RTS+");
    EXPECT_TRUE(m_pty.Receive(1, 300).empty());
    const std::vector<std::string> calls = m_host->Calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "OnBeforeSend E5"), calls.end());
    EXPECT_EQ(std::find(calls.begin(), calls.end(), "OnSent E5"), calls.end());
    EXPECT_EQ(Statistics().Total.BytesSent, 0u);
}

TEST_F(CPhysicalLayer_SerialIntegrationTest, EchoSuppressionReadsBackEveryOctet)
{
    Configure({{"IO.TimeoutMs", 300}});
    m_settings->SetBool("IO.Serial.SupressEcho", 1);
    StartConnected();

    // A far end that echoes: the send succeeds and the echo is neither counted nor handed on.
    std::future<bool> echo = std::async(std::launch::async, [this] {
        const std::vector<std::uint8_t> got = m_pty.Receive(3, 5000);
        return got.size() == 3 && m_pty.Send(got.data(), got.size());
    });
    CBuffer first = Frame({0x10, 0x5B, 0x01});
    STransactCounters counters;
    EXPECT_EQ(Transact(&first, nullptr, counters), S_OK);
    EXPECT_TRUE(echo.get());
    EXPECT_EQ(Statistics().Total.BytesRecv, 0u);

    // No echo: the octets went out, but the send failed.
    CBuffer second = Frame({0x10, 0x7B});
    EXPECT_EQ(Transact(&second, nullptr, counters), E_FAIL);
    EXPECT_EQ(counters.SendFailures, 1u);
    EXPECT_EQ(m_pty.Receive(2, 2000), Octets({0x10, 0x7B}));
    EXPECT_EQ(Statistics().Total.BytesSent, 5u);
    EXPECT_EQ(m_host->ProcessedCount(), 0u);
}

TEST_F(CPhysicalLayer_SerialIntegrationTest, InterByteAndInterFrameDelaysSpaceTheWrites)
{
    Configure({{"IO.Serial.InterbyteDelayUs", 3000}, {"IO.Serial.InterframeDelayMs", 100}});
    StartConnected();

    CBuffer first = Frame({0x01, 0x02, 0x03, 0x04});
    CBuffer second = Frame({0x05});
    STransactCounters counters;
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(Transact(&first, nullptr, counters), S_OK);
    // Three gaps of 3 ms between four octets.
    EXPECT_GE(MsSince(start), 9);
    EXPECT_EQ(Transact(&second, nullptr, counters), S_OK);
    // The second write waited until 100 ms after the first had ended.
    EXPECT_GE(MsSince(start), 109);
    EXPECT_EQ(m_pty.Receive(5, 2000), Octets({0x01, 0x02, 0x03, 0x04, 0x05}));
}

}  // namespace
