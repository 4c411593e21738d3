/*
 * Reads the administrator's port map and answers which device a COM number stands for.
 * LookUpComPort ties the steps together: it picks the path, loads the file into a map of its own
 * and looks up the port. Loading goes through Parse, which cuts the text into lines, and
 * ParseLine, which stores a mapping or records a warning. A bad line costs only itself; the lines
 * after it are still read.
 */
#include "platform/CComPortMap.h"

#include "platform/CTrustedFile.h"
#include "platform/ErrorMap.h"

#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {

// The CR is stripped at the end only, which lets files with CR LF line ends parse like the others.
std::string_view Trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// "COMn" with n a decimal number 1..65535 (no sign, no leading zero); false otherwise.
bool ParsePortName(std::string_view name, std::uint16_t& port)
{
    // Three letters and one to five digits. The lower bound also guarantees that digits is not
    // empty when front() is called below.
    if (name.size() < 4 || name.size() > 8) return false;
    auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
    if (upper(name[0]) != 'C' || upper(name[1]) != 'O' || upper(name[2]) != 'M') return false;
    std::string_view digits = name.substr(3);
    if (digits.front() == '0') return false;
    std::uint32_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Five digits can reach 99999, so the range is checked as well: "COM65535" passes,
        // "COM65536" does not.
        if (value > 0xFFFF) return false;
    }
    port = static_cast<std::uint16_t>(value);
    return true;
}

bool HasControlCharacter(std::string_view text)
{
    for (char c : text) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and a UTF-8
        // path would count as control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
    }
    return false;
}

}  // namespace

std::string CComPortMap::FilePath()
{
    const char* path = std::getenv(kComPortMapEnvironment);
    return (path && *path) ? std::string(path) : std::string(kComPortMapDefaultPath);
}

std::uint32_t CComPortMap::LoadFile(const std::string& path)
{
    // Cleared before the file is read, so a failed load leaves no devices of an earlier one
    // behind.
    m_devices.clear();
    m_warnings.clear();
    m_problem.clear();
    m_source = path;

    CTrustedFile file;
    switch (file.Read(path, {kComPortMapMaxSize})) {
    case CTrustedFile::EResult::Read:
        break;
    case CTrustedFile::EResult::Missing:
        m_problem = file.Message("port map");
        return kWin32FileNotFound;
    case CTrustedFile::EResult::Refused:
    case CTrustedFile::EResult::Failed:
        m_problem = file.Message("port map");
        return kWin32AccessDenied;
    }
    Parse(file.Text());
    return 0;
}

void CComPortMap::LoadText(std::string_view text)
{
    m_devices.clear();
    m_warnings.clear();
    m_problem.clear();
    m_source = "(text)";
    Parse(text);
}

void CComPortMap::Parse(std::string_view text)
{
    unsigned number = 0;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        // For a last line without '\n', end is npos and substr takes all that remains.
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Blank and comment lines are counted too, so the number in a warning matches the line in
        // an editor.
        ParseLine(line, ++number);
    }
}

void CComPortMap::ParseLine(std::string_view line, unsigned number)
{
    auto warn = [&](const char* reason) {
        char prefix[32];
        std::snprintf(prefix, sizeof(prefix), ":%u: ", number);
        m_warnings.push_back(m_source + prefix + reason);
    };
    line = Trim(line);
    if (line.empty() || line.front() == '#' || line.front() == ';') return;
    // The first '=' divides the line, so the device path may itself contain one.
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return warn("no '=' in the line");
    std::uint16_t port = 0;
    if (!ParsePortName(Trim(line.substr(0, equals)), port)) return warn("the name is not COM1 to COM65535");
    std::string_view device = Trim(line.substr(equals + 1));
    if (device.empty() || device.front() != '/') return warn("the device is not an absolute path");
    if (HasControlCharacter(device)) return warn("the device path holds control characters");
    // Unlike the checks above, this one does not return: the warning is recorded and the
    // assignment below still takes place.
    if (m_devices.count(port) != 0) warn("the port was listed before; this line replaces it");
    m_devices[port] = std::string(device);
}

std::uint32_t CComPortMap::Find(std::uint16_t port, std::string& device) const
{
    auto it = m_devices.find(port);
    if (it == m_devices.end()) return kWin32FileNotFound;
    device = it->second;
    return 0;
}

SComPortLookup LookUpComPort(std::uint16_t port)
{
    SComPortLookup lookup;
    CComPortMap map;
    std::string path = CComPortMap::FilePath();
    lookup.Error = map.LoadFile(path);
    // Copied before the error check, so the caller also gets them when the port is not found,
    // where a rejected line may be the reason.
    lookup.Warnings = map.Warnings();
    if (lookup.Error != 0) {
        lookup.Problem = map.Problem();
        return lookup;
    }
    lookup.Error = map.Find(port, lookup.Device);
    if (lookup.Error != 0) {
        char text[32];
        std::snprintf(text, sizeof(text), "COM%u", static_cast<unsigned>(port));
        lookup.Problem = std::string(text) + " is not listed in the port map '" + path + "'";
    }
    return lookup;
}

}  // namespace platform
