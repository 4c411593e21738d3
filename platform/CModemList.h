#pragma once
// The administrator's list of AT modems, the devices of the modem line service:
//
//     # /etc/pelorin/modems.conf
//     [modem 7]                  # permanent line id, 1..4294967295
//     name = Line A              # empty: "No Name"
//     device = /dev/serial/by-id/usb-modem-if00
//     speed = 115200             # defaults from here on
//     init = ATE0V1Q0S0=0&C1&D2
//     dial = ATDT
//     command-timeout-ms = 3000
//     dial-timeout-sec = 90
//
// Sections in file order are the device indexes. A '#' at the start of a line or after a blank starts
// a comment, so "AT#CID=1" stays a value. Every section needs a device (an absolute path); ids are
// unique and not 0; keys are the eight above, each at most once per section; numbers are decimal and
// not 0; texts hold no control characters. Anything else makes the whole file malformed, with the
// line and the reason.
//
// The file is $PELORIN_MODEMS_CONF when that is set and not empty, else /etc/pelorin/modems.conf. It
// names the devices the driver opens and the commands it sends to them, so it is trusted only as the
// port map is: a regular file owned by root or this user, not writable by group or others, at most
// 64 KiB, opened without blocking. It is read anew at every list and every open; a missing file is an
// empty list. No host text ever names a device.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

constexpr const char* kModemListEnvironment = "PELORIN_MODEMS_CONF";
constexpr const char* kModemListDefaultPath = "/etc/pelorin/modems.conf";
constexpr const char* kModemNoName = "No Name";

struct SModemEntry {
    std::uint32_t PermanentId = 0;
    std::string Name = kModemNoName;
    std::string Device;
    std::uint32_t Speed = 115200;
    std::string Init = "ATE0V1Q0S0=0&C1&D2";
    std::string Dial = "ATDT";
    std::uint32_t CommandTimeoutMs = 3000;
    std::uint32_t DialTimeoutSec = 90;
};

class CModemList {
public:
    // The file in use (see above).
    static std::string FilePath();

    // Parses the text of a list; false with Problem() ("line 3: ...") when it is malformed (the
    // list is then empty). source names the file in the reason.
    bool Parse(std::string_view text, const std::string& source = "(text)");
    // Reads and parses the file now: true with the entries (none for a missing file), false with
    // Problem() for an untrusted, unreadable or malformed file.
    bool Load(const std::string& path);
    bool Load() { return Load(FilePath()); }

    const std::vector<SModemEntry>& Entries() const { return m_entries; }
    const std::string& Problem() const { return m_problem; }
    // The index of the entry with this permanent id, or -1.
    int IndexOf(std::uint32_t permanentId) const;

private:
    bool Fail(unsigned line, const std::string& reason);

    std::vector<SModemEntry> m_entries;
    std::string m_problem;
    std::string m_source;
};

}  // namespace platform
