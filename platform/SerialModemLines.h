#pragma once
// The modem-control lines of a serial device behind one small seam: the real ioctls
// (CSerialModemLines) in the driver, a recording fake in the tests. CSerialLine calls nothing else
// for DTR, RTS, CTS and the device's own RTS toggling.

#include <cstdint>

namespace platform {

// Line bits of Raise, Lower and Get.
constexpr std::uint32_t kModemLineDtr = 0x01; // output
constexpr std::uint32_t kModemLineRts = 0x02; // output
constexpr std::uint32_t kModemLineCts = 0x10; // input
constexpr std::uint32_t kModemLineDsr = 0x20; // input
constexpr std::uint32_t kModemLineRing = 0x40; // input
constexpr std::uint32_t kModemLineDcd = 0x80; // input

// Every call returns 0 or an errno. A device without modem control (a pseudo-terminal) answers
// ENOTTY; the caller decides what that means.
class ISerialModemLines {
public:
    virtual ~ISerialModemLines() = default;

    // Raises (TIOCMBIS) or lowers (TIOCMBIC) the output lines given as bits.
    virtual int Raise(int fd, std::uint32_t lines) = 0;
    virtual int Lower(int fd, std::uint32_t lines) = 0;
    // The state of all lines (TIOCMGET) as bits.
    virtual int Get(int fd, std::uint32_t& lines) = 0;
    // The device's RS-485 mode (TIOCSRS485): RTS raised by the device while it sends, with no delays.
    // wasEnabled tells whether the mode was on before (then DisableRtsToggle should not be called).
    virtual int EnableRtsToggle(int fd, bool& wasEnabled) = 0;
    virtual int DisableRtsToggle(int fd) = 0;
};

}  // namespace platform
