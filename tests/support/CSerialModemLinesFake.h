#pragma once
// A recording stand-in for the modem-control ioctls of a serial device, for tests of RTS and CTS
// handling. Every call is recorded as a short text with its moment:
//   "DTR+" "DTR-" "RTS+" "RTS-" (raise, lower; "DTR+RTS+" when both lines in one call),
//   "TOGGLE+" "TOGGLE-" (RS-485 mode on, off). Status reads are only counted (Reads()).
// Thread-safe: the driver's thread calls it while the test reads the record.

#include "platform/SerialModemLines.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class CSerialModemLinesFake final : public platform::ISerialModemLines {
public:
    using Clock = std::chrono::steady_clock;

    struct SCall {
        std::string Text;
        Clock::time_point At;
    };

    int Raise(int fd, std::uint32_t lines) override;
    int Lower(int fd, std::uint32_t lines) override;
    int Get(int fd, std::uint32_t& lines) override;
    int EnableRtsToggle(int fd, bool& wasEnabled) override;
    int DisableRtsToggle(int fd) override;

    // Every call fails with err (ENOTTY: a device without modem control); 0 again for success.
    void SetError(int err);
    // Whether the device has an RS-485 mode (default: no, EnableRtsToggle answers ENOTTY).
    void SetRtsToggleSupported(bool supported);
    // The input lines that Get reports (kModemLineCts, ...), besides the outputs.
    void SetInputs(std::uint32_t lines);
    // CTS comes on by itself after this many Get calls (0: never by itself).
    void SetCtsAfterReads(std::uint32_t reads);

    std::vector<SCall> Calls() const;
    // The texts of the calls joined by blanks.
    std::string CallText() const;
    void ClearCalls();
    std::uint32_t Outputs() const;
    std::uint32_t Reads() const;

private:
    void Record(std::string text);

    mutable std::mutex m_lock;
    std::vector<SCall> m_calls;
    int m_error = 0;
    bool m_toggleSupported = false;
    bool m_toggleOn = false;
    std::uint32_t m_outputs = 0;
    std::uint32_t m_inputs = 0;
    std::uint32_t m_ctsAfterReads = 0;
    std::uint32_t m_reads = 0;
};
