// pelorin-host --settings site.conf dialog with a script, once through the script backend and once
// through the Qt backend offscreen: the property list of every role edited row by row, the station
// list built up and read again, the ZIV password kept out of every output, and bad input answered.

#include "tests/support/RunCommand.h"
#include "tests/ui/PropertyListScript.h"
#include "tests/ui/qt/TestScreenshotFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string kHost = std::string(PELORIN_BINARY_DIR) + "/bin/pelorin-host";

// The parameter is the backend's name, passed on as PELORIN_UI_BACKEND, so each test runs once per
// backend and both must give the same files and messages. SetUp makes only the folders; each test
// writes the settings it starts from with WriteConf().
class HostDialogSettingsTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/pelorin-settings-dialog-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        m_dir = dir;
        m_conf = m_dir + "/site.conf";
        m_shots = TestScreenshotFolder();
    }
    void TearDown() override { std::system(("rm -rf '" + m_dir + "'").c_str()); }

    // Replaces the whole file, so a loop can start every round from a known state.
    void WriteConf(const std::string& text) { std::ofstream(m_conf, std::ios::binary) << text; }

    SRun Dialog(const std::string& script)
    {
        std::ofstream(m_dir + "/script", std::ios::binary) << script;
        // The offscreen platform is set for both backends, which keeps the command line the same
        // apart from the backend's name.
        std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u PELORIN_UI_BACKEND QT_QPA_PLATFORM=offscreen";
        command += " PELORIN_UI_BACKEND=" + GetParam();
        command += " PELORIN_UI_SCRIPT='" + m_dir + "/script' PELORIN_UI_TRANSCRIPT='" + m_dir +
                   "/transcript' PELORIN_UI_SCREENSHOT_DIR='" + m_shots + "' PELORIN_UI_WATCHDOG_MS=60000";
        command += " '" + kHost + "' --settings '" + m_conf + "' dialog 2>&1";
        return RunCommand(command);
    }
    std::string Transcript() { return ReadFile(m_dir + "/transcript"); }
    // The value of a line "name = value" of the settings file, "" when absent.
    std::string ConfValue(const std::string& name)
    {
        std::istringstream in(ReadFile(m_conf));
        std::string line;
        while (std::getline(in, line)) {
            // The name must stand at the start of the line and be followed by " = ". For
            // "IEC.Protocol = 104" the name has 12 characters, so the value starts at 15 and "104"
            // is returned. Text values keep their quotes, a trailing comment would be included,
            // and the first matching line wins.
            if (line.rfind(name + " = ", 0) == 0) return line.substr(name.size() + 3);
        }
        return "";
    }

    std::string m_dir;
    std::string m_conf;
    std::string m_shots;
};

TEST_P(HostDialogSettingsTest, EveryRowOfEveryRoleIsEditedAndWrittenWithItsType)
{
    // Each role runs in a host process of its own with a settings file holding little more than
    // the protocol.
    for (std::uint32_t protocol : {101u, 102u, 104u, 1001u, 1002u, 1003u, 1004u, 1005u}) {
        // Adds the protocol to each failure message below, which would otherwise not tell which
        // round failed.
        SCOPED_TRACE(protocol);
        WriteConf("# bay 3\nIEC.Protocol = " + std::to_string(protocol) + "\n");
        // The script and the values expected in the file come from one call, so the two cannot
        // drift apart.
        const SPropertyListEdits edits = MakePropertyListEdits(protocol);
        const std::string shot = "properties-" + std::to_string(protocol);
        const SRun run = Dialog(edits.script + "screenshot " + shot + "\nok\n");
        // Fatal on purpose: after a failed run the file was not written, and the value checks
        // would only bury the cause.
        ASSERT_EQ(run.exitCode, 0) << run.output << Transcript();
        EXPECT_EQ(Transcript().find("error:"), std::string::npos) << Transcript();
        for (const SPropertyListEdits::SValue& value : edits.values) {
            EXPECT_EQ(ConfValue(value.key), value.confValue) << value.key << "\n" << ReadFile(m_conf);
        }
        // Editing the rows must leave the role itself alone.
        EXPECT_EQ(ConfValue("IEC.Protocol"), std::to_string(protocol));
    }
}

TEST_P(HostDialogSettingsTest, TheStationListIsBuiltEditedAndReadBack)
{
    WriteConf("IEC.Protocol = 104\n");
    // The three Adds take the proposed IDs 1, 2 and 3. Bay B gets link address 12, then Bay A is
    // deleted, leaving 2 and 3. #1074 is chosen by ID, not by row. The next Add proposes 4, one
    // past the highest, not the freed 1. The name check ignores case, as "bay c" clashes with Bay
    // C, and address 12 clashes with Bay B. The cancel closes only the station dialog and drops
    // Bay D; the final ok closes the sheet.
    const std::string build =
        "choose #1122 Stations\ncheck \"Use the following list of pre-defined stations:\" 1\n"
        "click Add\nset \"Name (ParamDevice):\" \"Bay A\"\nok\n"
        "click Add\nset \"Name (ParamDevice):\" \"Bay B\"\nset \"Common Address:\" 20\nok\n"
        "click Add\nscreenshot station-dialog\nset \"Name (ParamDevice):\" \"Bay C\"\nok\n"
        // Edit the second, delete the first.
        "choose #1074 2\nclick Properties...\nset \"Data Link Address:\" 12\nok\n"
        "expect value #1074 \"2 | Bay B | 12 | 20\"\nchoose #1074 1\nclick Delete\n"
        // Each duplicate is refused with its message.
        "click Add\nexpect value \"Station ID (N1/B1):\" 4\nset \"Station ID (N1/B1):\" 2\nok\nanswer ok\n"
        "expect message \"The Station ID is already in use.\"\nset \"Station ID (N1/B1):\" 9\n"
        "set \"Name (ParamDevice):\" \"bay c\"\nok\nanswer ok\nexpect message \"The station Name is already in use.\"\n"
        "set \"Name (ParamDevice):\" \"Bay D\"\nset \"Data Link Address:\" 12\nok\nanswer ok\n"
        "expect message \"The station Data Link Address is already in use.\"\ncancel\n"
        "screenshot stations\nok\n";
    SRun run = Dialog(build);
    ASSERT_EQ(run.exitCode, 0) << run.output << Transcript();
    EXPECT_EQ(ConfValue("IEC.Stations.UseFixedList"), "1");
    EXPECT_EQ(ConfValue("IEC.Stations.Count"), "2");
    // The index in the file counts from 0 and closes up after the delete, while the station keeps
    // its ID: Bay B has ID 2 at index 0.
    EXPECT_EQ(ConfValue("IEC.Stations(0).N1B1"), "2");
    EXPECT_EQ(ConfValue("IEC.Stations(0).Name"), "\"Bay B\"");
    EXPECT_EQ(ConfValue("IEC.Stations(0).DataLinkAddress"), "12");
    EXPECT_EQ(ConfValue("IEC.Stations(0).CommonAddress"), "20");
    EXPECT_EQ(ConfValue("IEC.Stations(1).N1B1"), "3");
    EXPECT_EQ(ConfValue("IEC.Stations(1).Name"), "\"Bay C\"");
    // With two stations left, no entry of a third may remain behind the count.
    EXPECT_EQ(ConfValue("IEC.Stations(2).N1B1"), "");
    EXPECT_EQ(ConfValue("IEC.Stations(2).Name"), "");

    // A fresh run shows the same rows.
    const std::string conf = ReadFile(m_conf);
    // Bay C was added without touching its addresses, so both equal its ID, 3. This run ends in
    // cancel, hence the exit code 1 and the unchanged file.
    run = Dialog("choose #1122 Stations\nchoose #1074 2\nexpect value #1074 \"2 | Bay B | 12 | 20\"\n"
                 "choose #1074 3\nexpect value #1074 \"3 | Bay C | 3 | 3\"\ncancel\n");
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_EQ(Transcript().find("error:"), std::string::npos) << Transcript();
    EXPECT_EQ(ReadFile(m_conf), conf);
}

TEST_P(HostDialogSettingsTest, TheZivPasswordReachesTheFileOnly)
{
    // Starts with a password already set, so the old one has to stay hidden just like the new one.
    WriteConf("IEC.Protocol = 1001\nIEC.Ziv.Password = 4711\n");
    // The row and the edit field must both show the placeholder, before and after the change. The
    // first ok closes the field's dialog, the second the sheet.
    const SRun run = Dialog(std::string("choose #1122 Properties\nchoose #1116 \"ZIV Password\"\n"
                                        "expect value #1116 \"ZIV Password | <hidden>\"\nkey #1116 F2\n"
                                        "expect value \"ZIV Password:\" <hidden>\nset \"ZIV Password:\" ") +
                            kSecretValue + "\nscreenshot ziv-password\nok\nexpect value #1116 \"ZIV Password | <hidden>\"\nok\n");
    ASSERT_EQ(run.exitCode, 0) << run.output << Transcript();
    EXPECT_EQ(ConfValue("IEC.Ziv.Password"), kSecretValue);
    EXPECT_EQ(run.output.find(kSecretValue), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("4711"), std::string::npos) << run.output;
    const std::string transcript = Transcript();
    // Shows that the step was logged at all; without it the two searches below would also pass on
    // an empty transcript.
    EXPECT_NE(transcript.find("ok: set \"ZIV Password:\" <hidden>"), std::string::npos) << transcript;
    EXPECT_EQ(transcript.find(kSecretValue), std::string::npos) << transcript;
    EXPECT_EQ(transcript.find("4711"), std::string::npos) << transcript;
    // Neither a log file nor a picture holds it in clear.
    const std::string others = "grep -rl -e " + std::string(kSecretValue) + " -e 4711 '" + m_shots + "' '" + m_dir +
                               "' --exclude=script --exclude=site.conf";
    // grep -l prints the names of the files that hold either password, so empty output means no
    // match. The script and site.conf are left out because they have to contain it; the transcript
    // in the same folder is searched.
    std::FILE* pipe = ::popen(others.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[1024] = {};
    const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, pipe);
    ::pclose(pipe);
    EXPECT_EQ(std::string(buffer, n), "");
    struct stat info {};
    // Makes sure the search above had a picture of this dialog to look at. The script backend
    // writes its pictures as .txt, the Qt backend as .png.
    EXPECT_EQ(::stat((m_shots + "/ziv-password" + (GetParam() == "qt" ? ".png" : ".txt")).c_str(), &info), 0);
}

TEST_P(HostDialogSettingsTest, BadInputGetsItsMessageAndWritesNothing)
{
    const std::string original = "IEC.Protocol = 1005\nIEC.EnableInterrogationRange = 1\n";
    WriteConf(original);
    const SRun run = Dialog(
        // Letters in the real field, a number too large for 32 bits, an octet size out of range.
        "choose #1122 Properties\nchoose #1116 \"Analog Deadband (% of previous value)\"\nkey #1116 F2\n"
        "set \"Analog Deadband (% of previous value):\" abc\nok\nanswer ok\nexpect message \"Enter a number.\"\ncancel\n"
        "choose #1116 \"Default Slave Address\"\nkey #1116 F2\nset \"Default Slave Address:\" 4294967296\nok\nanswer ok\n"
        "expect message \"Enter a positive integer.\"\ncancel\n"
        // A range text with an unknown type name.
        "choose #1122 Slave\nset #1082 \"M_SP_NA_1:1-3\\nM_QQ_NA_1:5\"\nclick Check!\nanswer ok\n"
        "expect message \"ERROR (line 2): invalid syntax, unrecognized type name ('M_QQ_NA_1')\"\nscreenshot slave\n"
        // Eleven link retries on the master page.
        "choose Protocol: \"IEC 870-5-101 MASTER (unbalanced)\"\nexpect value #1122 Master\n"
        "set \"Link layer retries:\" 11\nok\nanswer ok\nexpect message \"Enter an integer between 0 and 10.\"\nscreenshot master\n"
        "expect open 1\ncancel\n");
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_EQ(Transcript().find("error:"), std::string::npos) << Transcript();
    EXPECT_NE(Transcript().find("ok: expect open 1"), std::string::npos) << Transcript();
    // The protocol was changed in the sheet as well, so the equal bytes show that the final cancel
    // dropped valid edits too.
    EXPECT_EQ(ReadFile(m_conf), original);
}

// The lambda names the cases after the backend, so they end in /script and /qt and not in /0 and
// /1. TestScreenshotFolder() builds on that name, which gives each backend its own folder.
INSTANTIATE_TEST_SUITE_P(Backends, HostDialogSettingsTest, ::testing::Values(std::string("script"), std::string("qt")),
                         [](const ::testing::TestParamInfo<std::string>& backend) { return backend.param; });

} // namespace
