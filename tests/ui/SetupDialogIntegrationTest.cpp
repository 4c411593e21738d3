// pelorin-host dialog over a settings file, with the script backend: written back after OK with its
// comments, byte-identical after Cancel, and clear failures (no display, an unfinished script).

#include "tests/support/RunCommand.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// PELORIN_BINARY_DIR expands to a string literal, so it is wrapped in std::string before the +
// that appends the path.
const std::string kHost = std::string(PELORIN_BINARY_DIR) + "/bin/pelorin-host";

// Each test gets its own temporary folder with a fresh settings file. Dialog() runs the host as a
// child process through a shell, so a test judges it from outside: exit code, printed output, the
// transcript and the settings file left behind.
class SetupDialogIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the six X in place, so this must be a writable array and not a
        // pointer to a literal.
        char dir[] = "/tmp/pelorin-dialog-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        m_dir = dir;
        m_conf = m_dir + "/site.conf";
        m_log = m_dir + "/driver.log";
        // Kept as the reference for the byte comparisons. The script in kEdits changes IO.Type and
        // IO.Serial.Port, which are here, and the baud rate, which is not, so an OK has to replace
        // values and also add a line.
        m_original = "# the site's channel\n"
                     "IO.Type = \"Ethernet\"   # changed on the Setup tab\n"
                     "IO.Serial.Port = 1\n"
                     "IO.Log.Enable = 1\n"
                     "IO.Log.Filename = \"" + m_log + "\"\n"
                     "IEC.Protocol = 101\n";
        // The unnamed stream closes at the end of the statement, so the whole text is in the file
        // before the host is started.
        std::ofstream(m_conf, std::ios::binary) << m_original;
    }
    void TearDown() override
    {
        std::system(("rm -rf '" + m_dir + "'").c_str());
    }
    // A null script leaves both script variables out of the environment, which is how the
    // no-display case is run. The commands go into the shell line unquoted, so one argument can
    // carry several words, but a character special to the shell needs its own escape.
    SRun Dialog(const std::string& environment, const std::string* script, const std::string& commands = "dialog")
    {
        if (script) std::ofstream(m_dir + "/script", std::ios::binary) << *script;
        // The -u options drop what the developer's session would pass on, so the result does not
        // depend on a desktop being there. The caller's assignments follow them, as env takes its
        // options first.
        std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u PELORIN_UI_SCRIPT " + environment;
        if (script) command += " PELORIN_UI_SCRIPT='" + m_dir + "/script' PELORIN_UI_TRANSCRIPT='" + m_dir + "/transcript'";
        // 2>&1 puts error output into run.output too, where the log line checks look for it.
        command += " '" + kHost + "' --driver '" + PELORIN_DRIVER_PATH + "' --settings '" + m_conf + "' " + commands + " 2>&1";
        return RunCommand(command);
    }
    std::string Transcript() { return ReadFile(m_dir + "/transcript"); }

    std::string m_dir;
    std::string m_conf;
    std::string m_log;
    std::string m_original;
};

// Ends with the sheet still open: each test adds its own ok or cancel, and the unfinished-script
// test runs it as it is.
const std::string kEdits = "tab Setup\nchoose \"Physical Layer:\" Serial\ntab Serial\nset Port: COM12\n"
                           "set \"Baud rate:\" 19200\n";

TEST_F(SetupDialogIntegrationTest, OkWritesTheFileBackWithItsComments)
{
    const std::string script = kEdits + "ok\n";
    const SRun run = Dialog("PELORIN_UI_BACKEND=script", &script);
    ASSERT_EQ(run.exitCode, 0) << run.output << Transcript();
    const std::string file = ReadFile(m_conf);
    EXPECT_NE(file.find("# the site's channel\n"), std::string::npos) << file;
    // Only the quoted value may change; the spaces and the comment behind it have to stay as they
    // were.
    EXPECT_NE(file.find("IO.Type = \"Serial\"   # changed on the Setup tab\n"), std::string::npos) << file;
    // The page shows the port as COM12, the file stores the bare number 12.
    EXPECT_NE(file.find("IO.Serial.Port = 12\n"), std::string::npos) << file;
    // This key was not in the original file, so the line has to be added.
    EXPECT_NE(file.find("IO.Serial.Baudrate = 19200\n"), std::string::npos) << file;
}

TEST_F(SetupDialogIntegrationTest, CancelLeavesTheFileByteIdentical)
{
    // Leaves the Serial page before cancelling, so the edits have already been through a page
    // change when they are dropped.
    const std::string script = kEdits + "tab Ethernet\ncancel\n";
    const SRun run = Dialog("PELORIN_UI_BACKEND=script", &script);
    // Cancel gives the same exit code as the failures below, so it takes the file comparison to
    // show that nothing was written.
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_EQ(ReadFile(m_conf), m_original);
}

TEST_F(SetupDialogIntegrationTest, NoDisplayAndNoScriptExitsOneWithTheLogLine)
{
    const SRun run = Dialog("", nullptr);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("drvDriverDialog: no display, the setup sheet cannot be shown"), std::string::npos)
        << run.output;
    EXPECT_EQ(ReadFile(m_conf), m_original);

    // Once started the driver's log file is open and holds the line too.
    std::ofstream(m_conf, std::ios::binary) << m_original << "IO.StartOffline = 1\n";
    // The C++ literal yields \; which the shell hands on as a plain ; argument, so the host gets
    // start and dialog as two commands. Without the backslash the shell would end the host's
    // command line there.
    const SRun started = Dialog("", nullptr, "start \\; dialog");
    EXPECT_EQ(started.exitCode, 1) << started.output;
    EXPECT_NE(ReadFile(m_log).find("drvDriverDialog: no display, the setup sheet cannot be shown"), std::string::npos)
        << ReadFile(m_log);
}

TEST_F(SetupDialogIntegrationTest, UnfinishedScriptEndsInCancelWithAnError)
{
    // The script runs out after the baud rate. The edits are dropped as after Cancel, and the
    // reason must be in both the transcript and the output.
    const SRun run = Dialog("PELORIN_UI_BACKEND=script", &kEdits);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(Transcript().find("error: the script ended with the sheet open"), std::string::npos) << Transcript();
    EXPECT_NE(run.output.find("the script ended with the sheet open"), std::string::npos) << run.output;
    EXPECT_EQ(ReadFile(m_conf), m_original);
}

} // namespace
