/*
 * Each operation works on the kernel's termios2 record of the terminal: setters read it, change
 * their own fields and write it back, so other settings survive. Save and restore carry the record
 * as raw bytes, which keeps the kernel's type out of the header.
 */
#include "platform/Termios2.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <cerrno>
#include <cstring>
#include <sys/ioctl.h>

namespace platform {

static_assert(sizeof(termios2) <= sizeof(STermios2State::Raw));

namespace {

// Repeats a request that a signal interrupted, and turns a failure into its errno.
int Ioctl(int fd, unsigned long request, termios2* t)
{
    int rc;
    do {
        rc = ::ioctl(fd, request, t);
    } while (rc < 0 && errno == EINTR);
    return rc < 0 ? errno : 0;
}

}  // namespace

int Termios2SetBaudRate(int fd, std::uint32_t baudRate)
{
    termios2 t {};
    if (int err = Ioctl(fd, TCGETS2, &t)) return err;
    t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    // BOTHER makes the kernel take the speeds from c_ispeed and c_ospeed; the shifted copy does
    // this for input.
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = baudRate;
    t.c_ospeed = baudRate;
    return Ioctl(fd, TCSETS2, &t);
}

int Termios2GetBaudRate(int fd, std::uint32_t& baudRate)
{
    termios2 t {};
    if (int err = Ioctl(fd, TCGETS2, &t)) return err;
    baudRate = t.c_ospeed;
    return 0;
}

int Termios2Save(int fd, STermios2State& state)
{
    // Cleared first, so that after a failed save Termios2Restore does nothing.
    state.Valid = false;
    termios2 t {};
    if (int err = Ioctl(fd, TCGETS2, &t)) return err;
    std::memset(state.Raw, 0, sizeof(state.Raw));
    std::memcpy(state.Raw, &t, sizeof(t));
    state.Valid = true;
    return 0;
}

int Termios2Restore(int fd, const STermios2State& state)
{
    if (!state.Valid) return 0;
    termios2 t {};
    std::memcpy(&t, state.Raw, sizeof(t));
    return Ioctl(fd, TCSETS2, &t);
}

int Termios2SetHangUpOnClose(int fd, bool on)
{
    termios2 t {};
    if (int err = Ioctl(fd, TCGETS2, &t)) return err;
    if (on) {
        t.c_cflag |= HUPCL;
    } else {
        t.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    }
    return Ioctl(fd, TCSETS2, &t);
}

}  // namespace platform
