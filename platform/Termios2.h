#pragma once
// Exact line speeds through the kernel's termios2 interface (BOTHER), for rates that have no
// termios constant (for example 250000), and a copy of the whole line state that keeps such a
// speed. Kept apart from <termios.h> users: the kernel's and the C library's termios records
// share a name and cannot meet in one source file.

#include <cstdint>

namespace platform {

// The line state of a terminal as the kernel keeps it, speeds included; opaque to callers.
struct STermios2State {
    alignas(8) unsigned char Raw[64];
    bool Valid = false;
};

// Sets input and output speed of the terminal fd to baudRate bits per second (the device driver
// picks its nearest divisor). 0 on success, else the errno.
int Termios2SetBaudRate(int fd, std::uint32_t baudRate);
// Reads the output speed in bits per second. 0 on success, else the errno.
int Termios2GetBaudRate(int fd, std::uint32_t& baudRate);
// Saves the whole line state of fd. 0 on success (state.Valid set), else the errno.
int Termios2Save(int fd, STermios2State& state);
// Writes a saved line state back (at once); a state that is not valid does nothing. 0 or the errno.
int Termios2Restore(int fd, const STermios2State& state);
// Sets or clears HUPCL: the last close of the terminal lowers the modem-control lines. 0 or the errno.
int Termios2SetHangUpOnClose(int fd, bool on);

}  // namespace platform
