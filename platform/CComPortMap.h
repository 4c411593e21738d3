#pragma once
// The names "COM1", "COM2", ... of the driver's settings stand for serial devices that the
// administrator lists in one file, for example
//
//     # /etc/pelorin/ports.conf
//     COM1 = /dev/ttyS0
//     COM7 = /dev/serial/by-id/usb-0403_6001-if00-port0
//
// One mapping a line, "COMn = absolute device path"; names compare without regard to case; blank
// lines and lines starting with '#' or ';' are ignored; a name given twice keeps the later line.
// The map comes only from this file (never from the host's settings or any other outside text), and
// the file is trusted only when it passes the administrator file checks of CTrustedFile (a regular
// file owned by root or by the process's user that neither the group nor others may write). The environment variable PELORIN_PORTS_CONF names
// another file (tests, private installations).
//
// Failures are Win32 error numbers, because the port's texts print them ("windows error 2"):
// no file or no line for the port 2 (file not found), a file that cannot be read or is not trusted
// 5 (access denied).

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

constexpr const char* kComPortMapEnvironment = "PELORIN_PORTS_CONF";
constexpr const char* kComPortMapDefaultPath = "/etc/pelorin/ports.conf";
// Larger files are refused (an administrator's map is a few lines).
constexpr std::size_t kComPortMapMaxSize = 64 * 1024;

class CComPortMap {
public:
    // The file in use: the environment variable when it is set and not empty, else the default.
    static std::string FilePath();

    // Replaces the map by the file's lines. 0 on success; 2 when the file does not exist; 5 when it
    // cannot be read, is not a regular file, is too large, or is not trusted (see above). On failure
    // the map is empty and Problem() says why.
    std::uint32_t LoadFile(const std::string& path);
    // Replaces the map by the lines of text (no trust check: for callers that checked the source).
    void LoadText(std::string_view text);

    // The device of port number (1 = COM1). 0 with device set, or 2 when the port is not listed.
    std::uint32_t Find(std::uint16_t port, std::string& device) const;

    std::size_t Size() const { return m_devices.size(); }
    // Why the last LoadFile failed (empty after a success).
    const std::string& Problem() const { return m_problem; }
    // Lines that were ignored, each as "<file>:<line>: <reason>".
    const std::vector<std::string>& Warnings() const { return m_warnings; }

private:
    void Parse(std::string_view text);
    void ParseLine(std::string_view line, unsigned number);

    std::map<std::uint16_t, std::string> m_devices;
    std::string m_source;
    std::string m_problem;
    std::vector<std::string> m_warnings;
};

// What an opener needs: the device of a port read from the map file now (so the administrator's
// changes apply at the next open), or the Win32 error with a reason for the log.
struct SComPortLookup {
    std::uint32_t Error = 0;
    std::string Device;
    std::string Problem;                 // filled when Error is not 0
    std::vector<std::string> Warnings;   // lines of the map file that were ignored
};
SComPortLookup LookUpComPort(std::uint16_t port);

}  // namespace platform
