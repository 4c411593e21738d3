#pragma once
// The result codes of an AT modem (ITU-T V.250, verbose form): octets in, one result at a time out.
//
//     CAtResultReader reader;
//     reader.Append(octets, count);
//     SAtResult result;
//     while (reader.Next(result)) { ... result.Code, result.Rate, result.Text ... }
//
// Lines end at CR or LF; empty lines are skipped. A line that starts with "AT" (either case) is the
// echo of a command and skipped, as is any line that is no result code (noise). A line longer than
// kMaxLineLength is dropped whole, up to its end, and counted. "CONNECT" may carry a rate
// ("CONNECT 9600", "CONNECT 115200/ARQ"): its leading digits.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

enum class EAtResult {
    Ok,
    Connect,
    Ring,
    NoCarrier,
    Error,
    NoDialtone,
    Busy,
    NoAnswer,
};

struct SAtResult {
    EAtResult Code = EAtResult::Ok;
    std::uint32_t Rate = 0;   // CONNECT only; 0 when the text gave none
    std::string Text;         // the line as received
};

class CAtResultReader {
public:
    static constexpr std::size_t kMaxLineLength = 256;

    void Append(const void* octets, std::size_t count);
    // The next result code, if a whole one has come.
    bool Next(SAtResult& result);
    // A whole line waits to be taken by Next.
    bool HasLine() const { return !m_lines.empty(); }
    // The last octet appended was a CR (its LF, if the modem sends one, is still to come).
    bool EndedWithCr() const { return m_endedWithCr; }
    // Drops what was received and not yet taken (before a new command).
    void Clear();

    // Lines skipped so far: echo, noise, over-long.
    std::uint32_t EchoLines() const { return m_echo; }
    std::uint32_t NoiseLines() const { return m_noise; }
    std::uint32_t LongLines() const { return m_long; }
    // Every whole line taken, results and skipped ones (for the dialogue's trace), oldest first.
    bool NextLine(std::string& line);

    // A line as a result code; false for echo and noise.
    static bool Classify(std::string_view line, SAtResult& result);

private:
    std::string m_partial;
    bool m_discarding = false;
    bool m_endedWithCr = false;
    std::string m_lines;  // whole lines, each followed by '\n'
    std::string m_trace;  // the same, for NextLine
    std::uint32_t m_echo = 0;
    std::uint32_t m_noise = 0;
    std::uint32_t m_long = 0;
};

}  // namespace platform
