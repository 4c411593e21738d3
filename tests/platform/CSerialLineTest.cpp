/*
 * Checks the edges of a serial line's life without a real port: what calls answer while it is
 * closed, which error numbers a failed open gives, and when an existing descriptor may be adopted.
 * A fake set of modem lines records its calls, so the first test can also show that a refused call
 * goes no further. Each test builds its own line.
 */
#include "platform/CSerialLine.h"

#include "platform/ErrorMap.h"
#include "tests/support/CSerialModemLinesFake.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace platform {
namespace {

TEST(CSerialLineTest, AClosedLineRefusesEverything)
{
    CSerialModemLinesFake lines;
    CSerialLine line(&lines);
    unsigned char buffer[4] = {1, 2, 3, 4};
    // Preset to a non-zero value, so the later check for 0 shows that the refused call itself
    // cleared the count.
    std::uint32_t done = 99;
    EXPECT_FALSE(line.IsOpen());
    EXPECT_EQ(line.Fd(), -1);
    EXPECT_EQ(line.Read(buffer, 4, done), kWin32InvalidHandle);
    EXPECT_EQ(done, 0u);
    done = 99;
    EXPECT_EQ(line.Write(buffer, 4, done), kWin32InvalidHandle);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(line.Configure(SSerialLineSettings {}), kWin32InvalidHandle);
    EXPECT_EQ(line.SaveState(), kWin32InvalidHandle);
    EXPECT_EQ(line.Purge(), kWin32InvalidHandle);
    EXPECT_EQ(line.Drain(), kWin32InvalidHandle);
    std::uint32_t count = 7;
    EXPECT_EQ(line.InputCount(count), kWin32InvalidHandle);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(line.SetRts(true), kWin32InvalidHandle);
    EXPECT_EQ(line.GetModemStatus(count), kWin32InvalidHandle);
    // An empty record shows that SetRts and GetModemStatus were refused before they reached the
    // modem lines.
    EXPECT_EQ(lines.CallText(), "");
    line.Close(); // harmless
}

TEST(CSerialLineTest, OpenFailuresGiveWin32Numbers)
{
    CSerialLine line;
    EXPECT_EQ(line.Open("/dev/nonexistent-serial-port"), kWin32FileNotFound);
    EXPECT_EQ(line.Open("/nonexistent-folder/ttyS0"), kWin32FileNotFound);
    // A device that is not a terminal cannot be a serial line.
    EXPECT_EQ(line.Open("/dev/null"), kWin32InvalidFunction);
    EXPECT_FALSE(line.IsOpen());
}

TEST(CSerialLineTest, AttachTakesADescriptorOnlyWhenClosed)
{
    CSerialLine line;
    EXPECT_FALSE(line.Attach(-1));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    EXPECT_TRUE(line.Attach(fds[0]));
    EXPECT_EQ(line.Fd(), fds[0]);
    // Refused because the line already holds fds[0]; fds[1] therefore still belongs to the test,
    // which closes it.
    EXPECT_FALSE(line.Attach(fds[1]));
    line.Close(); // closes fds[0]
    EXPECT_FALSE(line.IsOpen());
    ::close(fds[1]);
}

}  // namespace
}  // namespace platform
