/*
 * Cuts the modem's octets into lines and turns those lines into result codes. Append gathers
 * characters in m_partial and, at a line end, copies the finished line to two queues. Next takes
 * lines from m_lines until one classifies as a result, while NextLine hands out the lines of
 * m_trace unjudged. The queues empty independently, so fetching results takes nothing from the
 * trace.
 */
#include "platform/CAtResultReader.h"

#include "platform/Text.h"

namespace platform {

namespace {

struct SCodeText {
    const char* text;
    EAtResult code;
};

constexpr SCodeText kCodes[] = {
    {"OK", EAtResult::Ok},
    {"RING", EAtResult::Ring},
    {"NO CARRIER", EAtResult::NoCarrier},
    {"ERROR", EAtResult::Error},
    {"NO DIALTONE", EAtResult::NoDialtone},
    {"BUSY", EAtResult::Busy},
    {"NO ANSWER", EAtResult::NoAnswer},
};

constexpr std::string_view kConnect = "CONNECT";

}  // namespace

void CAtResultReader::Append(const void* octets, std::size_t count)
{
    const char* text = static_cast<const char*>(octets);
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[i];
        m_endedWithCr = c == '\r';
        // Either character ends a line, so for CR LF the LF finds m_partial empty and adds
        // nothing.
        if (c == '\r' || c == '\n') {
            if (m_discarding) {
                m_discarding = false;
            } else if (!m_partial.empty()) {
                m_lines += m_partial;
                m_lines.push_back('\n');
                m_trace += m_partial;
                m_trace.push_back('\n');
            }
            m_partial.clear();
            continue;
        }
        if (m_discarding) continue;
        // Tested before the character is stored: 256 characters fit, the 257th drops the line.
        // m_discarding then swallows the rest, so the tail is not read as a line of its own.
        if (m_partial.size() >= kMaxLineLength) {
            ++m_long;
            m_partial.clear();
            m_discarding = true;
            continue;
        }
        m_partial.push_back(c);
    }
}

bool CAtResultReader::Next(SAtResult& result)
{
    while (!m_lines.empty()) {
        const std::size_t end = m_lines.find('\n');
        const std::string line = m_lines.substr(0, end);
        m_lines.erase(0, end + 1);
        if (Classify(line, result)) return true;
        if (line.size() >= 2 && AsciiToUpper(line[0]) == 'A' && AsciiToUpper(line[1]) == 'T') {
            ++m_echo;
        } else {
            ++m_noise;
        }
    }
    return false;
}

bool CAtResultReader::NextLine(std::string& line)
{
    if (m_trace.empty()) return false;
    const std::size_t end = m_trace.find('\n');
    line = m_trace.substr(0, end);
    m_trace.erase(0, end + 1);
    return true;
}

// m_trace and the counters are kept, so lines received earlier can still be traced.
void CAtResultReader::Clear()
{
    m_partial.clear();
    m_discarding = false;
    m_endedWithCr = false;
    m_lines.clear();
}

bool CAtResultReader::Classify(std::string_view line, SAtResult& result)
{
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    for (const SCodeText& entry : kCodes) {
        if (line == entry.text) {
            result = SAtResult {entry.code, 0, std::string(line)};
            return true;
        }
    }
    if (line.substr(0, kConnect.size()) != kConnect) return false;
    std::string_view rest = line.substr(kConnect.size());
    // A word that merely begins with CONNECT, such as "CONNECTED", is no result.
    if (!rest.empty() && rest.front() != ' ') return false;
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    std::uint64_t rate = 0;
    std::size_t digits = 0;
    // Ten digits at most keep the sum well inside 64 bits. "115200/ARQ" stops at the slash and
    // gives 115200; "9999999999" exceeds 32 bits and gives rate 0.
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9' && digits < 10) {
        rate = rate * 10 + static_cast<std::uint64_t>(rest[digits] - '0');
        ++digits;
    }
    result = SAtResult {EAtResult::Connect, rate <= 0xFFFFFFFFu ? static_cast<std::uint32_t>(rate) : 0, std::string(line)};
    return true;
}

}  // namespace platform
