/*
 * Drives a serial port's modem lines and its RS-485 mode through terminal ioctls. Line masks are
 * translated between kModemLine* and TIOCM_* bits, and each request goes through one helper that
 * hands back 0 or the errno as its result. Nothing is remembered between calls, so undoing the
 * RS-485 mode rests on the caller keeping what wasEnabled told it.
 */
#include "platform/CSerialModemLines.h"

#include <cerrno>
#include <new>
#include <linux/serial.h>
#include <sys/ioctl.h>

namespace platform {

namespace {

// Repeats a call that a signal interrupted, so EINTR is never returned.
template <class T>
int Ioctl(int fd, unsigned long request, T* argument)
{
    int rc;
    do {
        rc = ::ioctl(fd, request, argument);
    } while (rc < 0 && errno == EINTR);
    return rc < 0 ? errno : 0;
}

// Only DTR and RTS can be driven from this side; other bits are dropped, so a mask of CTS alone
// becomes 0.
int ToTiocm(std::uint32_t lines)
{
    int bits = 0;
    if (lines & kModemLineDtr) bits |= TIOCM_DTR;
    if (lines & kModemLineRts) bits |= TIOCM_RTS;
    return bits;
}

std::uint32_t FromTiocm(int bits)
{
    std::uint32_t lines = 0;
    if (bits & TIOCM_DTR) lines |= kModemLineDtr;
    if (bits & TIOCM_RTS) lines |= kModemLineRts;
    if (bits & TIOCM_CTS) lines |= kModemLineCts;
    if (bits & TIOCM_DSR) lines |= kModemLineDsr;
    if (bits & TIOCM_RI) lines |= kModemLineRing;
    if (bits & TIOCM_CD) lines |= kModemLineDcd;
    return lines;
}

}  // namespace

int CSerialModemLines::Raise(int fd, std::uint32_t lines)
{
    int bits = ToTiocm(lines);
    return Ioctl(fd, TIOCMBIS, &bits);
}

int CSerialModemLines::Lower(int fd, std::uint32_t lines)
{
    int bits = ToTiocm(lines);
    return Ioctl(fd, TIOCMBIC, &bits);
}

int CSerialModemLines::Get(int fd, std::uint32_t& lines)
{
    int bits = 0;
    lines = 0;
    if (int err = Ioctl(fd, TIOCMGET, &bits)) return err;
    lines = FromTiocm(bits);
    return 0;
}

int CSerialModemLines::EnableRtsToggle(int fd, bool& wasEnabled)
{
    serial_rs485 rs485 {};
    wasEnabled = false;
    // The present settings are read first so that the fields not changed below go back to the
    // driver as they were.
    if (int err = Ioctl(fd, TIOCGRS485, &rs485)) return err;
    wasEnabled = (rs485.flags & SER_RS485_ENABLED) != 0;
    // RTS is high while sending and low afterwards, with no delay on either side and the receiver
    // off during the send.
    rs485.flags |= SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
    rs485.flags &= ~static_cast<__u32>(SER_RS485_RTS_AFTER_SEND | SER_RS485_RX_DURING_TX);
    rs485.delay_rts_before_send = 0;
    rs485.delay_rts_after_send = 0;
    return Ioctl(fd, TIOCSRS485, &rs485);
}

int CSerialModemLines::DisableRtsToggle(int fd)
{
    serial_rs485 rs485 {};
    if (int err = Ioctl(fd, TIOCGRS485, &rs485)) return err;
    rs485.flags &= ~static_cast<__u32>(SER_RS485_ENABLED);
    return Ioctl(fd, TIOCSRS485, &rs485);
}

CSerialModemLines& CSerialModemLines::Instance()
{
    // Built in static storage and never destroyed: a serial line may still be closed while the
    // library that holds this copy is unloaded (the driver's unload clean-up stops its channel).
    alignas(CSerialModemLines) static unsigned char storage[sizeof(CSerialModemLines)];
    static CSerialModemLines* lines = new (storage) CSerialModemLines;
    return *lines;
}

}  // namespace platform
