/*
 * Checks how text lines become a map from COM port numbers to device paths, and which files may
 * supply that text. The first tests feed strings to LoadText and look at Find, Size and Warnings;
 * the later ones go through LoadFile or LookUpComPort with real files. A bad line costs only
 * itself and a warning, whereas a refused file leaves the map empty and puts its reason in
 * Problem. The tests that change the environment or a file's mode put it back at their end.
 */
#include "platform/CComPortMap.h"

#include "platform/ErrorMap.h"
#include "tests/support/CSerialPortMapFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

TEST(CComPortMapTest, LinesMapPortNumbersToDevices)
{
    CComPortMap map;
    // Seven lines, four of them ports. The others are two kinds of comment and a blank line, which
    // must pass without a warning. The com7 line mixes lower case, tabs, trailing spaces and a
    // carriage return.
    map.LoadText("# ports of the station cabinet\n"
                 "COM1 = /dev/ttyS0\n"
                 "  com7\t=\t/dev/ttyUSB0  \r\n"
                 "; an old line\n"
                 "\n"
                 "COM10=/dev/serial/by-id/usb-0403_6001-if00-port0\n"
                 "COM65535 = /dev/ttyS9\n");
    EXPECT_TRUE(map.Warnings().empty());
    EXPECT_EQ(map.Size(), 4u);

    const std::pair<std::uint16_t, const char*> found[] = {
        {1, "/dev/ttyS0"},
        {7, "/dev/ttyUSB0"},
        {10, "/dev/serial/by-id/usb-0403_6001-if00-port0"},
        {65535, "/dev/ttyS9"},
    };
    for (const auto& [port, device] : found) {
        SCOPED_TRACE(port);
        std::string path;
        EXPECT_EQ(map.Find(port, path), 0u);
        EXPECT_EQ(path, device);
    }
    // A failed Find must leave the caller's string alone.
    std::string path = "unchanged";
    EXPECT_EQ(map.Find(2, path), kWin32FileNotFound);
    EXPECT_EQ(path, "unchanged");
    EXPECT_EQ(map.Find(0, path), kWin32FileNotFound);
}

TEST(CComPortMapTest, BadLinesAreIgnoredWithAWarning)
{
    // Each reason is a part of the expected warning. COM01 is refused for its leading zero, so a
    // port has just one spelling.
    struct SCase {
        const char* line;
        const char* reason;
    } cases[] = {
        {"COM1 /dev/ttyS0", "no '='"},
        {"COM0 = /dev/ttyS0", "not COM1 to COM65535"},
        {"COM01 = /dev/ttyS0", "not COM1 to COM65535"},
        {"COM65536 = /dev/ttyS0", "not COM1 to COM65535"},
        {"COM-1 = /dev/ttyS0", "not COM1 to COM65535"},
        {"LPT1 = /dev/lp0", "not COM1 to COM65535"},
        {"COM = /dev/ttyS0", "not COM1 to COM65535"},
        {"COM1 = ttyS0", "not an absolute path"},
        {"COM1 =", "not an absolute path"},
        {"COM1 = /dev/tty\x1bS0", "control characters"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.line);
        CComPortMap map;
        map.LoadText(std::string("COM2 = /dev/ttyS1\n") + c.line + "\n");
        EXPECT_EQ(map.Size(), 1u);
        ASSERT_EQ(map.Warnings().size(), 1u);
        EXPECT_NE(map.Warnings()[0].find(":2: "), std::string::npos) << map.Warnings()[0];
        EXPECT_NE(map.Warnings()[0].find(c.reason), std::string::npos) << map.Warnings()[0];
        std::string path;
        // Several of the bad lines would give port 1 if they were read loosely.
        EXPECT_EQ(map.Find(1, path), kWin32FileNotFound);
    }
}

TEST(CComPortMapTest, APortListedTwiceKeepsTheLaterLine)
{
    CComPortMap map;
    map.LoadText("COM3 = /dev/ttyS2\nCOM3 = /dev/ttyUSB1\n");
    std::string path;
    EXPECT_EQ(map.Find(3, path), 0u);
    EXPECT_EQ(path, "/dev/ttyUSB1");
    // Replacing the earlier device is allowed but not silent.
    EXPECT_EQ(map.Warnings().size(), 1u);
}

TEST(CComPortMapTest, TheEnvironmentNamesTheFile)
{
    const char* saved = std::getenv(kComPortMapEnvironment);
    // Copied at once, because the pointer from getenv may not survive the setenv calls below.
    std::string previous = saved ? saved : "";
    ::unsetenv(kComPortMapEnvironment);
    EXPECT_EQ(CComPortMap::FilePath(), "/etc/pelorin/ports.conf");
    ::setenv(kComPortMapEnvironment, "", 1);
    // An empty variable counts the same as an unset one.
    EXPECT_EQ(CComPortMap::FilePath(), "/etc/pelorin/ports.conf");
    ::setenv(kComPortMapEnvironment, "/srv/pelorin/ports.conf", 1);
    EXPECT_EQ(CComPortMap::FilePath(), "/srv/pelorin/ports.conf");
    // The checks above are EXPECTs, which do not return, so this restore is reached even when one
    // fails.
    if (saved) {
        ::setenv(kComPortMapEnvironment, previous.c_str(), 1);
    } else {
        ::unsetenv(kComPortMapEnvironment);
    }
}

TEST(CComPortMapTest, LookUpReadsTheFileInUse)
{
    CSerialPortMapFile file({{7, "/dev/ttyUSB0"}, {12, "/dev/ttyS3"}});
    // No path is passed: the lookup finds the file in use by itself, which the helper object has
    // made this one.
    SComPortLookup lookup = LookUpComPort(12);
    EXPECT_EQ(lookup.Error, 0u);
    EXPECT_EQ(lookup.Device, "/dev/ttyS3");

    lookup = LookUpComPort(8);
    EXPECT_EQ(lookup.Error, kWin32FileNotFound);
    EXPECT_TRUE(lookup.Device.empty());
    EXPECT_NE(lookup.Problem.find("COM8 is not listed"), std::string::npos) << lookup.Problem;
}

TEST(CComPortMapTest, AMissingFileMeansNoPortExists)
{
    CComPortMap map;
    // The same code as for an unlisted port; the text in Problem tells the two apart.
    EXPECT_EQ(map.LoadFile("/nonexistent/pelorin/ports.conf"), kWin32FileNotFound);
    EXPECT_EQ(map.Size(), 0u);
    EXPECT_NE(map.Problem().find("cannot be opened"), std::string::npos) << map.Problem();
}

TEST(CComPortMapTest, AFileOthersMayChangeIsNotTrusted)
{
    CSerialPortMapFile file({{1, "/dev/ttyS0"}});
    // The refused modes have a write bit for the group (020), for others (002), or for both. Read
    // permission alone, as in 0644, does no harm.
    const std::pair<unsigned, std::uint32_t> modes[] = {
        {0600, 0}, {0644, 0}, {0400, 0}, {0620, kWin32AccessDenied}, {0602, kWin32AccessDenied},
        {0666, kWin32AccessDenied},
    };
    for (const auto& [mode, error] : modes) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(file.SetMode(mode));
        CComPortMap map;
        EXPECT_EQ(map.LoadFile(file.Path()), error);
        // One entry after a good load, none after a refusal.
        EXPECT_EQ(map.Size(), error == 0 ? 1u : 0u);
        if (error != 0) {
            EXPECT_NE(map.Problem().find("ignored: it is writable by"), std::string::npos) << map.Problem();
        }
    }
    ASSERT_TRUE(file.SetMode(0600));
}

TEST(CComPortMapTest, AFileOfAnotherUserIsNotTrusted)
{
    if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
    CSerialPortMapFile file({{1, "/dev/ttyS0"}});
    // Root can still read the file afterwards, so the refusal below comes from the owner and not
    // from a failed open.
    ASSERT_EQ(::chown(file.Path().c_str(), 65534, 65534), 0);
    CComPortMap map;
    EXPECT_EQ(map.LoadFile(file.Path()), kWin32AccessDenied);
    EXPECT_NE(map.Problem().find("ignored: it is owned by user 65534"), std::string::npos) << map.Problem();
    EXPECT_EQ(LookUpComPort(1).Error, kWin32AccessDenied);
}

TEST(CComPortMapTest, OnlyARegularFileIsAMap)
{
    CComPortMap map;
    // A device and, below, a directory: their permissions are not what is wrong with them, so the
    // message has to name the file type.
    EXPECT_EQ(map.LoadFile("/dev/null"), kWin32AccessDenied);
    EXPECT_NE(map.Problem().find("not a regular file"), std::string::npos) << map.Problem();
    EXPECT_EQ(map.LoadFile("/"), kWin32AccessDenied);
}

TEST(CComPortMapTest, AnOversizedFileIsRefused)
{
    std::string text;
    while (text.size() <= kComPortMapMaxSize) text += "# filler line of an overgrown map file\n";
    // The loop stops at the first length above kComPortMapMaxSize, so the file is only just too
    // long. Its one valid line must not get into the map.
    text += "COM1 = /dev/ttyS0\n";
    CSerialPortMapFile file(text);
    CComPortMap map;
    EXPECT_EQ(map.LoadFile(file.Path()), kWin32AccessDenied);
    EXPECT_EQ(map.Size(), 0u);
}

}  // namespace
}  // namespace platform
