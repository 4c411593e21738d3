// The serial channel without a line: its settings as the port takes them, and the open failures under
// the connection manager, driven turn by turn on the test thread with a manual clock (every wait only
// polls). A private port map names the ports; nothing is opened.

#include "kit/channels/CPhysicalLayer_Serial.h"

#include "kit/CConfigData.h"
#include "kit/CIOGlobals.h"
#include "kit/TComPtr.h"
#include "platform/CManualClock.h"
#include "platform/Clock.h"
#include "platform/SerialLineSettings.h"
#include "tests/kit/CRecordingLogger.h"
#include "tests/kit/channels/TPhysicalLayerTestBase.h"
#include "tests/support/CRecordingIOHost.h"
#include "tests/support/CSerialPortMapFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using Settings = std::vector<std::pair<const char*, std::uint32_t>>;
using platform::ESerialLineControl;
using platform::ESerialParity;
using platform::ESerialStopBits;

// Checks what a serial layer makes of its stored numbers, and which events, states and log lines
// follow when its port cannot be opened. Settings and port map are put in place before Make builds
// the layer; the settings checks then read the result off the port object. For the open failures,
// ThreadStart makes the first attempt, ThreadTurn runs one further turn on the calling thread, and
// ThreadEnd ends the sequence. The table-driven tests reuse one fixture for all rows, so each row
// clears what the last one stored and tears its layer down.
class CPhysicalLayer_SerialTest : public TPhysicalLayerTestBase<CPhysicalLayer_Serial> {
protected:
    // Every value is stored as a number, switches such as IO.RecoverEnable included. Call it
    // before Make, as a layer built earlier is not what the tests look at. Keys not named keep
    // what an earlier call stored.
    void Configure(const Settings& settings)
    {
        for (const auto& [key, value] : settings) m_settings->SetNumber(key, value);
    }

    // The host events as "[source/code/severity] text".
    std::vector<std::string> Events()
    {
        std::vector<std::string> texts;
        for (const CRecordingIOHost::SEvent& event : m_host->Events()) {
            // Joining all four fields lets one vector comparison check order, count and content
            // together. An event from source -2 with code 0 and severity 2 starts with "[-2/0/2]
            // ".
            texts.push_back("[" + std::to_string(event.source) + "/" + std::to_string(event.code) + "/" +
                            std::to_string(event.severity) + "] " + event.text);
        }
        return texts;
    }

    // The whole line has to match, its trailing "\r\n" included, so a changed word or line ending
    // in a log message fails the tests that use this.
    bool Logged(ELogCategory category, const std::string& text)
    {
        for (const CRecordingLogger::SLine& line : m_logger->Lines()) {
            if (line.category == category && line.text == text) return true;
        }
        return false;
    }
};

// --- Settings into the port ---

struct SSettingsCase {
    // Named in the trace of a failed check, since all rows run inside one test.
    const char* name;
    // The only input of a row; the fields after it are the values expected from the layer and its
    // port.
    Settings settings;
    std::uint16_t port;
    std::uint32_t baudRate;
    std::uint8_t dataBits;
    ESerialStopBits stopBits;
    ESerialParity parity;
    // The port's own mode and the control value in its line settings are checked separately,
    // because they can differ: a software toggle goes with a disabled RTS control.
    ERtsMode rtsMode;
    ESerialLineControl rtsControl;
    ESerialLineControl dtrControl;
};

// Each row names only the settings it changes, so the other columns repeat the defaults: port 1,
// 9600 baud, 8 data bits, one stop bit, no parity, RTS and DTR off. An out-of-range value falls
// back to the default: 9 data bits give 8, and parity 5 gives None. For RTS the outcome depends on
// several keys: 2 alone gives Toggle with the control on Toggle, while 2 with a 10 ms delay before
// gives SoftwareToggle with the control Disabled.
const SSettingsCase kSettingsCases[] = {
    {"AbsentSettingsGiveThePortDefaults", {}, 1, 9600, 8, ESerialStopBits::One, ESerialParity::None, ERtsMode::Off,
     ESerialLineControl::Disabled, ESerialLineControl::Disabled},
    {"PortAndSpeed", {{"IO.Serial.Port", 7}, {"IO.Serial.Baudrate", 19200}}, 7, 19200, 8, ESerialStopBits::One,
     ESerialParity::None, ERtsMode::Off, ESerialLineControl::Disabled, ESerialLineControl::Disabled},
    {"SevenDataBitsAreTaken", {{"IO.Serial.DataBits", 7}}, 1, 9600, 7, ESerialStopBits::One, ESerialParity::None,
     ERtsMode::Off, ESerialLineControl::Disabled, ESerialLineControl::Disabled},
    {"FiveDataBitsLeaveEight", {{"IO.Serial.DataBits", 5}}, 1, 9600, 8, ESerialStopBits::One, ESerialParity::None,
     ERtsMode::Off, ESerialLineControl::Disabled, ESerialLineControl::Disabled},
    {"NineDataBitsLeaveEight", {{"IO.Serial.DataBits", 9}}, 1, 9600, 8, ESerialStopBits::One, ESerialParity::None,
     ERtsMode::Off, ESerialLineControl::Disabled, ESerialLineControl::Disabled},
    {"OneAndAHalfStopBits", {{"IO.Serial.StopBits", 1}}, 1, 9600, 8, ESerialStopBits::OneAndHalf,
     ESerialParity::None, ERtsMode::Off, ESerialLineControl::Disabled, ESerialLineControl::Disabled},
    {"TwoStopBitsAndEvenParity", {{"IO.Serial.StopBits", 2}, {"IO.Serial.Parity", 2}}, 1, 9600, 8,
     ESerialStopBits::Two, ESerialParity::Even, ERtsMode::Off, ESerialLineControl::Disabled,
     ESerialLineControl::Disabled},
    {"StopBitsAboveTwoLeaveOne", {{"IO.Serial.StopBits", 3}}, 1, 9600, 8, ESerialStopBits::One, ESerialParity::None,
     ERtsMode::Off, ESerialLineControl::Disabled, ESerialLineControl::Disabled},
    {"MarkParity", {{"IO.Serial.Parity", 3}}, 1, 9600, 8, ESerialStopBits::One, ESerialParity::Mark, ERtsMode::Off,
     ESerialLineControl::Disabled, ESerialLineControl::Disabled},
    {"SpaceParity", {{"IO.Serial.Parity", 4}}, 1, 9600, 8, ESerialStopBits::One, ESerialParity::Space,
     ERtsMode::Off, ESerialLineControl::Disabled, ESerialLineControl::Disabled},
    {"ParityAboveFourLeavesNone", {{"IO.Serial.Parity", 5}}, 1, 9600, 8, ESerialStopBits::One, ESerialParity::None,
     ERtsMode::Off, ESerialLineControl::Disabled, ESerialLineControl::Disabled},
    {"RtsOnAndDtrOn", {{"IO.Serial.RTS", 1}, {"IO.Serial.DTR", 1}}, 1, 9600, 8, ESerialStopBits::One,
     ESerialParity::None, ERtsMode::On, ESerialLineControl::Enabled, ESerialLineControl::Enabled},
    {"DtrAboveOneLeavesItOff", {{"IO.Serial.DTR", 2}}, 1, 9600, 8, ESerialStopBits::One, ESerialParity::None,
     ERtsMode::Off, ESerialLineControl::Disabled, ESerialLineControl::Disabled},
    {"RtsAboveThreeLeavesItOff", {{"IO.Serial.RTS", 4}}, 1, 9600, 8, ESerialStopBits::One, ESerialParity::None,
     ERtsMode::Off, ESerialLineControl::Disabled, ESerialLineControl::Disabled},
    // Toggling without delays or CTS wait is left to the device (mode 2), whichever toggle was asked for.
    {"ToggleWithoutDelaysIsTheDevicesToggle", {{"IO.Serial.RTS", 2}}, 1, 9600, 8, ESerialStopBits::One,
     ESerialParity::None, ERtsMode::Toggle, ESerialLineControl::Toggle, ESerialLineControl::Disabled},
    {"SoftwareToggleWithoutDelaysBecomesTheDevicesToggle", {{"IO.Serial.RTS", 3}}, 1, 9600, 8,
     ESerialStopBits::One, ESerialParity::None, ERtsMode::Toggle, ESerialLineControl::Toggle,
     ESerialLineControl::Disabled},
    // Any delay or the CTS wait, read after RTS, makes the port toggle RTS itself (mode 3).
    {"ToggleWithADelayBeforeIsBySoftware", {{"IO.Serial.RTS", 2}, {"IO.Serial.DelayBeforeMs", 10}}, 1, 9600, 8,
     ESerialStopBits::One, ESerialParity::None, ERtsMode::SoftwareToggle, ESerialLineControl::Disabled,
     ESerialLineControl::Disabled},
    {"ToggleWithADelayAfterIsBySoftware", {{"IO.Serial.RTS", 2}, {"IO.Serial.DelayAfterMs", 5}}, 1, 9600, 8,
     ESerialStopBits::One, ESerialParity::None, ERtsMode::SoftwareToggle, ESerialLineControl::Disabled,
     ESerialLineControl::Disabled},
    {"ToggleWithTheCtsWaitIsBySoftware", {{"IO.Serial.RTS", 2}, {"IO.Serial.WaitCTS", 1}}, 1, 9600, 8,
     ESerialStopBits::One, ESerialParity::None, ERtsMode::SoftwareToggle, ESerialLineControl::Disabled,
     ESerialLineControl::Disabled},
    {"DelaysWithoutToggleChangeNothing", {{"IO.Serial.RTS", 1}, {"IO.Serial.DelayBeforeMs", 10}}, 1, 9600, 8,
     ESerialStopBits::One, ESerialParity::None, ERtsMode::On, ESerialLineControl::Enabled,
     ESerialLineControl::Disabled},
};

TEST_F(CPhysicalLayer_SerialTest, SettingsReachThePort)
{
    for (const SSettingsCase& row : kSettingsCases) {
        SCOPED_TRACE(row.name);
        // Without this the values of earlier rows would stay: port 7 and 19200 baud from
        // PortAndSpeed would turn up in the next row, which expects 1 and 9600.
        m_settings->Clear();
        Configure(row.settings);
        const CPhysicalLayer_Serial& layer = Make();
        const CSerialPort& port = layer.GetPort();
        EXPECT_EQ(layer.GetPortNumber(), row.port);
        EXPECT_EQ(port.LineSettings().BaudRate, row.baudRate);
        EXPECT_EQ(port.LineSettings().DataBits, row.dataBits);
        EXPECT_EQ(port.LineSettings().StopBits, row.stopBits);
        EXPECT_EQ(port.LineSettings().Parity, row.parity);
        EXPECT_EQ(port.GetRtsMode(), row.rtsMode);
        EXPECT_EQ(port.LineSettings().RtsControl, row.rtsControl);
        EXPECT_EQ(port.LineSettings().DtrControl, row.dtrControl);
        // The port keeps its own read time-out until the first connect.
        EXPECT_EQ(port.GetTimeout(), CSerialPort::kDefaultTimeoutMs);
        EXPECT_FALSE(port.IsOpen());
        // Drops this row's layer before the next Make, so the layer and port references must not
        // be used after it. The framework calls TearDown once more when the test ends, so it has
        // to bear a repeated call.
        TearDown();
    }
}

TEST_F(CPhysicalLayer_SerialTest, APortNumberBeyondSixteenBitsNamesNoPort)
{
    // 65543 cut to 16 bits would be COM7; the map never lists COM0.
    CSerialPortMapFile map({{7, "/dev/null"}});
    // 65543 is 65536 + 7. COM7 is in the map on purpose: a number cut to 16 bits would find
    // /dev/null there and fail with error 1, as a file that is no terminal does, instead of error
    // 2 for COM0.
    Configure({{"IO.Serial.Port", 65543}, {"IO.RecoverEnable", 1}});
    CPhysicalLayer_Serial& layer = Make();
    EXPECT_EQ(layer.GetPortNumber(), 0u);
    EXPECT_TRUE(Logged(ELogCategory::Serial, "WARNING: IO.Serial.Port 65543 is no port number, no port is opened\r\n"));

    ASSERT_TRUE(layer.ThreadStart());
    EXPECT_EQ(layer.GetState(), EPhysicalLayerState::Disconnected);
    EXPECT_FALSE(layer.GetPort().IsOpen());
    const std::vector<std::string> events = Events();
    // Stops the test before events[3] is read from a list that is too short. The three events
    // ahead of it report the initialization and the start of the connect.
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events[3], "[-2/0/2] Error opening serial port: failed to open port COM0 (windows error 2)");
    layer.ThreadEnd();
}

// --- Open failures under the connection manager ---

struct SOpenFailureCase {
    const char* name;
    // Full text of the port map file for this row.
    std::string map;
    // The tail of the expected event text, after the fixed "Error opening serial port: ".
    std::string reason;
};

TEST_F(CPhysicalLayer_SerialTest, EveryFailedOpenPostsTheSerialEventAndCountsAsAFailedAttempt)
{
    // An unlisted port and a listed device that does not exist both give error 2; a device that
    // exists but is no terminal gives error 1.
    const SOpenFailureCase cases[] = {
        {"PortNotInTheMap", "COM1 = /dev/null\n", "failed to open port COM7 (windows error 2)"},
        {"DeviceMissing", "COM7 = /dev/pelorin-no-such-device\n", "failed to open port COM7 (windows error 2)"},
        // A file that is no terminal.
        {"DeviceNotATerminal", "COM7 = /dev/null\n", "failed to open port COM7 (windows error 1)"},
    };
    for (const SOpenFailureCase& row : cases) {
        SCOPED_TRACE(row.name);
        // Has to outlive the retry below, which looks the port up again; it goes away at the end
        // of the row.
        CSerialPortMapFile map(row.map);
        m_settings->Clear();
        // The host is shared by the rows, and the comparison below expects exactly the events of
        // this row.
        m_host->Clear();
        Configure({{"IO.Serial.Port", 7}, {"IO.RecoverEnable", 1}, {"IO.RecoverPeriodSec", 30}});
        CPhysicalLayer_Serial& layer = Make();

        ASSERT_TRUE(layer.ThreadStart());
        const std::string serialEvent = "[-2/0/2] Error opening serial port: " + row.reason;
        // The serial event must fall between the manager's "Connecting" and "Failed to connect"
        // events: the port reports its reason first, then the manager reports the failed attempt.
        EXPECT_EQ(Events(), (std::vector<std::string> {
                                "[-1/1/0] Initializing physical layer...", "[-1/3/0] Physical layer initialized!",
                                "[-1/4/0] Connecting physical layer...", serialEvent,
                                "[-1/5/2] Failed to connect physical layer!"}));
        EXPECT_EQ(layer.GetState(), EPhysicalLayerState::Disconnected);
        EXPECT_EQ(layer.GetFailureCount(), 1u);

        // Each retry tries the port again, with the same event.
        m_host->Clear();
        // Exactly the 30 seconds of IO.RecoverPeriodSec, so the retry is due on the next turn
        // without any real waiting.
        m_clock.AdvanceMs(30000);
        // True means the thread would go on: with recovery enabled, a failed retry does not end
        // it.
        EXPECT_TRUE(layer.ThreadTurn());
        EXPECT_EQ(Events(), (std::vector<std::string> {"[-1/12/0] Reconnecting physical layer (retry #1)...",
                                                       serialEvent,
                                                       "[-1/13/2] Failed to reconnect physical layer (retry #1)!"}));
        // The count runs on over attempts: 1 from the start, 2 after this retry.
        EXPECT_EQ(layer.GetFailureCount(), 2u);
        EXPECT_EQ(m_host->ConnectedCount(), 0u);
        // The thread waits on the port's receive event even while the port is closed.
        EXPECT_TRUE(layer.LastTurnWaitedOnHandle());
        // Ends the started sequence before TearDown releases the layer; the reference is dead
        // after that.
        layer.ThreadEnd();
        TearDown();
    }
}

TEST_F(CPhysicalLayer_SerialTest, WithoutRecoveryTheFirstFailedOpenGivesUp)
{
    // The map lists COM1 only, so opening COM3 fails as a port not in the map.
    CSerialPortMapFile map("COM1 = /dev/null\n");
    Configure({{"IO.Serial.Port", 3}});
    CPhysicalLayer_Serial& layer = Make();
    ASSERT_TRUE(layer.ThreadStart());
    // IO.RecoverEnable is not set, so this turn returns false, where the test with recovery gets
    // true, and leaves the layer Stopped.
    EXPECT_FALSE(layer.ThreadTurn());
    // Codes come without their source here: the 0 is the serial port's error, and the 5 after it
    // is the manager's failed connect. Codes 17 and 18 close the list as the layer gives up.
    EXPECT_EQ(m_host->EventCodes(), (std::vector<std::int32_t> {1, 3, 4, 0, 5, 17, 18}));
    EXPECT_EQ(m_host->Events()[3].text, "Error opening serial port: failed to open port COM3 (windows error 2)");
    EXPECT_EQ(layer.GetState(), EPhysicalLayerState::Stopped);
    EXPECT_TRUE(Logged(ELogCategory::Serial, "ERROR, failed to open port COM3 (2)\r\n"));

    // A transaction is refused at once.
    STransactCounters counters;
    // Even with neither a frame to send nor a reply buffer, the refusal counts as one send
    // failure.
    EXPECT_EQ(layer.Transact(nullptr, nullptr, &counters), E_FAIL);
    EXPECT_EQ(counters.SendFailures, 1u);
    layer.ThreadEnd();
}

TEST_F(CPhysicalLayer_SerialTest, ReadsOnAClosedPortFailWithAZeroOctet)
{
    CPhysicalLayer_Serial& layer = Make();
    // Starts as a non-zero value, so the 0 checked below proves that the failed read wrote to it.
    std::uint8_t octet = 0xAA;
    EXPECT_EQ(layer.ReadByte(&octet), E_FAIL);
    EXPECT_EQ(octet, 0u);
    // The port is closed here too, yet the answer is E_POINTER and not E_FAIL: a null buffer takes
    // precedence over the closed port. Read follows the same order below.
    EXPECT_EQ(layer.ReadByte(nullptr), E_POINTER);
    std::uint8_t buffer[4] = {};
    EXPECT_EQ(layer.Read(buffer, 4), E_FAIL);
    EXPECT_EQ(layer.Read(nullptr, 4), E_POINTER);
    EXPECT_TRUE(Logged(ELogCategory::IoRx, "ERROR, port is closed!\r\n"));

    // The base's answers: the state tag, no other property, no forced disconnect.
    EXPECT_EQ(layer.ForceDisconnect(true), E_NOTIMPL);
    EXPECT_EQ(layer.SetProperty(0, 2, nullptr, HVALUE {}), E_FAIL);
}

}  // namespace
