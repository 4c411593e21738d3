/*
 * Checks how serial line settings become a termios structure, in memory and without opening a
 * device. The tests start from CookedLine, whose flags the conversion has to clear or replace,
 * build the settings with Line and hand both to TermiosApplyLineSettings. They judge the return
 * code, the custom speed flag and the resulting fields. Refused settings must leave the structure
 * untouched.
 */
#include "platform/TermiosSettings.h"

#include "platform/ErrorMap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>

namespace platform {
namespace {

// A line as a terminal comes up: canonical, echoing, translating, with flow control.
termios CookedLine()
{
    termios t {};
    t.c_iflag = ICRNL | IXON | IXOFF | INPCK | ISTRIP | IGNPAR | PARMRK | BRKINT | IMAXBEL;
    t.c_oflag = OPOST | ONLCR;
    // With PARENB, PARODD, CMSPAR and CSTOPB already on, an 8N1 case passes only when the
    // conversion clears them. CLOCAL is left off, so finding it set later proves that the
    // conversion set it.
    t.c_cflag = CS8 | CREAD | HUPCL | CRTSCTS | PARENB | PARODD | CMSPAR | CSTOPB;
    t.c_lflag = ICANON | ECHO | ECHOE | ECHOK | ISIG | IEXTEN;
    // Values other than 0, so that the zeros expected after the conversion must have been written
    // by it.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 5;
    // No test asks for 38400, so a speed that was not applied cannot pass for the requested one.
    cfsetispeed(&t, B38400);
    cfsetospeed(&t, B38400);
    return t;
}

SSerialLineSettings Line(std::uint32_t baud, std::uint8_t dataBits, ESerialParity parity, ESerialStopBits stopBits)
{
    SSerialLineSettings s;
    s.BaudRate = baud;
    s.DataBits = dataBits;
    s.Parity = parity;
    s.StopBits = stopBits;
    return s;
}

struct SFrameCase {
    const char* name;
    SSerialLineSettings settings;
    tcflag_t size;
    tcflag_t parity; // the PARENB, PARODD and CMSPAR bits expected
    // Whether CSTOPB is expected. It is also true for 5N1.5, because the same flag stands for both
    // lengths.
    bool twoStopBits;
};

TEST(TermiosSettingsTest, FrameFormatsBecomeTheirFlags)
{
    // CMSPAR makes the parity bit constant and PARODD then picks its value: set for mark, clear
    // for space. So 8M1 expects all three parity bits, while 7S2 expects PARENB and CMSPAR without
    // PARODD.
    const SFrameCase cases[] = {
        {"8N1", Line(9600, 8, ESerialParity::None, ESerialStopBits::One), CS8, 0, false},
        {"7E1", Line(9600, 7, ESerialParity::Even, ESerialStopBits::One), CS7, PARENB, false},
        {"8O1", Line(9600, 8, ESerialParity::Odd, ESerialStopBits::One), CS8, PARENB | PARODD, false},
        {"8M1", Line(9600, 8, ESerialParity::Mark, ESerialStopBits::One), CS8, PARENB | PARODD | CMSPAR, false},
        {"7S2", Line(9600, 7, ESerialParity::Space, ESerialStopBits::Two), CS7, PARENB | CMSPAR, true},
        {"8N2", Line(9600, 8, ESerialParity::None, ESerialStopBits::Two), CS8, 0, true},
        // 1.5 stop bits exist only with 5 data bits; the UART sends them for CSTOPB with CS5.
        {"5N1.5", Line(9600, 5, ESerialParity::None, ESerialStopBits::OneAndHalf), CS5, 0, true},
        {"6E1", Line(9600, 6, ESerialParity::Even, ESerialStopBits::One), CS6, PARENB, false},
    };
    for (const SFrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        termios t = CookedLine();
        // Starts as the opposite of the expected value, so the check below fails if the function
        // leaves the flag unwritten.
        bool custom = true;
        ASSERT_EQ(TermiosApplyLineSettings(c.settings, t, custom), 0u);
        EXPECT_FALSE(custom);
        // The size is a field of several bits, not a flag. On Linux CS8 contains the bits of CS6
        // and CS7, so the field must be masked with CSIZE and compared as a whole.
        EXPECT_EQ(t.c_cflag & CSIZE, c.size);
        EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), c.parity);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStopBits);
    }
}

TEST(TermiosSettingsTest, LineIsRawWithReceiverOnAndNoFlowControl)
{
    termios t = CookedLine();
    bool custom = false;
    ASSERT_EQ(TermiosApplyLineSettings(Line(19200, 8, ESerialParity::Even, ESerialStopBits::One), t, custom), 0u);

    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ECHOE | ECHOK | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_iflag & (ICRNL | IXON | IXOFF | ISTRIP | BRKINT), 0u);
    // Octets with parity errors pass through unchanged: no check, no marking, not dropped.
    EXPECT_EQ(t.c_iflag & (INPCK | PARMRK | IGNPAR), 0u);
    // CLOCAL ignores the modem control lines and CREAD enables the receiver. Comparing with the
    // full pair demands both bits; a test for nonzero would accept either one.
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    // With VMIN and VTIME both 0, a raw read returns at once with whatever has arrived, possibly
    // nothing.
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B19200));
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
}

TEST(TermiosSettingsTest, RefusedFormatsGiveInvalidParameterAndChangeNothing)
{
    // The last two rows cast numbers into the enum types, which shows that parity and stop bits
    // are checked as well as the numeric fields.
    struct SCase {
        const char* name;
        SSerialLineSettings settings;
    } cases[] = {
        {"1.5 stop bits with 8 data bits", Line(9600, 8, ESerialParity::None, ESerialStopBits::OneAndHalf)},
        {"1.5 stop bits with 7 data bits", Line(9600, 7, ESerialParity::Even, ESerialStopBits::OneAndHalf)},
        {"2 stop bits with 5 data bits", Line(9600, 5, ESerialParity::None, ESerialStopBits::Two)},
        {"4 data bits", Line(9600, 4, ESerialParity::None, ESerialStopBits::One)},
        {"9 data bits", Line(9600, 9, ESerialParity::None, ESerialStopBits::One)},
        {"speed 0", Line(0, 8, ESerialParity::None, ESerialStopBits::One)},
        {"parity 5", Line(9600, 8, static_cast<ESerialParity>(5), ESerialStopBits::One)},
        {"stop bits 3", Line(9600, 8, ESerialParity::None, static_cast<ESerialStopBits>(3))},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        termios t = CookedLine();
        const termios before = t;
        bool custom = false;
        EXPECT_EQ(TermiosApplyLineSettings(c.settings, t, custom), kWin32InvalidParameter);
        // Comparing the whole structure exposes a half-applied setting: a bad stop bits value must
        // not leave 9600 behind in place of 38400, even if it is noticed after the speed was
        // looked at.
        EXPECT_EQ(std::memcmp(&t, &before, sizeof(t)), 0);
    }
}

TEST(TermiosSettingsTest, SpeedsWithoutConstantAreLeftToTermios2)
{
    // A rate paired with whether it lacks a B constant. Such a rate is no error: the call still
    // returns 0 and reports it through the custom flag.
    const std::pair<std::uint32_t, bool> cases[] = {
        {300, false}, {9600, false}, {115200, false}, {250000, true}, {31250, true}, {14400, true},
    };
    for (const auto& [baud, custom] : cases) {
        SCOPED_TRACE(baud);
        termios t = CookedLine();
        // Preset to the wrong answer in either direction: for 9600 it starts true and must become
        // false, for 14400 it starts false and must become true.
        bool isCustom = !custom;
        ASSERT_EQ(TermiosApplyLineSettings(Line(baud, 8, ESerialParity::None, ESerialStopBits::One), t, isCustom), 0u);
        EXPECT_EQ(isCustom, custom);
        // B0 is the answer for a rate without a constant, so the lookup and the custom flag have
        // to agree: 250000 gives B0 and true, 115200 another constant and false.
        EXPECT_EQ(TermiosSpeedConstant(baud) == B0, custom);
    }
}

}  // namespace
}  // namespace platform
