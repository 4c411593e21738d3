/*
 * Runs CSerialPort on the slave side of a pseudo-terminal while the test plays the far end of the
 * line. A map file turns COM numbers into the slave's path, and a fake stands in for the modem
 * lines, which a pseudo-terminal does not have. Octet counts go to a spy, and messages and dumps
 * go to a recording logger; the tests compare both with what the far end sent or got. Line
 * settings and the RTS mode are set before the port is opened, because the open applies them.
 * BeforeSend and AfterSend enclose a Write where the purge or RTS matters.
 */
#include "kit/channels/CSerialPort.h"

#include "platform/ErrorMap.h"
#include "tests/kit/CRecordingLogger.h"
#include "tests/kit/channels/CSerialPortSpyRecorder.h"
#include "tests/support/CSerialModemLinesFake.h"
#include "tests/support/CSerialPortMapFile.h"
#include "tests/support/CSerialPtyPair.h"
#include "tests/support/TestGlobals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <memory>
#include <termios.h>
#include <unistd.h>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

long long UsBetween(Clock::time_point from, Clock::time_point to)
{
    // The cast drops the fraction, so rounding cannot help a lower bound to pass: 499.9 us counts
    // as 499.
    return std::chrono::duration_cast<std::chrono::microseconds>(to - from).count();
}

long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

constexpr std::uint16_t kPort = 7;

class CSerialPortIntegrationTest : public ::testing::Test {
protected:
    CSerialPortIntegrationTest()
    {
        // A fatal ASSERT cannot be used in a constructor, so this check records a failure and goes
        // on.
        EXPECT_EQ(CreateTestGlobals(m_logger.Get(), m_globals), S_OK);
        m_port = std::make_unique<CSerialPort>(TIOApi<CIOGlobals>(m_globals.Get()), &m_spy, &m_lines);
    }

    // Without a working pair the test stops before its body and shows the pair's own reason.
    void SetUp() override { ASSERT_TRUE(m_pty.IsValid()) << m_pty.Problem(); }

    // Opens COM7 (the pseudo-terminal) with the layer's time-out, as the serial channel connects.
    void OpenPort(std::uint32_t timeoutMs = 1000)
    {
        // A failed ASSERT leaves only this helper; the calling test is marked as failed but runs
        // on.
        ASSERT_EQ(m_port->Open(kPort), S_OK) << m_port->GetLastErrorText();
        m_port->SetTimeout(timeoutMs);
        m_port->ApplyTimeouts();
        // Raw mode must be in force before the far end sends. In canonical mode the kernel would
        // hold the octets back until a line end and could alter some of them.
        ASSERT_TRUE(m_pty.WaitRaw());
    }

    // Waits until octets wait in the port's input queue (one write of the far end lands at once).
    void WaitQueued()
    {
        auto deadline = Clock::now() + 5s;
        while (Clock::now() < deadline) {
            // HasData also starts the port's watcher, so a test that waits here goes on with the
            // watcher running.
            if (m_port->HasData()) {
                return;
            }
            std::this_thread::sleep_for(1ms);
        }
        FAIL() << "the octets never arrived";
    }

    // The order of these members matters: m_map is built from the path of m_pty, and m_port,
    // declared last, is destroyed first, while the spy and the modem lines it points to still
    // exist.
    CSerialPtyPair m_pty;
    // Both numbers lead to the same slave, so a test can meet a line that is already taken under
    // another number.
    CSerialPortMapFile m_map {{{kPort, m_pty.SlavePath()}, {10, m_pty.SlavePath()}}};
    TComPtr<CRecordingLogger> m_logger = TComPtr<CRecordingLogger>::Attach(new CRecordingLogger);
    CIOGlobalsPtr m_globals;
    CSerialPortSpyRecorder m_spy;
    CSerialModemLinesFake m_lines;
    std::unique_ptr<CSerialPort> m_port;
};

TEST_F(CSerialPortIntegrationTest, OpenAppliesTheLineSettingsAndCloseGivesThemBack)
{
    m_port->LineSettings().BaudRate = 19200;
    m_port->LineSettings().StopBits = platform::ESerialStopBits::Two;
    OpenPort();
    EXPECT_TRUE(m_logger->Has(ELogCategory::Serial, "Opening COM7:19200,8,NONE,2 ..."));
    EXPECT_TRUE(m_logger->Has(ELogCategory::Serial, "COM7 is the device '" + m_pty.SlavePath() + "'"));
    EXPECT_TRUE(m_logger->Has(ELogCategory::Serial, "Port opened!"));
    termios t = m_pty.SlaveSettings();
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
    EXPECT_NE(t.c_cflag & CSTOPB, 0u);
    // With the default settings the open drops both lines, DTR first.
    EXPECT_EQ(m_lines.CallText(), "DTR- RTS-");

    m_port->Close();
    EXPECT_FALSE(m_port->IsOpen());
    // ICANON is set again: Close gives back the canonical settings that the line had before the
    // port made it raw.
    EXPECT_NE(m_pty.SlaveSettings().c_lflag & ICANON, 0u);
}

TEST_F(CSerialPortIntegrationTest, PortTenOpensLikeAnyOtherAndASecondOpenFails)
{
    ASSERT_EQ(m_port->Open(10), S_OK) << m_port->GetLastErrorText();
    EXPECT_EQ(m_port->Open(10), E_FAIL);
    EXPECT_EQ(m_port->GetLastErrorText(), "tried to open port COM10 twice");
    EXPECT_TRUE(m_logger->Has(ELogCategory::Serial, "ERROR, already opened"));
    // The first open stays.
    EXPECT_TRUE(m_port->IsOpen());
    ASSERT_TRUE(m_pty.WaitRaw());
    // One octet sent through the port shows that the refused second open did not disturb the
    // first.
    const std::uint8_t frame[] = {0xE5};
    EXPECT_EQ(m_port->Write(frame, 1), S_OK);
    EXPECT_EQ(m_pty.Receive(1, 2000), std::vector<std::uint8_t> {0xE5});

    // Another port object finds the line taken.
    CSerialPort other(TIOApi<CIOGlobals>(m_globals.Get()), nullptr, &m_lines);
    // Port 7 is the same device that is already open as port 10, so the open ends with Windows
    // error 5, access denied.
    EXPECT_EQ(other.Open(kPort), E_FAIL);
    EXPECT_EQ(other.GetLastErrorText(), "failed to open port COM7 (windows error 5)");
}

TEST_F(CSerialPortIntegrationTest, ARefusedFrameFormatFailsTheOpen)
{
    m_port->LineSettings().DataBits = 8;
    // One and a half stop bits go only with five data bits, so with eight the format is refused
    // with Windows error 87, invalid parameter.
    m_port->LineSettings().StopBits = platform::ESerialStopBits::OneAndHalf;
    EXPECT_EQ(m_port->Open(kPort), E_FAIL);
    EXPECT_EQ(m_port->GetLastErrorText(), "failed to configure port COM7 (windows error 87)");
    EXPECT_TRUE(m_logger->Has(ELogCategory::Serial, "ERROR, SetCommState failed (87)"));
    EXPECT_FALSE(m_port->IsOpen());
    // Closed again: the line can be opened anew.
    m_port->LineSettings().StopBits = platform::ESerialStopBits::One;
    EXPECT_EQ(m_port->Open(kPort), S_OK);
}

TEST_F(CSerialPortIntegrationTest, AShortReadTimesOutWithTheOctetsCountedAndDumped)
{
    OpenPort(300);
    // Three of the five octets asked for arrive and then nothing more. The read fails, but the
    // three still reach the spy and the dump.
    ASSERT_TRUE(m_pty.Send({0x10, 0x5B, 0x01}));
    std::uint8_t buffer[5] = {};
    EXPECT_EQ(m_port->Read(buffer, 5, false), kIOErrTimeout);
    EXPECT_EQ(m_spy.Received(), 3u);
    EXPECT_EQ(m_logger->Dumped(ELogCategory::IoRx), " 10 5B 01");
    EXPECT_TRUE(m_logger->Has(ELogCategory::IoRx, " TIMEOUT"));
}

TEST_F(CSerialPortIntegrationTest, AGapOfMoreThan250MsEndsTheRead)
{
    OpenPort(1000);
    auto farEnd = std::async(std::launch::async, [this] {
        m_pty.Send({1, 2, 3});
        // The gap counts from the moment the reader took the octets, which a loaded machine may delay.
        const auto bound = Clock::now() + 10s;
        while (m_spy.Received() < 3u && Clock::now() < bound) std::this_thread::sleep_for(1ms);
        // Four times the 250 ms limit, so the reader has given up before octets 4 and 5 are sent.
        std::this_thread::sleep_for(1000ms);
        m_pty.Send({4, 5});
    });
    // The fill value marks places that the read has not written. If the last two still hold it
    // after the late octets came, the failed read no longer uses the buffer.
    std::uint8_t buffer[5] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    auto start = Clock::now();
    EXPECT_EQ(m_port->Read(buffer, 5, false), kIOErrTimeout);
    EXPECT_GE(MsSince(start), 250);
    EXPECT_EQ(m_spy.Received(), 3u);
    farEnd.wait();
    // Nothing was left pending on the buffer: the late octets did not land in it.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(buffer[3], 0xEE);
    EXPECT_EQ(buffer[4], 0xEE);
    // The late octets were not lost: they waited in the input queue for this read, which brings
    // the count to 3 + 2 = 5.
    EXPECT_EQ(m_port->Read(buffer, 2, false), S_OK);
    EXPECT_EQ(buffer[0], 4);
    EXPECT_EQ(m_spy.Received(), 5u);
    EXPECT_EQ(m_logger->Dumped(ELogCategory::IoRx), " 01 02 03 04 05");
}

TEST_F(CSerialPortIntegrationTest, AFullReadSucceeds)
{
    OpenPort();
    ASSERT_TRUE(m_pty.Send({0x68, 0x04, 0x04, 0x68}));
    std::uint8_t buffer[4] = {};
    EXPECT_EQ(m_port->Read(buffer, 4, false), S_OK);
    EXPECT_EQ(buffer[3], 0x68);
    EXPECT_EQ(m_spy.Received(), 4u);
}

TEST_F(CSerialPortIntegrationTest, InterByteDelaySeparatesEveryOctet)
{
    OpenPort();
    m_port->SetInterByteDelayUs(500);
    const std::uint8_t frame[10] = {0x68, 0x08, 0x08, 0x68, 0x53, 0x01, 0x64, 0x01, 0x06, 0x16};
    // Taken before the Write, so any overhead only lengthens the measured span and cannot break
    // the lower bound of 9 * 500 = 4500 us.
    auto start = Clock::now();
    EXPECT_EQ(m_port->Write(frame, sizeof(frame)), S_OK);
    auto arrivals = m_pty.ReceiveTimed(10, 5000);
    ASSERT_EQ(arrivals.size(), 10u);
    // Nine gaps of at least 500 us before the last octet could be there.
    EXPECT_GE(UsBetween(start, arrivals.back().At), 9 * 500);
    EXPECT_EQ(m_spy.Sent(), 10u);
    // The octets go out one by one, yet the spy is told of a single send of ten.
    EXPECT_EQ(m_spy.SentCalls(), 1u);
    EXPECT_EQ(m_logger->Dumped(ELogCategory::IoTx), " 68 08 08 68 53 01 64 01 06 16");
}

TEST_F(CSerialPortIntegrationTest, InterFrameDelayKeepsTheGapAfterTheLastTransfer)
{
    OpenPort();
    m_port->SetInterFrameDelayMs(50);
    const std::uint8_t first[] = {0x10, 0x40, 0x01, 0x41, 0x16};
    const std::uint8_t second[] = {0x10, 0x5B, 0x01, 0x5C, 0x16};

    // The first write after Open waits nothing (no transfer yet): well under the delay.
    auto start = Clock::now();
    EXPECT_EQ(m_port->Write(first, sizeof(first)), S_OK);
    auto firstDone = Clock::now();
    // An upper bound 5 ms below the 50 ms delay, which tells a write that did not wait from one
    // that did.
    EXPECT_LT(UsBetween(start, firstDone), 45000);
    ASSERT_EQ(m_pty.Receive(5, 2000).size(), 5u);

    EXPECT_EQ(m_port->Write(second, sizeof(second)), S_OK);
    auto arrivals = m_pty.ReceiveTimed(5, 2000);
    ASSERT_EQ(arrivals.size(), 5u);
    // firstDone is read after Write has returned, a little later than the transfer itself, so the
    // measured gap can fall slightly short of 50 ms. The bound is therefore 48 ms.
    EXPECT_GE(UsBetween(firstDone, arrivals.front().At), 48000);

    // A completed read counts as a transfer too.
    ASSERT_TRUE(m_pty.Send({0xE5}));
    std::uint8_t reply = 0;
    ASSERT_EQ(m_port->Read(&reply, 1, false), S_OK);
    auto readDone = Clock::now();
    EXPECT_EQ(m_port->Write(first, sizeof(first)), S_OK);
    arrivals = m_pty.ReceiveTimed(5, 2000);
    ASSERT_EQ(arrivals.size(), 5u);
    EXPECT_GE(UsBetween(readDone, arrivals.front().At), 48000);
}

TEST_F(CSerialPortIntegrationTest, EchoSuppressionReadsBackWhatWasSent)
{
    OpenPort(300);
    m_port->SetSuppressEcho(true);
    // The far end is a two-wire bus: everything sent comes back.
    std::atomic<bool> running {true};
    std::thread bus([this, &running] {
        while (running.load()) {
            // One octet at a time, with a limit of 20 ms, so the loop soon looks at the flag again
            // and the join does not hang.
            auto octets = m_pty.Receive(1, 20);
            if (!octets.empty()) m_pty.Send(octets.data(), octets.size());
        }
    });
    const std::uint8_t frame[] = {0x10, 0x49, 0x01, 0x4A, 0x16};
    // Write reads the echo back before it returns. The bus must already run by then, and it can be
    // stopped right after.
    EXPECT_EQ(m_port->Write(frame, sizeof(frame)), S_OK);
    running.store(false);
    bus.join();
    EXPECT_EQ(m_spy.Sent(), 5u);
    // The echo is neither counted nor dumped as received.
    EXPECT_EQ(m_spy.Received(), 0u);
    EXPECT_EQ(m_logger->Dumped(ELogCategory::IoRx), "");
}

TEST_F(CSerialPortIntegrationTest, AWrongEchoFailsTheWrite)
{
    OpenPort(300);
    m_port->SetSuppressEcho(true);
    const std::uint8_t frame[] = {0x01, 0x02, 0x03};
    auto farEnd = std::async(std::launch::async, [this] {
        // The far end takes the whole frame first and only then answers, with the second octet
        // changed.
        auto octets = m_pty.Receive(3, 2000);
        m_pty.Send({0x01, 0xFE, 0x03});
        return octets.size();
    });
    EXPECT_EQ(m_port->Write(frame, sizeof(frame)), E_FAIL);
    EXPECT_EQ(farEnd.get(), 3u);
    // The message counts from 1: the wrong octet has index 1 in the frame and is reported as byte
    // 2 of 3.
    EXPECT_TRUE(m_logger->Has(ELogCategory::IoRx, "ERROR receiving echo for byte 2 of 3 (received 'FE' instead of '02')"));
    // All three count as sent, because they had left before their echo was compared.
    EXPECT_EQ(m_spy.Sent(), 3u);
}

TEST_F(CSerialPortIntegrationTest, AMissingEchoFailsWithTheTimeOutAfterTheOctetsLeft)
{
    OpenPort(100);
    m_port->SetSuppressEcho(true);
    const std::uint8_t frame[] = {0x10, 0x49, 0x01, 0x4A, 0x16};
    // Silence gives the time-out code, while a wrong echo gives E_FAIL, so a caller can tell the
    // two apart.
    EXPECT_EQ(m_port->Write(frame, sizeof(frame)), kIOErrTimeout);
    EXPECT_TRUE(m_logger->Has(ELogCategory::IoRx, "ERROR receiving echo for byte 1 of 5 (receive failed, hr = 8004E000)"));
    EXPECT_TRUE(m_logger->Has(ELogCategory::IoRx, " TIMEOUT supressing echo"));
    // The octets were sent, counted and dumped all the same.
    EXPECT_EQ(m_spy.Sent(), 5u);
    EXPECT_EQ(m_logger->Dumped(ELogCategory::IoTx), " 10 49 01 4A 16");
    // The far end did get the whole frame, so a failed Write does not mean that nothing was sent.
    EXPECT_EQ(m_pty.Receive(5, 2000).size(), 5u);
}

TEST_F(CSerialPortIntegrationTest, ThePurgeBeforeASendDropsCountsAndDumpsTheInput)
{
    OpenPort();
    // Octets that came between two exchanges.
    ASSERT_TRUE(m_pty.Send({0xAA, 0xBB, 0xCC, 0xDD}));
    // Without this wait, BeforeSend could run before the octets arrive and would find nothing to
    // drop.
    WaitQueued();
    EXPECT_TRUE(m_port->BeforeSend());
    EXPECT_EQ(m_spy.Received(), 4u);
    EXPECT_EQ(m_logger->Dumped(ELogCategory::IoRx), " AA BB CC DD");
    EXPECT_FALSE(m_port->HasData());
    const std::uint8_t frame[] = {0xE5};
    EXPECT_EQ(m_port->Write(frame, 1), S_OK);
    EXPECT_TRUE(m_port->AfterSend());
}

TEST_F(CSerialPortIntegrationTest, ThePurgeBeforeASendKeepsTheFramesSentBefore)
{
    // On a pseudo-terminal (a virtual port) the octets of a drained write may still wait inside the
    // kernel on their way to the far end, where an output purge would destroy them. The purge before
    // each send must drop only what a write left unsent, never a frame that went out whole.
    struct SCase {
        const char* name;
        std::uint32_t interByteDelayUs;
    };
    // Without a delay Write sends the frame whole; with 1 us it sends octet by octet. Neither way
    // may lose a frame to a later purge.
    for (const SCase c : {SCase {"whole frames", 0}, SCase {"octet by octet", 1}}) {
        SCOPED_TRACE(c.name);
        OpenPort();
        m_port->SetInterByteDelayUs(c.interByteDelayUs);
        // More than 256, so the high octet is needed to keep the frames distinct: frame 258 is 02
        // 01, while frame 2 is 02 00. A lost or swapped frame therefore shows in the comparison.
        constexpr std::size_t kFrames = 300;
        std::vector<std::uint8_t> sent;
        for (std::size_t i = 0; i < kFrames; ++i) {
            const std::uint8_t frame[] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)};
            ASSERT_TRUE(m_port->BeforeSend());
            ASSERT_EQ(m_port->Write(frame, sizeof(frame)), S_OK);
            ASSERT_TRUE(m_port->AfterSend());
            sent.insert(sent.end(), frame, frame + sizeof(frame));
        }
        // The far end reads only now, after 300 * 2 = 600 octets, so each purge had the chance to
        // destroy frames sent before it.
        EXPECT_EQ(m_pty.Receive(sent.size(), 5000), sent);
        // The port must be closed before the next case, as opening it twice fails.
        m_port->Close();
    }
}

TEST_F(CSerialPortIntegrationTest, SoftwareToggleRaisesRtsAroundTheSend)
{
    m_port->SetRtsMode(ERtsMode::Toggle);
    m_port->SetDelayBeforeSendMs(10);
    m_port->SetDelayAfterSendMs(5);
    // Here Toggle becomes SoftwareToggle before the port is opened, so the open does not try the
    // device's own toggle: no TOGGLE+ is among its calls.
    m_port->UpdateRtsMode();
    ASSERT_EQ(m_port->GetRtsMode(), ERtsMode::SoftwareToggle);
    OpenPort();
    EXPECT_EQ(m_lines.CallText(), "DTR- RTS-");
    // Drops the calls made by the open, so the checks below see those of the send alone.
    m_lines.ClearCalls();

    const std::uint8_t frame[] = {0x10, 0x40, 0x01, 0x41, 0x16};
    ASSERT_TRUE(m_port->BeforeSend());
    EXPECT_NE(m_lines.Outputs() & platform::kModemLineRts, 0u);
    ASSERT_EQ(m_port->Write(frame, sizeof(frame)), S_OK);
    ASSERT_TRUE(m_port->AfterSend());
    EXPECT_EQ(m_lines.Outputs() & platform::kModemLineRts, 0u);
    auto arrivals = m_pty.ReceiveTimed(5, 2000);
    ASSERT_EQ(arrivals.size(), 5u);

    auto calls = m_lines.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].Text, "RTS+");
    EXPECT_EQ(calls[1].Text, "RTS-");
    // The delay before the send lies between RTS up and the first octet, both delays between up and down.
    EXPECT_GE(UsBetween(calls[0].At, arrivals.front().At), 10000);
    // The two delays add up: 10 + 5 = 15 ms from RTS up to RTS down.
    EXPECT_GE(UsBetween(calls[0].At, calls[1].At), 15000);
}

TEST_F(CSerialPortIntegrationTest, WithoutCtsTheSendIsGivenUpAndRtsStaysUp)
{
    m_port->SetRtsMode(ERtsMode::SoftwareToggle);
    m_port->SetWaitForCts(true);
    // With a limit of zero the wait is given up almost at once, though the lines are still read at
    // least once.
    m_port->SetCtsTimeoutMs(0);
    m_port->UpdateRtsMode();
    OpenPort();
    m_lines.ClearCalls();
    auto start = Clock::now();
    EXPECT_FALSE(m_port->BeforeSend());
    EXPECT_LT(MsSince(start), 500);
    EXPECT_GT(m_lines.Reads(), 0u);
    // No RTS- follows: when BeforeSend fails, it leaves RTS raised.
    EXPECT_EQ(m_lines.CallText(), "RTS+");
    EXPECT_NE(m_lines.Outputs() & platform::kModemLineRts, 0u);
}

TEST_F(CSerialPortIntegrationTest, TheCtsWaitEndsWhenCtsComes)
{
    m_port->SetRtsMode(ERtsMode::SoftwareToggle);
    m_port->SetWaitForCts(true);
    m_port->SetCtsTimeoutMs(5000);
    m_port->UpdateRtsMode();
    OpenPort();
    // The fake raises CTS after 1000 reads, so the number of reads ends this wait and the 5000 ms
    // are only its limit.
    m_lines.SetCtsAfterReads(1000);
    EXPECT_TRUE(m_port->BeforeSend());
    EXPECT_GE(m_lines.Reads(), 1000u);

    // A CTS that never comes ends the wait after the time-out (a lower bound).
    m_port->SetCtsTimeoutMs(30);
    // Zero means that CTS stays away, not that it comes after no reads.
    m_lines.SetCtsAfterReads(0);
    auto start = Clock::now();
    EXPECT_FALSE(m_port->BeforeSend());
    EXPECT_GE(MsSince(start), 30);
}

TEST_F(CSerialPortIntegrationTest, DeviceToggleLeavesRtsToTheDevice)
{
    // Must be set before the open, which is when the port asks the device for its toggle mode.
    m_lines.SetRtsToggleSupported(true);
    m_port->SetRtsMode(ERtsMode::Toggle);
    OpenPort();
    // The device accepts the mode, so no RTS call follows TOGGLE+.
    EXPECT_EQ(m_lines.CallText(), "DTR- TOGGLE+");
    EXPECT_FALSE(m_port->IsSoftwareRtsToggle());
    m_lines.ClearCalls();
    const std::uint8_t frame[] = {0xE5};
    EXPECT_TRUE(m_port->BeforeSend());
    EXPECT_EQ(m_port->Write(frame, 1), S_OK);
    EXPECT_TRUE(m_port->AfterSend());
    EXPECT_EQ(m_lines.CallText(), "");
    m_port->Close();
    // Close switches the device's toggle mode off again.
    EXPECT_EQ(m_lines.CallText(), "TOGGLE-");
}

TEST_F(CSerialPortIntegrationTest, ToggleOnADeviceWithoutRs485ModeFallsBackToSoftware)
{
    m_port->SetRtsMode(ERtsMode::Toggle);
    OpenPort();
    // The port tries the device mode first. The fake refuses it, and RTS is then dropped, the idle
    // state from which a software toggle raises it for each send.
    EXPECT_EQ(m_lines.CallText(), "DTR- TOGGLE+ RTS-");
    EXPECT_TRUE(m_port->IsSoftwareRtsToggle());
    EXPECT_TRUE(m_logger->Has(ELogCategory::Serial, "RTS toggle by software"));
    m_lines.ClearCalls();
    const std::uint8_t frame[] = {0xE5};
    EXPECT_TRUE(m_port->BeforeSend());
    EXPECT_EQ(m_port->Write(frame, 1), S_OK);
    EXPECT_TRUE(m_port->AfterSend());
    EXPECT_EQ(m_lines.CallText(), "RTS+ RTS-");
}

TEST_F(CSerialPortIntegrationTest, RtsOnAndDtrOnAreSetOnceAtOpen)
{
    m_port->SetRtsMode(ERtsMode::On);
    m_port->LineSettings().DtrControl = platform::ESerialLineControl::Enabled;
    OpenPort();
    EXPECT_EQ(m_lines.CallText(), "DTR+ RTS+");
    m_lines.ClearCalls();
    EXPECT_TRUE(m_port->BeforeSend());
    EXPECT_TRUE(m_port->AfterSend());
    // RTS was raised at the open and is not a toggle, so a send makes no call on the lines.
    EXPECT_EQ(m_lines.CallText(), "");
}

TEST_F(CSerialPortIntegrationTest, TheWatcherSignalsArrivalsAndStopsWithoutTheLineClosing)
{
    OpenPort();
    // Nothing has arrived yet, but this first call starts the watcher that the next line finds
    // running.
    EXPECT_FALSE(m_port->HasData());
    EXPECT_TRUE(m_port->GetWatcher().Thread.IsRunning());
    ASSERT_TRUE(m_pty.Send({0x10}));
    EXPECT_TRUE(m_port->GetWaitEvent().Wait(5000));
    EXPECT_TRUE(m_port->HasData());
    std::uint8_t octet = 0;
    EXPECT_EQ(m_port->Read(&octet, 1, false), S_OK);
    m_port->Close();
    EXPECT_FALSE(m_port->GetWatcher().Thread.IsRunning());
    EXPECT_FALSE(m_port->HasData());

    // Reopened, the watcher starts again with the first HasData.
    OpenPort();
    // Checked before HasData, since that call would start the watcher.
    EXPECT_FALSE(m_port->GetWatcher().Thread.IsRunning());
    EXPECT_FALSE(m_port->HasData());
    ASSERT_TRUE(m_pty.Send({0x16}));
    EXPECT_TRUE(m_port->GetWaitEvent().Wait(5000));
    // Destroyed while open and watched: the watcher stops and the line is given back.
    m_port.reset();
    EXPECT_TRUE(m_pty.WaitCanonical());
}

TEST_F(CSerialPortIntegrationTest, AdoptedDescriptorIsUsedAsItIs)
{
    // O_NOCTTY keeps the slave from becoming the controlling terminal of the test process.
    int fd = ::open(m_pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios raw = m_pty.SlaveSettings();
    // The test makes the line raw itself, because the port takes an adopted descriptor without
    // applying its own settings.
    cfmakeraw(&raw);
    ASSERT_EQ(::tcsetattr(fd, TCSANOW, &raw), 0);
    EXPECT_TRUE(m_port->AttachHandle(fd));
    // The port already holds a descriptor, so a second one is refused, even the same one.
    EXPECT_FALSE(m_port->AttachHandle(fd));
    const std::uint8_t frame[] = {0x68};
    EXPECT_EQ(m_port->Write(frame, 1), S_OK);
    EXPECT_EQ(m_pty.Receive(1, 2000), std::vector<std::uint8_t> {0x68});
    m_port->Close();
}

}  // namespace
