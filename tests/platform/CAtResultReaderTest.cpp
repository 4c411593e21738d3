#include "platform/CAtResultReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

std::vector<SAtResult> ReadAll(CAtResultReader& reader, const std::string& octets)
{
    reader.Append(octets.data(), octets.size());
    std::vector<SAtResult> results;
    SAtResult result;
    while (reader.Next(result)) results.push_back(result);
    return results;
}

TEST(CAtResultReaderTest, VerboseResultCodes)
{
    struct SCase {
        const char* line;
        EAtResult code;
        std::uint32_t rate;
    };
    const SCase cases[] = {
        {"OK", EAtResult::Ok, 0},
        {"CONNECT", EAtResult::Connect, 0},
        {"CONNECT 9600", EAtResult::Connect, 9600},
        {"CONNECT 115200/ARQ/V42BIS", EAtResult::Connect, 115200},
        {"RING", EAtResult::Ring, 0},
        {"NO CARRIER", EAtResult::NoCarrier, 0},
        {"ERROR", EAtResult::Error, 0},
        {"NO DIALTONE", EAtResult::NoDialtone, 0},
        {"BUSY", EAtResult::Busy, 0},
        {"NO ANSWER", EAtResult::NoAnswer, 0},
        {"  OK  ", EAtResult::Ok, 0},
    };
    for (const SCase& row : cases) {
        SCOPED_TRACE(row.line);
        CAtResultReader reader;
        const auto results = ReadAll(reader, std::string("\r\n") + row.line + "\r\n");
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].Code, row.code);
        EXPECT_EQ(results[0].Rate, row.rate);
    }
}

TEST(CAtResultReaderTest, EchoNoiseAndOverLongLinesAreSkipped)
{
    CAtResultReader reader;
    // The echo of the command, a line of noise, a line longer than 256 characters that ends in
    // "OK" (it must not count as one), then the real result, split across two reads.
    const std::string longLine = std::string(300, 'x') + "OK";
    auto results = ReadAll(reader, "ATE0V1\r\r\nat&d2\r\n+++garbage\r\n" + longLine + "\r\nCONN");
    EXPECT_TRUE(results.empty());
    results = ReadAll(reader, "ECT 2400\r\n\n\nCONNECTED\r\n");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].Code, EAtResult::Connect);
    EXPECT_EQ(results[0].Rate, 2400u);
    EXPECT_EQ(reader.EchoLines(), 2u);
    EXPECT_EQ(reader.NoiseLines(), 2u);  // "+++garbage", "CONNECTED"
    EXPECT_EQ(reader.LongLines(), 1u);

    // A line of exactly 256 characters is still read.
    const auto exact = ReadAll(reader, "\r\n" + std::string(254, ' ') + "OK\r\n");
    ASSERT_EQ(exact.size(), 1u);
    EXPECT_EQ(exact[0].Code, EAtResult::Ok);
}

}  // namespace
}  // namespace platform
