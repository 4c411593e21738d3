/*
 * Turns the text of a modem list into a vector of entries, all or nothing. Load reads the file
 * through CTrustedFile and hands its text to Parse, which walks it line by line: a header appends
 * an entry, and the settings after it overwrite the defaults of that last entry. Syntax errors go
 * through Fail, which empties the list and leaves the reason in m_problem. Calling Parse or Load
 * again replaces the earlier result.
 */
#include "platform/CModemList.h"

#include "platform/CTrustedFile.h"

#include <cstdlib>
#include <set>

namespace platform {

namespace {

constexpr std::size_t kMaxFileSize = 64 * 1024;

// Returns a view into the same text, so nothing is copied. '\r' is dropped only at the end, which
// lets files with CRLF line ends parse like others.
std::string_view Trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// Cuts a comment: '#' at the start or after a blank.
std::string_view StripComment(std::string_view line)
{
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) return line.substr(0, i);
    }
    return line;
}

// The cast matters where char is signed: an octet such as 0xC3 in a UTF-8 name would be negative
// and count as below 0x20. Tab is 0x09, so one inside a value is refused too.
bool HasControlCharacter(std::string_view text)
{
    for (char c : text) {
        const unsigned char octet = static_cast<unsigned char>(c);
        if (octet < 0x20 || octet == 0x7F) return true;
    }
    return false;
}

bool ParseDecimal(std::string_view text, std::uint32_t& value)
{
    // Ten digits are the length of 4294967295. The cap keeps the sum within 64 bits: the largest
    // input, 9999999999, still fits and is then refused by the range check.
    if (text.empty() || text.size() > 10) return false;
    std::uint64_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (number > 0xFFFFFFFFu) return false;
    value = static_cast<std::uint32_t>(number);
    return true;
}

}  // namespace

std::string CModemList::FilePath()
{
    const char* path = std::getenv(kModemListEnvironment);
    return (path && *path) ? std::string(path) : std::string(kModemListDefaultPath);
}

bool CModemList::Fail(unsigned line, const std::string& reason)
{
    m_entries.clear();
    m_problem = "modem list '" + m_source + "'";
    if (line != 0) m_problem += " line " + std::to_string(line);
    m_problem += ": " + reason;
    return false;
}

bool CModemList::Parse(std::string_view text, const std::string& source)
{
    m_entries.clear();
    m_problem.clear();
    m_source = source;

    std::set<std::uint32_t> ids;
    std::set<std::string> keys;
    bool hasDevice = false;
    unsigned sectionLine = 0;
    unsigned number = 0;
    auto closeSection = [&]() {
        if (m_entries.empty() || hasDevice) return true;
        return Fail(sectionLine, "the section has no device");
    };

    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Without a final newline, end is npos and the rest of the text is the last line. Blank
        // and comment lines are counted too, so number is the real line in the file.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++number;
        line = Trim(StripComment(line));
        if (line.empty()) continue;

        if (line.front() == '[') {
            if (line.back() != ']') return Fail(number, "a section header ends with ']'");
            std::string_view header = Trim(line.substr(1, line.size() - 2));
            if (header.substr(0, 5) != "modem" || header.size() < 6 || (header[5] != ' ' && header[5] != '\t')) {
                return Fail(number, "a section header is [modem <id>]");
            }
            std::uint32_t id = 0;
            if (!ParseDecimal(Trim(header.substr(6)), id)) return Fail(number, "the id is no number from 1 to 4294967295");
            if (id == 0) return Fail(number, "the id 0 is not a permanent line id");
            if (!ids.insert(id).second) return Fail(number, "the id " + std::to_string(id) + " was listed before");
            // Must run before the new entry is added, while hasDevice and sectionLine still belong
            // to the previous section.
            if (!closeSection()) return false;
            m_entries.push_back(SModemEntry {});
            m_entries.back().PermanentId = id;
            keys.clear();
            hasDevice = false;
            sectionLine = number;
            continue;
        }

        // The first '=' splits the line, so init = ATS0=0 gives the value ATS0=0.
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) return Fail(number, "no '=' in the line");
        if (m_entries.empty()) return Fail(number, "a setting before the first [modem <id>]");
        const std::string key(Trim(line.substr(0, equals)));
        const std::string_view value = Trim(line.substr(equals + 1));
        if (HasControlCharacter(value)) return Fail(number, "the value holds control characters");
        if (!keys.insert(key).second) return Fail(number, "'" + key + "' was given before in this section");

        SModemEntry& entry = m_entries.back();
        // Set only for numeric keys, so that they share the one range check below.
        std::uint32_t* numberField = nullptr;
        if (key == "name") {
            entry.Name = value.empty() ? std::string(kModemNoName) : std::string(value);
        } else if (key == "device") {
            if (value.empty() || value.front() != '/') return Fail(number, "the device is not an absolute path");
            entry.Device = std::string(value);
            hasDevice = true;
        } else if (key == "init") {
            // An empty value is accepted and replaces the default command.
            entry.Init = std::string(value);
        } else if (key == "dial") {
            if (value.empty()) return Fail(number, "the dial command is empty");
            entry.Dial = std::string(value);
        } else if (key == "speed") {
            numberField = &entry.Speed;
        } else if (key == "command-timeout-ms") {
            numberField = &entry.CommandTimeoutMs;
        } else if (key == "dial-timeout-sec") {
            numberField = &entry.DialTimeoutSec;
        } else {
            return Fail(number, "unknown key '" + key + "'");
        }
        if (numberField) {
            std::uint32_t parsed = 0;
            if (!ParseDecimal(value, parsed) || parsed == 0) {
                return Fail(number, "'" + key + "' is no number from 1 to 4294967295");
            }
            *numberField = parsed;
        }
    }
    return closeSection();
}

bool CModemList::Load(const std::string& path)
{
    m_entries.clear();
    m_problem.clear();
    m_source = path;
    CTrustedFile file;
    switch (file.Read(path, {kMaxFileSize})) {
    case CTrustedFile::EResult::Read: return Parse(file.Text(), path);
    case CTrustedFile::EResult::Missing: return true;
    case CTrustedFile::EResult::Refused:
    case CTrustedFile::EResult::Failed: break;
    }
    m_problem = file.Message("modem list");
    return false;
}

// Ids are unique after Parse, so the first match is the only one. The index holds only until the
// next Parse or Load.
int CModemList::IndexOf(std::uint32_t permanentId) const
{
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].PermanentId == permanentId) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace platform
