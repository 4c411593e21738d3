#pragma once
// The line settings of a serial port, as the driver's owners set them before opening: speed, frame
// format and what DTR and RTS do. CSerialLine turns them into termios settings.

#include <cstdint>

namespace platform {

// Parity of each character; the values are those of the "IO.Serial.Parity" setting.
enum class ESerialParity : std::uint8_t {
    None = 0,
    Odd = 1,
    Even = 2,
    Mark = 3,  // parity bit always 1 (termios CMSPAR with PARODD)
    Space = 4, // parity bit always 0 (termios CMSPAR)
};

// Stop bits; the values are those of the "IO.Serial.StopBits" setting.
enum class ESerialStopBits : std::uint8_t {
    One = 0,
    OneAndHalf = 1, // only with 5 data bits; refused with more
    Two = 2,        // not with 5 data bits
};

// What a modem-control output (DTR or RTS) does while the port is open.
enum class ESerialLineControl : std::uint8_t {
    Disabled = 0, // held low
    Enabled = 1,  // held high
    Toggle = 2,   // RTS only: high while octets are being sent (RS-485 mode of the device)
};

struct SSerialLineSettings {
    std::uint32_t BaudRate = 9600;
    std::uint8_t DataBits = 8; // 5 to 8
    ESerialParity Parity = ESerialParity::None;
    ESerialStopBits StopBits = ESerialStopBits::One;
    // Binary transfer and parity checking are always on in the driver; the flags are kept so the
    // record says what the owner asked for. A character with a parity error is passed on as it came
    // (no marking, no replacement), so checking changes nothing that a reader sees.
    bool Binary = true;
    bool ParityCheck = true;
    ESerialLineControl DtrControl = ESerialLineControl::Disabled;
    ESerialLineControl RtsControl = ESerialLineControl::Disabled;
};

}  // namespace platform
