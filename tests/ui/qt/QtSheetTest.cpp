// The Qt backend, offscreen, with a script: the driver loaded by the host, every page saved as a
// picture under the build tree, the widgets holding the model's values, the process locale as it
// was, and the edits written back.

#include "host/CDriverSession.h"
#include "tests/support/CModemListFile.h"
#include "tests/ui/qt/TestScreenshotFolder.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>

namespace {

// A file that cannot be opened gives an empty string, so a missing transcript shows up as a failed
// search and not as a crash.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Loads the driver into the test process and steers the dialog through environment variables, so
// effects on the process itself, such as the locale, can be checked. Script() writes the file that
// the next Dialog() call plays, and Transcript() reads what came of it.
class QtSheetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_shots = TestScreenshotFolder();
        // The environment is complete before the driver is loaded, so it does not matter which
        // variables are read at load and which later.
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("PELORIN_UI_BACKEND", "qt", 1);
        setenv("PELORIN_UI_SCREENSHOT_DIR", m_shots.c_str(), 1);
        setenv("PELORIN_UI_SCRIPT", (m_shots + "/script.txt").c_str(), 1);
        setenv("PELORIN_UI_TRANSCRIPT", (m_shots + "/transcript.txt").c_str(), 1);
        setenv("PELORIN_UI_WATCHDOG_MS", "60000", 1);
        std::string error;
        ASSERT_TRUE(m_session.Load(PELORIN_DRIVER_PATH, error)) << error;
        ASSERT_EQ(m_session.Open(EInstanceMode::Instance), S_OK);
    }
    void TearDown() override
    {
        // The variables belong to the whole process and would otherwise carry over to a later test
        // in it. DISPLAY and WAYLAND_DISPLAY are not put back.
        for (const char* name : {"QT_QPA_PLATFORM", "PELORIN_UI_BACKEND", "PELORIN_UI_SCREENSHOT_DIR", "PELORIN_UI_SCRIPT",
                                 "PELORIN_UI_TRANSCRIPT", "PELORIN_UI_WATCHDOG_MS"}) {
            unsetenv(name);
        }
    }
    void Script(const std::string& text) { std::ofstream(m_shots + "/script.txt", std::ios::binary) << text; }
    std::string Transcript() { return ReadFile(m_shots + "/transcript.txt"); }

    std::string m_shots;
    CDriverSession m_session;
};

TEST_F(QtSheetTest, EveryPageIsPicturedTheWidgetsHoldTheModelsValuesAndTheLocaleStays)
{
    SSettingsHandOver handOver;
    // The channel is given as "ras" in lower case and the Setup tab must show it as RAS; port 3
    // must show as COM3.
    ASSERT_TRUE(m_session.UseSettings({{"IO.Type", SSettingValue::Text("ras")},
                                       {"IO.Serial.Port", SSettingValue::Integer(ESettingType::U32, 3)},
                                       {"IO.Ethernet.MainIP", SSettingValue::Text("192.0.2.7")},
                                       {"IO.RAS.ATCommand", SSettingValue::Text("ATD5551234")}},
                                      handOver))
        << handOver.error;
    // Qt sets the process locale from the environment when its application object is created on
    // Unix, so a known locale is set first to make a change visible.
    const char* set = std::setlocale(LC_ALL, "C.UTF-8");
    ASSERT_NE(set, nullptr);
    // Copied into a string, because a later setlocale call may overwrite the buffer behind the
    // returned pointer.
    const std::string before = std::setlocale(LC_ALL, nullptr);

    std::string script;
    // With RAS as the channel the serial port and the dial number are locked, while the IP field
    // stays open. The empty Timeout makes the first ok fail with a message and leaves the sheet
    // open; after 1500 is entered the second ok closes it.
    script += "expect page Pelorin\nexpect value #1122 General\nscreenshot qt-general\n"
              "choose #1122 Master\nscreenshot qt-master\nchoose #1122 Properties\nscreenshot qt-properties\n"
              "choose #1122 Stations\nscreenshot qt-stations\nchoose #1122 General\n"
              "tab Setup\nexpect value \"Physical Layer:\" RAS\nscreenshot qt-setup\n"
              "tab Serial\nexpect value Port: COM3\nexpect enabled Port: 0\nscreenshot qt-serial\n"
              "tab Ethernet\nexpect value IP: 192.0.2.7\nexpect enabled IP: 1\nscreenshot qt-ethernet\n"
              "tab Modem\nexpect enabled \"Dial Number:\" 0\nscreenshot qt-modem\n"
              "tab RAS\nexpect value \"AT command:\" ATD5551234\nset \"AT command:\" ATD1\nscreenshot qt-ras\n"
              "tab Setup\nset Timeout: \"\"\nok\nanswer ok\nexpect message \"Enter a positive integer.\"\n"
              "set Timeout: 1500\nok\n";
    Script(script);
    SSettingsHandOver result;
    EXPECT_EQ(m_session.Dialog(nullptr, result), S_OK) << Transcript();
    EXPECT_EQ(std::setlocale(LC_ALL, nullptr), before);

    for (const char* name : {"qt-general", "qt-master", "qt-properties", "qt-stations", "qt-setup", "qt-serial", "qt-ethernet",
                             "qt-modem", "qt-ras"}) {
        struct stat info {};
        const std::string path = m_shots + "/" + name + ".png";
        ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
        EXPECT_GT(info.st_size, 1000) << path;
        // A PNG file starts with one non-text byte followed by the letters PNG, so the comparison
        // skips the first character.
        EXPECT_EQ(ReadFile(path).substr(1, 3), "PNG") << path;
    }
    std::vector<SSetting> settings;
    std::string error;
    ASSERT_TRUE(m_session.CurrentSettings(settings, error)) << error;
    bool sawCommand = false;
    bool sawTimeout = false;
    for (const SSetting& s : settings) {
        // The flag takes the result of the comparison, so it ends up false when the setting is
        // missing and also when its value is wrong.
        if (s.name == "IO.RAS.ATCommand") sawCommand = s.value.text == "ATD1";
        if (s.name == "IO.TimeoutMs") sawTimeout = s.value.integer == 1500;
    }
    EXPECT_TRUE(sawCommand);
    EXPECT_TRUE(sawTimeout);
}

TEST_F(QtSheetTest, CancelAndAFailedExpectationWriteNothing)
{
    SSettingsHandOver handOver;
    ASSERT_TRUE(m_session.UseSettings({{"IO.Type", SSettingValue::Text("Serial")}}, handOver)) << handOver.error;
    // The port was just set to COM9, so expecting COM8 fails on purpose. The script stops there
    // and its ok is never played.
    Script("tab Serial\nset Port: COM9\nexpect value Port: COM8\nok\n");
    SSettingsHandOver result;
    EXPECT_EQ(m_session.Dialog(nullptr, result), E_FAIL);
    EXPECT_NE(Transcript().find("expected 'COM8' in 'Port:', it shows 'COM9'"), std::string::npos) << Transcript();
    std::vector<SSetting> settings;
    std::string error;
    ASSERT_TRUE(m_session.CurrentSettings(settings, error));
    // Only IO.Type was handed over, so a port among the settings could only have come from the
    // abandoned edit.
    for (const SSetting& s : settings) EXPECT_NE(s.name, "IO.Serial.Port");
}

TEST_F(QtSheetTest, WatchdogStopsASlowScript)
{
    SSettingsHandOver handOver;
    ASSERT_TRUE(m_session.UseSettings({{"IO.Type", SSettingValue::Text("Serial")}}, handOver)) << handOver.error;
    // Replaces the 60000 from SetUp. The driver is already loaded by now, so this relies on the
    // value being read when the dialog runs.
    setenv("PELORIN_UI_WATCHDOG_MS", "1", 1);
    std::string script;
    // Fifty rounds with two pictures each take far longer than 1 ms, so the watchdog fires before
    // the COM5 edit and its ok at the end. All the pictures share one name and overwrite each
    // other.
    for (int i = 0; i < 50; ++i) script += "tab Serial\nscreenshot slow\ntab Setup\nscreenshot slow\n";
    Script(script + "tab Serial\nset Port: COM5\nok\n");
    SSettingsHandOver result;
    EXPECT_EQ(m_session.Dialog(nullptr, result), E_FAIL);
    EXPECT_NE(Transcript().find("error: the watchdog stopped the script after 1 ms"), std::string::npos) << Transcript();
    std::vector<SSetting> settings;
    std::string error;
    ASSERT_TRUE(m_session.CurrentSettings(settings, error));
    for (const SSetting& s : settings) EXPECT_NE(s.name, "IO.Serial.Port");
}

TEST_F(QtSheetTest, ModemSettingsOpenOverTheSheetWithTheFilesEntry)
{
    // The number in [modem 7] is what IO.TAPI.ModemID = 7 refers to, so the page can show the
    // entry's name, Line A. The object has to outlive the Dialog() call, which needs the list it
    // provides.
    CModemListFile modems("[modem 7]\nname = Line A\ndevice = /dev/null\ninit = ATZ\n");
    SSettingsHandOver handOver;
    ASSERT_TRUE(m_session.UseSettings({{"IO.Type", SSettingValue::Text("Modem")},
                                       {"IO.TAPI.ModemID", SSettingValue::Integer(ESettingType::U32, 7)}},
                                      handOver))
        << handOver.error;
    // The first ok closes the modem settings only. The page check then proves that the sheet
    // underneath is in front again, and the second ok closes it.
    Script("tab Modem\nexpect value \"Select the modem to use:\" \"Line A\"\nclick \"Modem settings...\"\n"
           "expect title \"Modem settings\"\nexpect value \"Init string:\" ATZ\nexpect value \"Modem list:\" \"" +
           modems.Path() + "\"\nscreenshot qt-modem-settings\nok\nexpect page Modem\nok\n");
    SSettingsHandOver result;
    EXPECT_EQ(m_session.Dialog(nullptr, result), S_OK) << Transcript();
    struct stat info {};
    EXPECT_EQ(::stat((m_shots + "/qt-modem-settings.png").c_str(), &info), 0);
}

} // namespace
