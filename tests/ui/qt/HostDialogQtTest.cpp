// pelorin-host --settings site.conf dialog, with the Qt backend offscreen and a script: every tab
// pictured, the edits written back with the file's comments after OK, the file byte-identical
// after Cancel, and clear answers to bad input.

#include "tests/support/RunCommand.h"
#include "tests/ui/qt/TestScreenshotFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string kHost = std::string(PELORIN_BINARY_DIR) + "/bin/pelorin-host";

// Settings, script and transcript live in a temporary folder that TearDown removes. The pictures
// go to the build tree instead, so they can still be looked at after the run.
class HostDialogQtTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/pelorin-qt-dialog-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        m_dir = dir;
        m_conf = m_dir + "/site.conf";
        m_shots = TestScreenshotFolder();
        // The trailing comments and the heading are there to be found again after OK. Three of the
        // values are edited by kVisitAndEdit: the channel type, the serial port and baud rate are
        // joined by the address size, which goes from 2 to 3.
        m_original = "# Substation 7, feeder bay\n"
                     "IO.Type = \"Ethernet\"   # the channel\n"
                     "IO.Serial.Port = 1\n"
                     "IO.Serial.Baudrate = 9600\n"
                     "IEC.Protocol = 101\n"
                     "IEC.Octets.INFOOBJ = 2   # octets of an address\n";
        std::ofstream(m_conf, std::ios::binary) << m_original;
    }
    void TearDown() override { std::system(("rm -rf '" + m_dir + "'").c_str()); }

    // The defaults give an offscreen Qt run with a script. Without withScript the script file is
    // still written but no variable names it, so the host runs as if there were none. An empty
    // platform removes QT_QPA_PLATFORM altogether, which leaves the host with no display of any
    // kind.
    SRun Dialog(const std::string& script, bool withScript = true, const std::string& platform = "offscreen")
    {
        std::ofstream(m_dir + "/script", std::ios::binary) << script;
        // PELORIN_UI_BACKEND is removed too, so here the host picks the backend itself.
        std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u PELORIN_UI_BACKEND -u PELORIN_UI_SCRIPT";
        // Either way this piece must come before the PELORIN_ assignments: env reads options only
        // ahead of the first assignment, so a later -u would be taken for the command to run.
        if (!platform.empty()) command += " QT_QPA_PLATFORM=" + platform;
        else command += " -u QT_QPA_PLATFORM";
        if (withScript) {
            // The watchdog ends a script that hangs after 60 seconds, so a stuck sheet fails the
            // test and does not block the whole run.
            command += " PELORIN_UI_SCRIPT='" + m_dir + "/script' PELORIN_UI_TRANSCRIPT='" + m_dir +
                       "/transcript' PELORIN_UI_SCREENSHOT_DIR='" + m_shots + "' PELORIN_UI_WATCHDOG_MS=60000";
        }
        command += " '" + kHost + "' --settings '" + m_conf + "' dialog 2>&1";
        return RunCommand(command);
    }
    std::string Transcript() { return ReadFile(m_dir + "/transcript"); }

    std::string m_shots;
    std::string m_dir;
    std::string m_conf;
    std::string m_original;
};

// Visits each view of the first page through #1122 and then the other five tabs, taking a picture
// of each, with the edits made on the way. It ends with the sheet open, so the tests add ok or
// cancel to the very same steps.
const std::string kVisitAndEdit = "screenshot pelorin-general\n"
                                  "choose #1122 Master\nscreenshot pelorin-master\n"
                                  "choose #1122 Properties\nscreenshot pelorin-properties\n"
                                  "choose #1122 Stations\nscreenshot pelorin-stations\n"
                                  "choose #1122 General\nset \"Information Object Address:\" 3\n"
                                  "tab Setup\nscreenshot setup\nchoose \"Physical Layer:\" Serial\n"
                                  "tab Serial\nscreenshot serial\nset Port: COM12\nset \"Baud rate:\" 19200\n"
                                  "tab Ethernet\nscreenshot ethernet\ntab Modem\nscreenshot modem\n"
                                  "tab RAS\nscreenshot ras\n";

TEST_F(HostDialogQtTest, OkWritesTheEditsBackWithTheCommentsKept)
{
    const SRun run = Dialog(kVisitAndEdit + "ok\n");
    ASSERT_EQ(run.exitCode, 0) << run.output << Transcript();
    const std::string file = ReadFile(m_conf);
    EXPECT_NE(file.find("# Substation 7, feeder bay\n"), std::string::npos) << file;
    EXPECT_NE(file.find("IO.Type = \"Serial\"   # the channel\n"), std::string::npos) << file;
    // The leading line break ties the match to the start of a line, so the key cannot be found
    // inside a comment or a longer name.
    EXPECT_NE(file.find("\nIO.Serial.Port = 12\n"), std::string::npos) << file;
    EXPECT_NE(file.find("\nIO.Serial.Baudrate = 19200\n"), std::string::npos) << file;
    EXPECT_NE(file.find("\nIEC.Octets.INFOOBJ = 3   # octets of an address\n"), std::string::npos) << file;
    for (const char* name : {"pelorin-general", "pelorin-master", "pelorin-properties", "pelorin-stations", "setup",
                             "serial", "ethernet", "modem", "ras"}) {
        // Zeroed, so a missing picture reads as size 0 and fails the size check as well. The word
        // struct is needed because stat is also the name of the function.
        struct stat info {};
        EXPECT_EQ(::stat((m_shots + "/" + name + ".png").c_str(), &info), 0) << name;
        // A floor of 1000 bytes tells a real picture from an empty or cut-off file.
        EXPECT_GT(info.st_size, 1000) << name;
    }
}

TEST_F(HostDialogQtTest, CancelAfterTheSameEditsLeavesTheFileByteIdentical)
{
    const SRun run = Dialog(kVisitAndEdit + "cancel\n");
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_EQ(ReadFile(m_conf), m_original);
}

TEST_F(HostDialogQtTest, BadInputGetsAClearAnswer)
{
    // An address size of 4: the range message, and the sheet stays open.
    SRun run = Dialog("set \"Information Object Address:\" 4\nok\nanswer ok\n"
                      "expect message \"Enter an integer between 1 and 3.\"\nexpect open 1\nexpect page Pelorin\ncancel\n");
    // The 1 comes from the cancel that ends the script. That the sheet survived the refused OK is
    // shown by the expect open 1 line in the transcript.
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(Transcript().find("ok: expect open 1"), std::string::npos) << Transcript();
    // A step that passes is logged with "ok:" and one that fails with "error:", so this covers the
    // message text and the page name as well.
    EXPECT_EQ(Transcript().find("error:"), std::string::npos) << Transcript();
    EXPECT_EQ(ReadFile(m_conf), m_original);

    // No display and no script.
    run = Dialog("", false, "");
    // An empty platform and no script: the host has to report the missing display and exit, not
    // wait for one.
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("drvDriverDialog: no display, the setup sheet cannot be shown"), std::string::npos)
        << run.output;

    // A script left unfinished.
    run = Dialog("tab Setup\nset Timeout: 5\n");
    // The Timeout edit is valid but is never confirmed, so it must not reach the file.
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(Transcript().find("error: the script ended with the sheet open"), std::string::npos) << Transcript();
    EXPECT_EQ(ReadFile(m_conf), m_original);

    // Offscreen without a script would show a sheet nobody can answer.
    run = Dialog("", false);
    // The platform is back to offscreen here, so a sheet could be created. The host must refuse
    // all the same, and its message names the variable to set.
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("needs PELORIN_UI_SCRIPT"), std::string::npos) << run.output;
}

} // namespace
