/*
 * Translates serial line settings into a termios record in memory; it touches no device, so the
 * caller has to apply the record. The frame format is checked first, then the record is set for
 * raw transfer with the requested character size, parity, stop bits and speed. A speed without a
 * termios constant is reported through a flag instead of failing.
 */
#include "platform/TermiosSettings.h"

#include "platform/ErrorMap.h"

namespace platform {

namespace {

struct SSpeed {
    std::uint32_t baud;
    speed_t constant;
};

constexpr SSpeed kSpeeds[] = {
    {50, B50},         {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},       {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},     {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},   {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000}, {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

// Stop bits depend on the character size: 5 data bits allow 1 or 1.5, while 6 to 8 allow 1 or 2.
// Enum values outside the declared ones are refused too.
bool FrameFormatValid(const SSerialLineSettings& s)
{
    if (s.BaudRate == 0 || s.DataBits < 5 || s.DataBits > 8) return false;
    switch (s.StopBits) {
    case ESerialStopBits::One: break;
    case ESerialStopBits::OneAndHalf:
        if (s.DataBits != 5) return false;
        break;
    case ESerialStopBits::Two:
        if (s.DataBits == 5) return false;
        break;
    default: return false;
    }
    switch (s.Parity) {
    case ESerialParity::None:
    case ESerialParity::Odd:
    case ESerialParity::Even:
    case ESerialParity::Mark:
    case ESerialParity::Space: return true;
    }
    return false;
}

tcflag_t CharacterSize(std::uint8_t dataBits)
{
    switch (dataBits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
    }
}

// CMSPAR fixes the parity bit instead of computing it; PARODD then selects 1 (mark) rather than 0
// (space).
tcflag_t ParityFlags(ESerialParity parity)
{
    switch (parity) {
    case ESerialParity::Odd: return PARENB | PARODD;
    case ESerialParity::Even: return PARENB;
    case ESerialParity::Mark: return PARENB | CMSPAR | PARODD;
    case ESerialParity::Space: return PARENB | CMSPAR;
    case ESerialParity::None: break;
    }
    return 0;
}

}  // namespace

speed_t TermiosSpeedConstant(std::uint32_t baudRate)
{
    for (const SSpeed& speed : kSpeeds) {
        if (speed.baud == baudRate) return speed.constant;
    }
    // B0 serves as "no constant for this rate", since no table entry uses it.
    return B0;
}

std::uint32_t TermiosApplyLineSettings(const SSerialLineSettings& settings, termios& t, bool& customBaud)
{
    customBaud = false;
    // Checked before the first write, so refused settings leave t unchanged.
    if (!FrameFormatValid(settings)) return kWin32InvalidParameter;

    // Octets must pass unaltered: with these flags left on, carriage returns could be translated
    // and XON/XOFF octets swallowed.
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IUCLC | IXON | IXANY | IXOFF | IMAXBEL | IUTF8);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOPRT | ECHOKE |
                                        IEXTEN | NOFLSH | TOSTOP);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS);
    // CLOCAL ignores the modem status lines, and CREAD enables the receiver.
    t.c_cflag |= static_cast<tcflag_t>(CLOCAL | CREAD) | CharacterSize(settings.DataBits) | ParityFlags(settings.Parity);
    if (settings.StopBits != ESerialStopBits::One) t.c_cflag |= CSTOPB;
    // Reads never block in the line discipline; the driver waits with poll.
    t.c_cc[VMIN] = 0;
    // With both values zero, a read returns at once with whatever has arrived, possibly nothing.
    t.c_cc[VTIME] = 0;

    speed_t speed = TermiosSpeedConstant(settings.BaudRate);
    if (speed == B0) {
        // For 250000, t carries 38400 only as a placeholder, and the caller must set the real
        // speed by other means, such as Termios2SetBaudRate, after applying t.
        customBaud = true;
        speed = B38400;
    }
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    return 0;
}

}  // namespace platform
