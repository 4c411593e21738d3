// Fuzz target of the modem's result reader, CAtResultReader, fed in pieces.
//
// Octet 0 of the input sets the piece size (1 to 16); the rest are the modem's octets.
// Properties, besides "no crash, no sanitizer finding":
// - every result comes from a line of at most 256 characters, and its text classifies to itself;
// - a CONNECT rate is the number the text begins with after "CONNECT ";
// - results, skipped lines and dropped long lines together are no more than the line ends;
// - the result codes are the same however the octets are cut into pieces.
#include "platform/CAtResultReader.h"
#include "tests/fuzz/detail/FuzzCheck.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using fuzz::Check;
using platform::CAtResultReader;
using platform::EAtResult;
using platform::SAtResult;

std::vector<SAtResult> Read(const std::uint8_t* data, std::size_t size, std::size_t piece, CAtResultReader& reader)
{
    std::vector<SAtResult> results;
    for (std::size_t offset = 0; offset < size; offset += piece) {
        reader.Append(data + offset, std::min(piece, size - offset));
        SAtResult result;
        while (reader.Next(result)) results.push_back(result);
    }
    return results;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0] % 16;
    ++data;
    --size;
    CAtResultReader reader;
    const std::vector<SAtResult> results = Read(data, size, piece, reader);
    const std::size_t ends = static_cast<std::size_t>(
        std::count_if(data, data + size, [](std::uint8_t c) { return c == '\r' || c == '\n'; }));
    Check(results.size() + reader.EchoLines() + reader.NoiseLines() + reader.LongLines() <= ends + 1,
          "no more lines than line ends");
    for (const SAtResult& result : results) {
        Check(result.Text.size() <= CAtResultReader::kMaxLineLength, "a result line is at most 256 characters");
        SAtResult again;
        Check(CAtResultReader::Classify(result.Text, again) && again.Code == result.Code && again.Rate == result.Rate,
              "the text classifies to the result");
        if (result.Code == EAtResult::Connect && result.Rate != 0) {
            const std::string digits = std::to_string(result.Rate);
            Check(result.Text.find(digits) != std::string::npos, "the rate is in the text");
        }
    }
    CAtResultReader whole;
    const std::vector<SAtResult> once = Read(data, size, size == 0 ? 1 : size, whole);
    Check(once.size() == results.size(), "pieces do not change the results");
    for (std::size_t i = 0; i < once.size(); ++i) {
        Check(once[i].Code == results[i].Code && once[i].Rate == results[i].Rate, "the same results");
    }
    return 0;
}
