#pragma once
// Line settings as termios flags: a raw 8-bit-clean line (no echo, no line editing, no character
// translation, no signals), receiver on, modem-status lines ignored (CLOCAL), no flow control, the
// frame format, and the speed. Pure functions: the caller reads and writes the device.

#include "platform/SerialLineSettings.h"

#include <cstdint>
#include <termios.h>

namespace platform {

// Changes t to settings. Returns 0, or the Win32 error 87 (invalid parameter) for a frame format
// that a serial port refuses (data bits outside 5..8, 1.5 stop bits with more than 5 data bits, two
// stop bits with 5, parity or stop bits out of range, speed 0); t is then unchanged.
// A speed with no termios constant sets 38400 and customBaud: the caller sets the exact speed with
// Termios2SetBaudRate after writing t. Parity errors are neither checked nor marked (INPCK, IGNPAR
// and PARMRK off), so such characters reach the reader as they came in.
std::uint32_t TermiosApplyLineSettings(const SSerialLineSettings& settings, termios& t, bool& customBaud);

// The termios speed constant of a standard rate (B9600 for 9600), or B0 when there is none.
speed_t TermiosSpeedConstant(std::uint32_t baudRate);

}  // namespace platform
