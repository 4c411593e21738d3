/*
 * Exercises the serial port class without a serial device: the ports stay closed, fail to open, or
 * are only asked for their settings. Each fixture test builds its port as a local from the
 * fixture's globals, and most also hand it the fake modem lines and the spy. After a call the
 * tests compare the HRESULT, the last error text and the lines caught by the recording logger. The
 * delay functions are tested apart, against the steady clock.
 */
#include "kit/channels/CSerialPort.h"

#include "tests/kit/CRecordingLogger.h"
#include "tests/kit/channels/CSerialPortSpyRecorder.h"
#include "tests/support/CSerialModemLinesFake.h"
#include "tests/support/CSerialPortMapFile.h"
#include "tests/support/TestGlobals.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

class CSerialPortTest : public ::testing::Test {
protected:
    // Uses EXPECT because a googletest ASSERT returns from its function, which a constructor does
    // not allow. The members are initialised before this body runs, so the logger already exists
    // when the globals are made from it.
    CSerialPortTest()
    {
        EXPECT_EQ(CreateTestGlobals(m_logger.Get(), m_globals), S_OK);
    }

    TComPtr<CRecordingLogger> m_logger = TComPtr<CRecordingLogger>::Attach(new CRecordingLogger);
    CIOGlobalsPtr m_globals;
    CSerialPortSpyRecorder m_spy;
    CSerialModemLinesFake m_lines;
};

TEST_F(CSerialPortTest, AClosedPortRefusesReadsAndWrites)
{
    // The port receives plain addresses of the spy and the lines. Being a local, it is destroyed
    // before those fixture members.
    CSerialPort port(TIOApi<CIOGlobals>(m_globals.Get()), &m_spy, &m_lines);
    std::uint8_t octets[3] = {1, 2, 3};
    // Null buffers come first: on a closed port they still give E_POINTER, so the pointer check
    // must run ahead of the closed check that gives E_FAIL.
    EXPECT_EQ(port.Write(nullptr, 3), E_POINTER);
    EXPECT_EQ(port.Read(nullptr, 3, false), E_POINTER);
    EXPECT_EQ(port.Write(octets, 3), E_FAIL);
    EXPECT_TRUE(m_logger->Has(ELogCategory::IoTx, " ERROR, port is closed!"));
    EXPECT_EQ(port.Read(octets, 3, false), E_FAIL);
    EXPECT_TRUE(m_logger->Has(ELogCategory::IoRx, "ERROR, port is closed!"));
    // The third argument marks a read that swallows an echo. It fails with the same code as a
    // plain read, and just the logged text tells the two apart.
    EXPECT_EQ(port.Read(octets, 3, true), E_FAIL);
    EXPECT_TRUE(m_logger->Has(ELogCategory::IoRx, "ERROR supressing echo, port is closed!"));
    EXPECT_FALSE(port.HasData());
    EXPECT_FALSE(port.GetWatcher().Thread.IsRunning());
    EXPECT_TRUE(port.BeforeSend());
    EXPECT_TRUE(port.AfterSend());
    // Closing a port that was never opened must be harmless, and it runs before the counters are
    // compared so that they cover it too.
    port.Close();
    EXPECT_EQ(m_spy.Sent(), 0u);
    EXPECT_EQ(m_spy.Received(), 0u);
    EXPECT_EQ(m_lines.CallText(), "");
}

TEST_F(CSerialPortTest, APortWithoutMappingGivesWindowsError2)
{
    // The map lists 1 and 3. Ports 7 and 10 have no entry, while 3 has an entry whose device does
    // not exist; both situations must end in the same error 2.
    CSerialPortMapFile map({{1, "/dev/ttyS0"}, {3, "/dev/nonexistent-serial-device"}});
    struct SCase {
        std::uint16_t port;
        const char* error;
        const char* log;
    } cases[] = {
        {7, "failed to open port COM7 (windows error 2)", "ERROR, failed to open port COM7 (2)"},
        {3, "failed to open port COM3 (windows error 2)", "ERROR, failed to open port COM3 (2)"},
        {10, "failed to open port COM10 (windows error 2)", "ERROR, failed to open port COM10 (2)"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.port);
        // Without this, a line logged for an earlier port could satisfy the check of a later one.
        m_logger->Clear();
        CSerialPort port(TIOApi<CIOGlobals>(m_globals.Get()), &m_spy, &m_lines);
        EXPECT_EQ(port.Open(c.port), E_FAIL);
        EXPECT_EQ(port.GetLastErrorText(), c.error);
        EXPECT_TRUE(m_logger->Has(ELogCategory::Serial, c.log));
        EXPECT_FALSE(port.IsOpen());
    }
    // The log was cleared at the start of each round, so it now holds just the lines of the last
    // case. This check therefore depends on port 10 staying last in the table.
    EXPECT_TRUE(m_logger->Has(ELogCategory::Serial, "COM10 is not listed in the port map"));
}

TEST_F(CSerialPortTest, AnUntrustedPortMapGivesAccessDenied)
{
    CSerialPortMapFile map({{1, "/dev/ttyS0"}});
    // Mode 0666 lets group and others write. The map is then ignored although it lists COM1, and
    // the caller sees error 5 instead of the error 2 of an unlisted port.
    ASSERT_TRUE(map.SetMode(0666));
    CSerialPort port(TIOApi<CIOGlobals>(m_globals.Get()), &m_spy, &m_lines);
    EXPECT_EQ(port.Open(1), E_FAIL);
    EXPECT_EQ(port.GetLastErrorText(), "failed to open port COM1 (windows error 5)");
    EXPECT_TRUE(m_logger->Has(ELogCategory::Serial, "ignored: it is writable by others (mode 0666)"));
}

TEST_F(CSerialPortTest, TheOpeningLineShowsTheLineSettings)
{
    CSerialPortMapFile map(std::string(""));
    // The last case casts numbers into the enums to reach the fallback texts, which must appear in
    // place of a parity or stop bit name.
    struct SCase {
        platform::ESerialParity parity;
        platform::ESerialStopBits stopBits;
        const char* text;
    } cases[] = {
        {platform::ESerialParity::None, platform::ESerialStopBits::One, "Opening COM4:9600,8,NONE,1 ..."},
        {platform::ESerialParity::Odd, platform::ESerialStopBits::OneAndHalf, "Opening COM4:9600,8,ODD,1.5 ..."},
        {platform::ESerialParity::Even, platform::ESerialStopBits::Two, "Opening COM4:9600,8,EVEN,2 ..."},
        {platform::ESerialParity::Mark, platform::ESerialStopBits::One, "Opening COM4:9600,8,MARK,1 ..."},
        {platform::ESerialParity::Space, platform::ESerialStopBits::One, "Opening COM4:9600,8,SPACE,1 ..."},
        {static_cast<platform::ESerialParity>(9), static_cast<platform::ESerialStopBits>(7),
         "Opening COM4:9600,8,(invalid parity),(invalid stop bits) ..."},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.text);
        CSerialPort port(TIOApi<CIOGlobals>(m_globals.Get()), nullptr, &m_lines);
        port.LineSettings().Parity = c.parity;
        port.LineSettings().StopBits = c.stopBits;
        // The result is ignored because just the announcement logged on the way matters. The log
        // is not cleared between cases, which works because each expected text is different.
        port.Open(4);
        EXPECT_TRUE(m_logger->Has(ELogCategory::Serial, c.text));
    }
}

// One row of the RTS table: the requested mode as a raw number, the send parameters, and the mode
// and line control that must result.
struct SRtsCase {
    const char* name;
    std::uint32_t mode;
    std::uint32_t delayBefore;
    std::uint32_t delayAfter;
    bool waitCts;
    ERtsMode expected;
    platform::ESerialLineControl control;
};

TEST_F(CSerialPortTest, RtsModesChooseBetweenDeviceAndSoftwareToggle)
{
    using platform::ESerialLineControl;
    const SRtsCase cases[] = {
        {"off", 0, 0, 0, false, ERtsMode::Off, ESerialLineControl::Disabled},
        {"on", 1, 0, 0, false, ERtsMode::On, ESerialLineControl::Enabled},
        {"toggle", 2, 0, 0, false, ERtsMode::Toggle, ESerialLineControl::Toggle},
        {"toggle with a delay before", 2, 10, 0, false, ERtsMode::SoftwareToggle, ESerialLineControl::Disabled},
        {"toggle with a delay after", 2, 0, 5, false, ERtsMode::SoftwareToggle, ESerialLineControl::Disabled},
        {"toggle waiting for CTS", 2, 0, 0, true, ERtsMode::SoftwareToggle, ESerialLineControl::Disabled},
        {"software toggle without delays", 3, 0, 0, false, ERtsMode::Toggle, ESerialLineControl::Toggle},
        {"software toggle with delays", 3, 10, 10, true, ERtsMode::SoftwareToggle, ESerialLineControl::Disabled},
        {"unknown mode keeps what was set", 4, 0, 0, false, ERtsMode::On, ESerialLineControl::Enabled},
    };
    for (const SRtsCase& c : cases) {
        SCOPED_TRACE(c.name);
        CSerialPort port(TIOApi<CIOGlobals>(m_globals.Get()), nullptr, &m_lines);
        // Gives the unknown mode 4 something to keep. A new port starts with Off, so the last case
        // would otherwise not end in On.
        port.SetRtsMode(ERtsMode::On);
        // As the serial channel does: the mode first, then the send parameters, then the choice again.
        port.SetRtsMode(static_cast<ERtsMode>(c.mode));
        port.SetDelayBeforeSendMs(c.delayBefore);
        port.SetDelayAfterSendMs(c.delayAfter);
        port.SetWaitForCts(c.waitCts);
        // The parameters arrive after the mode, so the choice must be made again here. Mode 2 with
        // a delay of 10 before sending turns from Toggle into SoftwareToggle, and the line control
        // from Toggle to Disabled.
        port.UpdateRtsMode();
        EXPECT_EQ(port.GetRtsMode(), c.expected);
        EXPECT_EQ(port.LineSettings().RtsControl, c.control);
    }
}

TEST_F(CSerialPortTest, DefaultsBeforeTheOwnerChangesThem)
{
    CSerialPort port(TIOApi<CIOGlobals>(m_globals.Get()), nullptr);
    EXPECT_EQ(port.GetTimeout(), 200u);
    EXPECT_EQ(port.LineSettings().BaudRate, 9600u);
    EXPECT_EQ(port.LineSettings().DataBits, 8u);
    EXPECT_EQ(port.LineSettings().Parity, platform::ESerialParity::None);
    EXPECT_EQ(port.LineSettings().StopBits, platform::ESerialStopBits::One);
    EXPECT_EQ(port.LineSettings().DtrControl, platform::ESerialLineControl::Disabled);
    EXPECT_EQ(port.LineSettings().RtsControl, platform::ESerialLineControl::Disabled);
    EXPECT_EQ(port.GetRtsMode(), ERtsMode::Off);
    EXPECT_TRUE(IsWindowsNT());
}

TEST(SerialDelayTest, MicrosecondDelaysWaitTheirMicroseconds)
{
    // 500 us is 500 us, not 0 (whole milliseconds would round it away).
    for (std::uint32_t us : {1u, 150u, 500u, 999u, 2500u}) {
        SCOPED_TRACE(us);
        auto start = std::chrono::steady_clock::now();
        DelayUs(us);
        auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        // Only a lower bound is checked, since a busy system may wake the thread any time later.
        EXPECT_GE(elapsed.count(), static_cast<long long>(us));
    }
    auto start = std::chrono::steady_clock::now();
    DelayUs(0);
    DelayMs(0);
    DelayMs(3);
    auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    // The two zero delays merely have to return; the 3 ms delay alone accounts for the 3000 us.
    EXPECT_GE(elapsed.count(), 3000);
}

}  // namespace
