#pragma once
// One open serial device: exclusive open, line settings through termios, reads and writes with
// time-outs, purge, drain, the input count and the modem-control lines.
//
//     CSerialLine line;                                // the system's modem-line ioctls
//     if (uint32_t err = line.Open("/dev/ttyS0")) ...  // Win32 error number, 2 = no such device
//     line.SaveState();                                // given back by Close
//     line.Configure(settings);                        // 87 = frame format refused
//     line.SetTimeouts({250, 1, 1000, 1, 1000});
//     line.Write(frame, 12, written);
//     line.Read(buffer, 5, received);                  // 0 with received < 5: timed out
//
// Errors are Windows system error numbers (platform/ErrorMap.h), because the driver's texts print
// them. Reads and writes are synchronous: they copy octets between the caller's buffer and the
// device and wait with poll until a deadline on the monotonic clock, so when one returns (done,
// timed out or failed) nothing is left in progress on the caller's buffer.
//
// A device without modem control (a pseudo-terminal) answers the modem-line ioctls with ENOTTY.
// That is not an error here: raising or lowering DTR and RTS succeeds without effect, the status
// shows CTS, DSR and DCD on (a line without handshake wires), and RTS toggling falls back to the
// caller (HasDeviceRtsToggle() false).
//
// Not locked: one thread uses a line at a time (the receive watcher only waits on Fd()).

#include "platform/SerialLineSettings.h"
#include "platform/SerialModemLines.h"
#include "platform/Termios2.h"

#include <cstdint>
#include <string>

namespace platform {

// The time-outs of reads and writes, in the manner of a Windows COM port:
// - a read of n octets ends when n octets came, when ReadIntervalMs passed after an octet without the
//   next one (0: no such limit; the limit starts with the first octet), or when
//   ReadTotalMultiplierMs * n + ReadTotalConstantMs passed since the read began (both 0: no limit);
// - a write of n octets ends when the device took them all or after
//   WriteTotalMultiplierMs * n + WriteTotalConstantMs (both 0: no limit).
// A read or write that ends by time-out succeeds with fewer octets.
struct SSerialTimeouts {
    std::uint32_t ReadIntervalMs = 0;
    std::uint32_t ReadTotalMultiplierMs = 0;
    std::uint32_t ReadTotalConstantMs = 0;
    std::uint32_t WriteTotalMultiplierMs = 0;
    std::uint32_t WriteTotalConstantMs = 0;
};

class CSerialLine {
public:
    // modemLines: the seam for DTR, RTS, CTS and RS-485 mode; null takes the system's ioctls. It
    // must outlive the line.
    explicit CSerialLine(ISerialModemLines* modemLines = nullptr);
    // Closes the line (restoring its saved state).
    ~CSerialLine();
    CSerialLine(const CSerialLine&) = delete;
    CSerialLine& operator=(const CSerialLine&) = delete;

    // Opens devicePath for reading and writing (O_NOCTTY, O_NONBLOCK, O_CLOEXEC) and takes it for this
    // process alone (TIOCEXCL and an exclusive flock). 0 on success. Failures: 5 (access denied) when
    // the line is already open here or the device is in use elsewhere, 2 when it does not exist,
    // 1 (invalid function) for a device that is not a terminal, else the errno's Win32 number.
    std::uint32_t Open(const std::string& devicePath);
    // Takes over an open terminal descriptor (a modem's line after a call came up): no exclusive
    // lock, no saved state; Close closes it. False when a line is open already or fd is negative.
    bool Attach(int fd);
    // Gives back the device's RS-485 mode and its saved state, releases the exclusive use, closes.
    // Does nothing when closed.
    void Close();

    bool IsOpen() const { return m_fd >= 0; }
    // The descriptor, for the receive watcher's wait only; -1 while closed.
    int Fd() const { return m_fd; }
    const std::string& DevicePath() const { return m_path; }

    // Saves the device's whole line state (speed included), written back by Close. 0 or the error.
    std::uint32_t SaveState();
    bool HasSavedState() const { return m_saved.Valid; }

    // Applies the settings: raw 8-bit line, receiver on, CLOCAL, no flow control, the frame format
    // and the speed (any rate; those without a termios constant through termios2). Then, in this
    // order, DTR and RTS as their controls say; RTS Toggle asks the device for its RS-485 mode and,
    // when it has none, holds RTS low for the caller to raise around each send. 0, 87 for a refused
    // frame format or a DTR control of Toggle, or the failing call's error.
    std::uint32_t Configure(const SSerialLineSettings& settings);
    // True when the device raises RTS by itself while sending (RS-485 mode set by Configure).
    bool HasDeviceRtsToggle() const { return m_deviceRtsToggle; }

    void SetTimeouts(const SSerialTimeouts& timeouts) { m_timeouts = timeouts; }
    const SSerialTimeouts& GetTimeouts() const { return m_timeouts; }

    // Up to count octets into buffer within the time-outs. 0 with received == count when all came,
    // 0 with fewer on a time-out; 6 (invalid handle) when closed; the error of a failed read (a line
    // that hung up gives the error of EIO).
    std::uint32_t Read(void* buffer, std::uint32_t count, std::uint32_t& received);
    // count octets from octets within the write time-out. 0 with written == count, 0 with fewer on a
    // time-out (the rest is not sent), 6 when closed, else the error.
    std::uint32_t Write(const void* octets, std::uint32_t count, std::uint32_t& written);

    // Drops what waits in the input queue, the output queue, or both (tcflush).
    std::uint32_t Purge(bool input = true, bool output = true);
    // Waits until every octet written has left the device (tcdrain).
    std::uint32_t Drain();
    // Octets waiting in the input queue (FIONREAD).
    std::uint32_t InputCount(std::uint32_t& count);

    // Raises or lowers RTS or DTR (see the class comment for devices without modem control).
    std::uint32_t SetRts(bool high);
    std::uint32_t SetDtr(bool high);
    // The modem-control lines as kModemLine* bits.
    std::uint32_t GetModemStatus(std::uint32_t& lines);

private:
    std::uint32_t SetLine(std::uint32_t line, bool high);

    ISerialModemLines& m_modemLines;
    int m_fd = -1;
    bool m_exclusive = false;
    bool m_deviceRtsToggle = false;
    bool m_deviceRtsToggleWasOn = false;
    std::string m_path;
    STermios2State m_saved;
    SSerialTimeouts m_timeouts;
};

}  // namespace platform
