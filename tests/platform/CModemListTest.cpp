/*
 * Checks how a modem list is read, first from literal text through Parse and then from a file
 * through Load. Load also looks at the file's permissions and, without an argument, takes the path
 * from an environment variable or a built-in default. A refused list must end with no entries and
 * with the reason in Problem(), so the tests look at both. The variable belongs to the whole
 * process, so the last test puts its earlier value back.
 */
#include "platform/CModemList.h"

#include "tests/support/CModemListFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace platform {
namespace {

TEST(CModemListTest, SectionsInFileOrderWithTheirDefaults)
{
    CModemList list;
    // The first section leaves out the optional keys to show their defaults, and the second sets
    // them. The text also mixes in trailing comments, a blank line, an empty name and one line
    // that ends in CR LF.
    ASSERT_TRUE(list.Parse("# the station's modems\n"
                           "[modem 7]                  # permanent line id\n"
                           "name = Line A              # shown in the setup\n"
                           "device = /dev/serial/by-id/usb-modem-if00\n"
                           "\n"
                           "[modem 4294967295]\n"
                           "name =\n"
                           "device = /dev/ttyS1\n"
                           "speed = 9600\n"
                           "init = AT#CID=1&D2\n"
                           "dial = ATDP\n"
                           "command-timeout-ms = 500\n"
                           "dial-timeout-sec = 30\r\n"))
        << list.Problem();
    ASSERT_EQ(list.Entries().size(), 2u);
    const SModemEntry& first = list.Entries()[0];
    EXPECT_EQ(first.PermanentId, 7u);
    EXPECT_EQ(first.Name, "Line A");
    EXPECT_EQ(first.Device, "/dev/serial/by-id/usb-modem-if00");
    // The section gives no speed, so this is a default, as are the init and dial commands and both
    // time-outs below.
    EXPECT_EQ(first.Speed, 115200u);
    EXPECT_EQ(first.Init, "ATE0V1Q0S0=0&C1&D2");
    EXPECT_EQ(first.Dial, "ATDT");
    EXPECT_EQ(first.CommandTimeoutMs, 3000u);
    EXPECT_EQ(first.DialTimeoutSec, 90u);
    const SModemEntry& second = list.Entries()[1];
    // The largest id that fits 32 bits. The next number, 4294967296, is refused in the table of
    // the following test.
    EXPECT_EQ(second.PermanentId, 4294967295u);
    // An empty name is replaced by this text, whereas an empty dial command makes the whole list
    // fail (row EmptyDial).
    EXPECT_EQ(second.Name, "No Name");
    EXPECT_EQ(second.Speed, 9600u);
    EXPECT_EQ(second.Init, "AT#CID=1&D2");  // '#' not after a blank stays in the value
    EXPECT_EQ(second.Dial, "ATDP");
    EXPECT_EQ(second.CommandTimeoutMs, 500u);
    // The number parses although its line ends in CR LF, so the CR does not count as part of the
    // value.
    EXPECT_EQ(second.DialTimeoutSec, 30u);
    EXPECT_EQ(list.IndexOf(4294967295u), 1);
    EXPECT_EQ(list.IndexOf(8), -1);
}

TEST(CModemListTest, AMalformedListIsRefusedWholeWithTheLineAndReason)
{
    struct SCase {
        const char* name;
        const char* text;
        const char* reason;
    };
    const SCase cases[] = {
        {"IdZero", "[modem 0]\ndevice = /dev/ttyS0\n", "line 1: the id 0 is not a permanent line id"},
        {"IdTooLarge", "[modem 4294967296]\ndevice = /dev/ttyS0\n", "line 1: the id is no number"},
        {"IdNotNumber", "[modem seven]\ndevice = /dev/ttyS0\n", "line 1: the id is no number"},
        {"DuplicateId", "[modem 3]\ndevice = /dev/ttyS0\n[modem 3]\ndevice = /dev/ttyS1\n",
         "line 3: the id 3 was listed before"},
        {"DuplicateKey", "[modem 3]\ndevice = /dev/ttyS0\ndevice = /dev/ttyS1\n", "line 3: 'device' was given before"},
        {"NoDevice", "[modem 3]\nname = A\n[modem 4]\ndevice = /dev/ttyS0\n", "line 1: the section has no device"},
        {"RelativeDevice", "[modem 3]\ndevice = ttyS0\n", "line 2: the device is not an absolute path"},
        {"UnknownKey", "[modem 3]\ndevice = /dev/ttyS0\nphone = 555\n", "line 3: unknown key 'phone'"},
        {"SettingBeforeSection", "device = /dev/ttyS0\n", "line 1: a setting before the first [modem <id>]"},
        {"ZeroSpeed", "[modem 3]\ndevice = /dev/ttyS0\nspeed = 0\n", "line 3: 'speed' is no number"},
        {"ControlCharacter", "[modem 3]\ndevice = /dev/ttyS0\ninit = AT\x1bZ\n", "line 3: the value holds control"},
        {"EmptyDial", "[modem 3]\ndevice = /dev/ttyS0\ndial =\n", "line 3: the dial command is empty"},
        {"NoEquals", "[modem 3]\ndevice /dev/ttyS0\n", "line 2: no '=' in the line"},
        {"BadHeader", "[modems 3]\ndevice = /dev/ttyS0\n", "line 1: a section header is [modem <id>]"},
    };
    for (const SCase& row : cases) {
        SCOPED_TRACE(row.name);
        CModemList list;
        EXPECT_FALSE(list.Parse(row.text));
        // DuplicateId has a complete first section before the bad line, and even that one must not
        // remain.
        EXPECT_TRUE(list.Entries().empty());
        EXPECT_NE(list.Problem().find(row.reason), std::string::npos) << list.Problem();
    }
}

TEST(CModemListTest, TheFileIsTrustedOnlyAsAnAdministratorsFile)
{
    CModemListFile file("[modem 7]\ndevice = /dev/ttyS0\n");
    // Confirms that the default path now leads to the test's file, which Load() without an
    // argument relies on below.
    EXPECT_EQ(CModemList::FilePath(), file.Path());
    CModemList list;
    ASSERT_TRUE(list.Load()) << list.Problem();
    ASSERT_EQ(list.Entries().size(), 1u);

    // Mode 0666 lets group and others write. The refused load must also drop the entry that the
    // successful load left in the same object.
    ASSERT_TRUE(file.SetMode(0666));
    EXPECT_FALSE(list.Load());
    EXPECT_TRUE(list.Entries().empty());
    EXPECT_NE(list.Problem().find("ignored"), std::string::npos) << list.Problem();
    EXPECT_NE(list.Problem().find(file.Path()), std::string::npos) << list.Problem();

    ASSERT_TRUE(file.SetMode(0600));
    file.Rewrite("[modem 7]\ndevice = /dev/ttyS0\n[modem 7]\ndevice = /dev/ttyS1\n");
    EXPECT_FALSE(list.Load());
    EXPECT_NE(list.Problem().find("line 3"), std::string::npos) << list.Problem();

    // A missing file is an empty list.
    EXPECT_TRUE(list.Load(file.Folder() + "/none.conf"));
    EXPECT_TRUE(list.Entries().empty());
    // A folder in the file's place is refused.
    EXPECT_FALSE(list.Load(file.Folder()));
}

TEST(CModemListTest, TheDefaultFileIsUsedWithoutTheVariable)
{
    const char* previous = std::getenv(kModemListEnvironment);
    // Copied because the pointer from getenv may no longer be valid once the environment is
    // changed.
    const std::string kept = previous ? previous : "";
    ::unsetenv(kModemListEnvironment);
    EXPECT_EQ(CModemList::FilePath(), "/etc/pelorin/modems.conf");
    ::setenv(kModemListEnvironment, "", 1);
    // A variable that is set but empty counts as not set.
    EXPECT_EQ(CModemList::FilePath(), "/etc/pelorin/modems.conf");
    // Here kept is empty both for an unset and for an empty variable, so the old pointer, tested
    // for null and not read, tells the two apart.
    if (previous) {
        ::setenv(kModemListEnvironment, kept.c_str(), 1);
    } else {
        ::unsetenv(kModemListEnvironment);
    }
}

}  // namespace
}  // namespace platform
