/*
 * Runs the serial line against a pseudo-terminal: the line opens the slave end while the test
 * plays the far device at the other. A pseudo-terminal has no modem lines, so a fake records what
 * is done to DTR, RTS and the RS-485 mode and supplies the inputs; the last test leaves the fake
 * out. The usual path is open, save the state, configure, set time-outs, transfer and close, which
 * gives the saved settings back. Calls return 0 or a Win32 error code, and octet counts come back
 * through a reference.
 */
#include "platform/CSerialLine.h"

#include "platform/ErrorMap.h"
#include "platform/Termios2.h"
#include "tests/support/CSerialModemLinesFake.h"
#include "tests/support/CSerialPtyPair.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

namespace platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Counts whole milliseconds and drops the fraction, so a check for at least 250 cannot pass at
// 249.9.
long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class CSerialLineIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_pty.IsValid()) << m_pty.Problem(); }

    // Opens the pseudo-terminal as a line with the given settings and the port's usual time-outs.
    void OpenLine(const SSerialLineSettings& settings, std::uint32_t timeoutMs = 300)
    {
        ASSERT_EQ(m_line.Open(m_pty.SlavePath()), 0u);
        // Must come before Configure; otherwise the state that Close gives back would be the one
        // just configured.
        ASSERT_EQ(m_line.SaveState(), 0u);
        ASSERT_EQ(m_line.Configure(settings), 0u);
        // For reads the first three values count, in milliseconds: the longest gap between octets,
        // the time per requested octet and a constant added to it. Asking for 4 octets with a
        // constant of 100 therefore allows 4 x 1 + 100 = 104.
        m_line.SetTimeouts({250, 1, timeoutMs, 1, timeoutMs});
        ASSERT_TRUE(m_pty.WaitRaw());
    }

    CSerialPtyPair m_pty;
    CSerialModemLinesFake m_lines;
    // Declared last because it is given a pointer to m_lines: the fake is built before the line
    // and destroyed after it.
    CSerialLine m_line {&m_lines};
};

TEST_F(CSerialLineIntegrationTest, LineSettingsAreAppliedAndGivenBackAtClose)
{
    // Taken before the line is opened, as the reference for the comparison after Close.
    const termios before = m_pty.SlaveSettings();
    SSerialLineSettings settings;
    settings.BaudRate = 19200;
    settings.DataBits = 8;
    settings.Parity = ESerialParity::Mark;
    settings.StopBits = ESerialStopBits::Two;
    OpenLine(settings);

    // A pseudo-terminal keeps the speed, stop bits, CMSPAR and the modes; it forces CS8 without
    // parity, so data bits and parity are checked by the termios unit tests.
    termios t = m_pty.SlaveSettings();
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B19200));
    EXPECT_NE(t.c_cflag & CSTOPB, 0u);
    // CMSPAR is what can still be seen here of the requested Mark parity.
    EXPECT_NE(t.c_cflag & CMSPAR, 0u);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    // With these off there is no line editing, no echo and no signal from control characters, so
    // received octets are plain data.
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_iflag & (INPCK | IXON | IXOFF | ICRNL | ISTRIP), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);

    m_line.Close();
    termios after = m_pty.SlaveSettings();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
}

TEST_F(CSerialLineIntegrationTest, ASpeedWithoutConstantIsSetExactly)
{
    SSerialLineSettings settings;
    settings.BaudRate = 250000;
    OpenLine(settings);
    std::uint32_t baud = 0;
    // The speed is read as a number, because 250000 has no B constant that cfgetospeed could
    // return.
    ASSERT_EQ(Termios2GetBaudRate(m_pty.SlaveFd(), baud), 0);
    EXPECT_EQ(baud, 250000u);

    // The saved state holds the speed as it was, whatever it was.
    m_line.Close();
    ASSERT_EQ(Termios2GetBaudRate(m_pty.SlaveFd(), baud), 0);
    // Linux creates a pseudo-terminal with this speed.
    EXPECT_EQ(baud, 38400u);
}

TEST_F(CSerialLineIntegrationTest, RefusedFrameFormatLeavesTheLineAsItWas)
{
    ASSERT_EQ(m_line.Open(m_pty.SlavePath()), 0u);
    SSerialLineSettings settings;
    settings.StopBits = ESerialStopBits::OneAndHalf;
    EXPECT_EQ(m_line.Configure(settings), kWin32InvalidParameter);
    // A new terminal works in canonical mode. That ICANON is still set shows that the refused call
    // did not apply part of the settings.
    EXPECT_NE(m_pty.SlaveSettings().c_lflag & ICANON, 0u);
    // Set back to a valid value, so that the DTR toggle is the one reason for the second refusal.
    settings.StopBits = ESerialStopBits::One;
    settings.DtrControl = ESerialLineControl::Toggle;
    EXPECT_EQ(m_line.Configure(settings), kWin32InvalidParameter);
}

TEST_F(CSerialLineIntegrationTest, TheLineIsOpenedExclusively)
{
    OpenLine({});
    CSerialLine second;
    EXPECT_EQ(second.Open(m_pty.SlavePath()), kWin32AccessDenied);
    // A line that is already open refuses a second Open of its own as well, with the same error as
    // for another object.
    EXPECT_EQ(m_line.Open(m_pty.SlavePath()), kWin32AccessDenied);
    m_line.Close();
    EXPECT_EQ(second.Open(m_pty.SlavePath()), 0u);
}

TEST_F(CSerialLineIntegrationTest, OctetsTravelBothWays)
{
    OpenLine({});
    const unsigned char frame[] = {0x10, 0x49, 0x01, 0x4A, 0x16};
    std::uint32_t written = 0;
    ASSERT_EQ(m_line.Write(frame, sizeof(frame), written), 0u);
    EXPECT_EQ(written, sizeof(frame));
    EXPECT_EQ(m_pty.Receive(5, 2000), std::vector<std::uint8_t>(frame, frame + 5));

    // Octets that a cooked line would change (CR, LF, DEL, XON, XOFF, Ctrl-C) pass unchanged.
    ASSERT_TRUE(m_pty.Send({0x0D, 0x0A, 0x7F, 0x11, 0x13, 0x03, 0x00, 0xFF}));
    unsigned char buffer[8] = {};
    std::uint32_t received = 0;
    // The read asks for exactly as many octets as were sent, so it can end when the buffer is full
    // and need not wait for a gap.
    ASSERT_EQ(m_line.Read(buffer, 8, received), 0u);
    ASSERT_EQ(received, 8u);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 8),
              (std::vector<std::uint8_t> {0x0D, 0x0A, 0x7F, 0x11, 0x13, 0x03, 0x00, 0xFF}));
}

TEST_F(CSerialLineIntegrationTest, AShortReadEndsAfterTheIntervalWithWhatCame)
{
    OpenLine({}, 1000);
    ASSERT_TRUE(m_pty.Send({1, 2, 3}));
    unsigned char buffer[5] = {};
    std::uint32_t received = 0;
    auto start = Clock::now();
    EXPECT_EQ(m_line.Read(buffer, 5, received), 0u);
    EXPECT_EQ(received, 3u);
    // The end comes from the 250 ms gap after the third octet, since the total allowed would be 5
    // x 1 + 1000 = 1005 ms.
    EXPECT_GE(MsSince(start), 250);
    EXPECT_EQ(buffer[2], 3);
}

TEST_F(CSerialLineIntegrationTest, AGapLongerThanTheIntervalEndsTheRead)
{
    OpenLine({}, 2000);
    // The far end sends from another thread while the test is blocked in Read. Its pause of 400 ms
    // exceeds the gap of 250 ms, and the total of 2005 ms is long enough not to interfere.
    auto farEnd = std::async(std::launch::async, [this] {
        m_pty.Send({1, 2, 3});
        std::this_thread::sleep_for(400ms);
        m_pty.Send({4, 5});
    });
    unsigned char buffer[5] = {};
    std::uint32_t received = 0;
    EXPECT_EQ(m_line.Read(buffer, 5, received), 0u);
    EXPECT_EQ(received, 3u);
    // Makes sure that octets 4 and 5 have been sent before the next read asks for them.
    farEnd.wait();
    // The two late octets wait for the next read.
    EXPECT_EQ(m_line.Read(buffer, 2, received), 0u);
    EXPECT_EQ(received, 2u);
    EXPECT_EQ(buffer[0], 4);
    EXPECT_EQ(buffer[1], 5);
}

TEST_F(CSerialLineIntegrationTest, AGapShorterThanTheIntervalKeepsReading)
{
    OpenLine({}, 2000);
    auto farEnd = std::async(std::launch::async, [this] {
        m_pty.Send({1, 2, 3});
        // A pause of 100 ms stays below the gap of 250 ms, so the same read goes on and returns
        // all 5 octets.
        std::this_thread::sleep_for(100ms);
        m_pty.Send({4, 5});
    });
    unsigned char buffer[5] = {};
    std::uint32_t received = 0;
    EXPECT_EQ(m_line.Read(buffer, 5, received), 0u);
    EXPECT_EQ(received, 5u);
    farEnd.wait();
}

TEST_F(CSerialLineIntegrationTest, ASilentLineTimesOutAfterTheTotal)
{
    OpenLine({}, 100);
    unsigned char buffer[4] = {};
    // Starts at 9 so that the 0 below must have been written by Read. A time-out is no error: the
    // call returns 0 and the count tells that nothing came.
    std::uint32_t received = 9;
    auto start = Clock::now();
    EXPECT_EQ(m_line.Read(buffer, 4, received), 0u);
    EXPECT_EQ(received, 0u);
    EXPECT_GE(MsSince(start), 104); // 4 x 1 ms + 100 ms
}

TEST_F(CSerialLineIntegrationTest, PurgeDropsTheInputAndTheCountShowsIt)
{
    OpenLine({});
    ASSERT_TRUE(m_pty.Send({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    std::uint32_t queued = 0;
    auto deadline = Clock::now() + 2s;
    // Octets sent at one end may show up at the other with a delay, so the count is polled for up
    // to 2 s. Purging earlier could miss octets still on their way.
    while (queued < 10 && Clock::now() < deadline) {
        ASSERT_EQ(m_line.InputCount(queued), 0u);
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(queued, 10u);
    EXPECT_EQ(m_line.Purge(), 0u);
    EXPECT_EQ(m_line.InputCount(queued), 0u);
    EXPECT_EQ(queued, 0u);
    EXPECT_EQ(m_line.Drain(), 0u);
}

TEST_F(CSerialLineIntegrationTest, AHungUpLineFailsAtOnceInsteadOfWaiting)
{
    OpenLine({}, 5000);
    m_pty.HangUp();
    unsigned char buffer[4] = {};
    std::uint32_t received = 0;
    auto start = Clock::now();
    // A time-out would return 0, so a nonzero result means that the hang-up itself was noticed.
    // The limit of 4000 ms below lies under the total of 4 x 1 + 5000 = 5004 ms for the same
    // reason.
    EXPECT_NE(m_line.Read(buffer, 4, received), 0u);
    EXPECT_LT(MsSince(start), 4000);
}

// One combination of DTR and RTS controls with the calls expected on the fake, in order. The last
// field tells whether the device itself is to switch RTS.
struct SControlCase {
    const char* name;
    ESerialLineControl dtr;
    ESerialLineControl rts;
    bool toggleSupported;
    const char* calls;
    bool deviceToggle;
};

TEST_F(CSerialLineIntegrationTest, DtrAndRtsFollowTheirControlsAfterConfiguring)
{
    // The last two rows differ in what the device can do. Both try TOGGLE+, but where the device
    // refuses it, RTS is lowered by an ordinary call and the line reports no device toggle.
    const SControlCase cases[] = {
        {"both on", ESerialLineControl::Enabled, ESerialLineControl::Enabled, false, "DTR+ RTS+", false},
        {"both off", ESerialLineControl::Disabled, ESerialLineControl::Disabled, false, "DTR- RTS-", false},
        {"toggle by the device", ESerialLineControl::Enabled, ESerialLineControl::Toggle, true, "DTR+ TOGGLE+", true},
        {"toggle without RS-485 mode", ESerialLineControl::Disabled, ESerialLineControl::Toggle, false,
         "DTR- TOGGLE+ RTS-", false},
    };
    for (const SControlCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The fake and the line serve all rows, so the record is cleared here, and again before
        // Close, to keep opening and closing apart.
        m_lines.ClearCalls();
        m_lines.SetRtsToggleSupported(c.toggleSupported);
        SSerialLineSettings settings;
        settings.DtrControl = c.dtr;
        settings.RtsControl = c.rts;
        ASSERT_EQ(m_line.Open(m_pty.SlavePath()), 0u);
        ASSERT_EQ(m_line.Configure(settings), 0u);
        EXPECT_EQ(m_lines.CallText(), c.calls);
        EXPECT_EQ(m_line.HasDeviceRtsToggle(), c.deviceToggle);
        m_lines.ClearCalls();
        m_line.Close();
        // The RS-485 mode that the line turned on is turned off again.
        EXPECT_EQ(m_lines.CallText(), c.deviceToggle ? "TOGGLE-" : "");
    }
}

TEST_F(CSerialLineIntegrationTest, CtsIsReadThroughTheSeam)
{
    OpenLine({});
    std::uint32_t status = 0;
    ASSERT_EQ(m_line.GetModemStatus(status), 0u);
    // The fake has no input set yet, so CTS reads as off.
    EXPECT_EQ(status & kModemLineCts, 0u);
    m_lines.SetInputs(kModemLineCts | kModemLineDsr);
    ASSERT_EQ(m_line.GetModemStatus(status), 0u);
    EXPECT_NE(status & kModemLineCts, 0u);
    // One read for each of the two queries: the status is fetched anew and not remembered.
    EXPECT_EQ(m_lines.Reads(), 2u);
}

TEST_F(CSerialLineIntegrationTest, FailingModemLinesFailTheConfiguration)
{
    ASSERT_EQ(m_line.Open(m_pty.SlavePath()), 0u);
    // Set after Open has succeeded, so the failure falls on Configure. EIO reaches the caller as
    // its Win32 code, unlike the ENOTTY of the next test, which is tolerated.
    m_lines.SetError(EIO);
    EXPECT_EQ(m_line.Configure({}), ErrnoToWin32Error(EIO));
    EXPECT_EQ(m_line.SetRts(true), ErrnoToWin32Error(EIO));
}

TEST(CSerialLinePseudoTerminalTest, AMissingModemControlIsNotAnError)
{
    CSerialPtyPair pty;
    ASSERT_TRUE(pty.IsValid()) << pty.Problem();
    CSerialLine line; // the real ioctls, which a pseudo-terminal answers with ENOTTY
    ASSERT_EQ(line.Open(pty.SlavePath()), 0u);
    SSerialLineSettings settings;
    settings.DtrControl = ESerialLineControl::Enabled;
    settings.RtsControl = ESerialLineControl::Toggle;
    EXPECT_EQ(line.Configure(settings), 0u);
    // The toggle was asked for, but the terminal has no such mode. Configure still succeeds, and
    // the line reports that the device does not switch RTS.
    EXPECT_FALSE(line.HasDeviceRtsToggle());
    EXPECT_EQ(line.SetRts(true), 0u);
    EXPECT_EQ(line.SetDtr(false), 0u);
    std::uint32_t status = 0;
    EXPECT_EQ(line.GetModemStatus(status), 0u);
    // Without modem control the inputs are reported as on, so a caller that waits for CTS can go
    // ahead.
    EXPECT_EQ(status, kModemLineCts | kModemLineDsr | kModemLineDcd);
}

}  // namespace
}  // namespace platform
