/*
 * Drives a terminal device with Windows-style settings, time-outs and error codes. Open or Attach
 * supplies the descriptor, SaveState may record its settings, Configure sets up the line, and
 * Close puts back what was changed or saved. Read and Write try the system call first and wait in
 * WaitFd only when nothing moved, against deadlines computed from m_timeouts. RTS and DTR go
 * through m_modemLines, whose errno results are mapped to Win32 codes.
 */
#include "platform/CSerialLine.h"

#include "platform/CSerialModemLines.h"
#include "platform/ErrorMap.h"
#include "platform/TermiosSettings.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// Waits for events on fd until limit (none: no limit). Returns the poll revents, 0 when the limit
// passed, or -1 with errno set.
int WaitFd(int fd, short events, std::optional<Clock::time_point> limit)
{
    // The time left is computed anew on each pass, so signals do not stretch the wait. A result of
    // 0 can only be the time-out, since a positive count from ppoll means that revents is set.
    for (;;) {
        timespec wait {};
        timespec* waitPointer = nullptr;
        if (limit) {
            auto left = *limit - Clock::now();
            if (left <= Clock::duration::zero()) return 0;
            auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            // Splits the remaining time for timespec: 1.5 s gives 1 and 500000000.
            wait.tv_sec = static_cast<time_t>(ns / 1000000000);
            wait.tv_nsec = static_cast<long>(ns % 1000000000);
            waitPointer = &wait;
        }
        pollfd entry {fd, events, 0};
        int rc = ::ppoll(&entry, 1, waitPointer, nullptr);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) return -1;
        if (rc == 0) continue; // the loop checks the limit again
        return entry.revents;
    }
}

std::optional<Clock::time_point> TotalLimit(Clock::time_point start, std::uint32_t multiplierMs,
                                            std::uint32_t constantMs, std::uint32_t count)
{
    if (multiplierMs == 0 && constantMs == 0) return std::nullopt;
    // Computed in 64 bits, since the product can exceed 32. Multiplier 10, constant 100 and 20
    // octets allow 300 ms.
    std::uint64_t ms = static_cast<std::uint64_t>(multiplierMs) * count + constantMs;
    return start + std::chrono::milliseconds(ms);
}

std::optional<Clock::time_point> Earlier(std::optional<Clock::time_point> a, std::optional<Clock::time_point> b)
{
    // No limit counts as later than any limit, so the other one wins.
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
}

}  // namespace

CSerialLine::CSerialLine(ISerialModemLines* modemLines)
    : m_modemLines(modemLines ? *modemLines : CSerialModemLines::Instance())
{
}

CSerialLine::~CSerialLine()
{
    Close();
}

std::uint32_t CSerialLine::Open(const std::string& devicePath)
{
    if (m_fd >= 0) return kWin32AccessDenied;
    int fd;
    do {
        // O_NONBLOCK keeps the open from waiting for a carrier and makes a full or empty line
        // answer at once, which the waits in Read and Write depend on. O_NOCTTY keeps the device
        // from becoming the controlling terminal.
        fd = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        int err = errno;
        // A terminal that another process holds exclusively (TIOCEXCL) answers EBUSY; Windows says
        // access denied for a port in use.
        return err == EBUSY ? kWin32AccessDenied : ErrnoToWin32Error(err);
    }
    if (!::isatty(fd)) {
        ::close(fd);
        return kWin32InvalidFunction;
    }
    // Exclusive use: TIOCEXCL keeps other opens out (root aside), the lock keeps out other openers
    // that also lock (root included).
    if (::ioctl(fd, TIOCEXCL) != 0) {
        // Kept before ::close, which may change errno.
        int err = errno;
        ::close(fd);
        return ErrnoToWin32Error(err);
    }
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        int err = errno;
        ::ioctl(fd, TIOCNXCL);
        ::close(fd);
        return err == EWOULDBLOCK ? kWin32AccessDenied : ErrnoToWin32Error(err);
    }
    // Members change only after every step succeeded, so a failed Open leaves the object closed.
    // An earlier save is invalidated so that Close cannot apply it to this device.
    m_fd = fd;
    m_exclusive = true;
    m_path = devicePath;
    m_saved.Valid = false;
    m_deviceRtsToggle = false;
    m_deviceRtsToggleWasOn = false;
    return 0;
}

// On success the object takes the descriptor over and Close closes it, without releasing exclusive
// use, as none was taken here. Pass it in non-blocking mode, or ::write may wait past the
// time-out. On false it stays with the caller.
bool CSerialLine::Attach(int fd)
{
    if (m_fd >= 0 || fd < 0) return false;
    m_fd = fd;
    m_exclusive = false;
    m_path.clear();
    m_saved.Valid = false;
    m_deviceRtsToggle = false;
    m_deviceRtsToggleWasOn = false;
    return true;
}

void CSerialLine::Close()
{
    if (m_fd < 0) return;
    // Undoing needs an open descriptor, so ::close comes last. A toggle mode that was already on
    // before Configure is left on.
    if (m_deviceRtsToggle && !m_deviceRtsToggleWasOn) m_modemLines.DisableRtsToggle(m_fd);
    m_deviceRtsToggle = false;
    if (m_saved.Valid) {
        Termios2Restore(m_fd, m_saved);
        m_saved.Valid = false;
    }
    if (m_exclusive) {
        ::ioctl(m_fd, TIOCNXCL);
        ::flock(m_fd, LOCK_UN);
        m_exclusive = false;
    }
    ::close(m_fd);
    m_fd = -1;
}

// Call it before Configure, so that Close puts back the settings found rather than those applied.
std::uint32_t CSerialLine::SaveState()
{
    if (m_fd < 0) return kWin32InvalidHandle;
    return ErrnoToWin32Error(Termios2Save(m_fd, m_saved));
}

std::uint32_t CSerialLine::Configure(const SSerialLineSettings& settings)
{
    if (m_fd < 0) return kWin32InvalidHandle;
    // Refused before anything on the device is changed.
    if (settings.DtrControl == ESerialLineControl::Toggle) return kWin32InvalidParameter;

    termios t {};
    if (::tcgetattr(m_fd, &t) != 0) return LastWin32Error();
    bool customBaud = false;
    if (std::uint32_t err = TermiosApplyLineSettings(settings, t, customBaud)) return err;
    if (::tcsetattr(m_fd, TCSANOW, &t) != 0) return LastWin32Error();
    // Has to follow tcsetattr, which would otherwise write the speed in t over the custom rate.
    if (customBaud) {
        if (int err = Termios2SetBaudRate(m_fd, settings.BaudRate)) return ErrnoToWin32Error(err);
    }

    if (std::uint32_t err = SetDtr(settings.DtrControl == ESerialLineControl::Enabled)) return err;

    bool wantToggle = settings.RtsControl == ESerialLineControl::Toggle;
    // Skipped when already on: enabling again would find this object's own mode, take it for the
    // earlier state, and Close would then leave it on.
    if (wantToggle && !m_deviceRtsToggle) {
        bool wasOn = false;
        // When this fails, m_deviceRtsToggle stays false and the SetRts below lowers RTS, as
        // Toggle is not Enabled.
        if (m_modemLines.EnableRtsToggle(m_fd, wasOn) == 0) {
            m_deviceRtsToggle = true;
            m_deviceRtsToggleWasOn = wasOn;
        }
    } else if (!wantToggle && m_deviceRtsToggle) {
        if (!m_deviceRtsToggleWasOn) m_modemLines.DisableRtsToggle(m_fd);
        m_deviceRtsToggle = false;
    }
    // The driver now switches RTS itself, so setting a level here would interfere.
    if (m_deviceRtsToggle) return 0;
    return SetRts(settings.RtsControl == ESerialLineControl::Enabled);
}

std::uint32_t CSerialLine::Read(void* buffer, std::uint32_t count, std::uint32_t& received)
{
    received = 0;
    if (m_fd < 0) return kWin32InvalidHandle;
    if (count == 0) return 0;
    auto* octets = static_cast<unsigned char*>(buffer);
    const auto total = TotalLimit(Clock::now(), m_timeouts.ReadTotalMultiplierMs, m_timeouts.ReadTotalConstantMs, count);
    std::optional<Clock::time_point> intervalLimit;
    bool hungUp = false;
    for (;;) {
        ssize_t n = ::read(m_fd, octets + received, count - received);
        if (n > 0) {
            received += static_cast<std::uint32_t>(n);
            if (received == count) return 0;
            // The interval starts only with the first octets and restarts with each batch. At 20
            // ms, 5 of 10 octets followed by 20 ms of silence return 0 with received 5.
            if (m_timeouts.ReadIntervalMs != 0) {
                intervalLimit = Clock::now() + std::chrono::milliseconds(m_timeouts.ReadIntervalMs);
            }
            continue;
        }
        // With VMIN and VTIME 0 an empty line reads 0 octets; a hung-up line does too, and poll
        // tells the two apart.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return LastWin32Error();
        // After a hang-up this is reached only once a read came back empty, so octets still queued
        // are taken first. received counts them even though the call fails.
        if (hungUp) return ErrnoToWin32Error(EIO);
        int revents = WaitFd(m_fd, POLLIN, Earlier(total, intervalLimit));
        if (revents < 0) return LastWin32Error();
        if (revents == 0) return 0; // timed out with what came so far
        if (revents & POLLNVAL) return kWin32InvalidHandle;
        // A hung-up line polls readable with POLLHUP but reads nothing: the next empty read fails.
        if (revents & (POLLHUP | POLLERR)) hungUp = true;
    }
}

// written counts octets that the driver accepted, not those already sent; Drain waits for that. A
// time-out also returns 0, so the caller has to compare written with count.
std::uint32_t CSerialLine::Write(const void* octets, std::uint32_t count, std::uint32_t& written)
{
    written = 0;
    if (m_fd < 0) return kWin32InvalidHandle;
    if (count == 0) return 0;
    const auto* data = static_cast<const unsigned char*>(octets);
    const auto total = TotalLimit(Clock::now(), m_timeouts.WriteTotalMultiplierMs, m_timeouts.WriteTotalConstantMs, count);
    for (;;) {
        ssize_t n = ::write(m_fd, data + written, count - written);
        if (n > 0) {
            written += static_cast<std::uint32_t>(n);
            if (written == count) return 0;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return LastWin32Error();
        int revents = WaitFd(m_fd, POLLOUT, total);
        if (revents < 0) return LastWin32Error();
        if (revents == 0) return 0; // timed out: the rest is not sent
        if (revents & POLLNVAL) return kWin32InvalidHandle;
        // With POLLOUT set, another ::write is tried and reports its own error. Without it, a
        // hung-up line would make the loop spin, since poll keeps returning at once.
        if (!(revents & POLLOUT) && (revents & (POLLHUP | POLLERR))) return ErrnoToWin32Error(EIO);
    }
}

std::uint32_t CSerialLine::Purge(bool input, bool output)
{
    if (m_fd < 0) return kWin32InvalidHandle;
    if (!input && !output) return 0;
    const int queues = (input && output) ? TCIOFLUSH : (input ? TCIFLUSH : TCOFLUSH);
    return ::tcflush(m_fd, queues) == 0 ? 0 : LastWin32Error();
}

// Has no time-out: output held back by flow control keeps it waiting.
std::uint32_t CSerialLine::Drain()
{
    if (m_fd < 0) return kWin32InvalidHandle;
    int rc;
    do {
        rc = ::tcdrain(m_fd);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : LastWin32Error();
}

std::uint32_t CSerialLine::InputCount(std::uint32_t& count)
{
    count = 0;
    if (m_fd < 0) return kWin32InvalidHandle;
    int queued = 0;
    if (::ioctl(m_fd, FIONREAD, &queued) != 0) return LastWin32Error();
    count = queued > 0 ? static_cast<std::uint32_t>(queued) : 0;
    return 0;
}

std::uint32_t CSerialLine::SetLine(std::uint32_t line, bool high)
{
    if (m_fd < 0) return kWin32InvalidHandle;
    int err = high ? m_modemLines.Raise(m_fd, line) : m_modemLines.Lower(m_fd, line);
    // ENOTTY means that the device has no modem lines. Counting it as success lets Configure,
    // which calls SetDtr, work on such a device.
    return (err == 0 || err == ENOTTY) ? 0 : ErrnoToWin32Error(err);
}

std::uint32_t CSerialLine::SetRts(bool high)
{
    return SetLine(kModemLineRts, high);
}

std::uint32_t CSerialLine::SetDtr(bool high)
{
    return SetLine(kModemLineDtr, high);
}

std::uint32_t CSerialLine::GetModemStatus(std::uint32_t& lines)
{
    lines = 0;
    if (m_fd < 0) return kWin32InvalidHandle;
    int err = m_modemLines.Get(m_fd, lines);
    // Without modem lines, CTS, DSR and DCD are reported high, so a caller that waits for them is
    // not held up.
    if (err == ENOTTY) {
        lines = kModemLineCts | kModemLineDsr | kModemLineDcd;
        return 0;
    }
    return ErrnoToWin32Error(err);
}

}  // namespace platform
