/*
 * Checks the conversion between numbers and text, which must not bend to partial input or the
 * host's locale. Parsers report success as a bool and write their output only when the whole text
 * is a number in range. Formatters use a decimal point, and the shortest form of a double must
 * read back as the same value.
 */
#include "platform/Numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace platform {
namespace {

TEST(NumbersTest, IntegersParseWholeTextsOnly)
{
    // The 32-bit and 64-bit outcomes are separate so that one row can show a value that fits only
    // the wider type. value is not read where both flags are false.
    struct SCase {
        const char* text;
        int base;
        bool ok32;
        bool ok64;
        std::int64_t value;
    };
    // Base 16 accepts an optional 0x prefix. Base 0 detects that prefix but reads other text as
    // decimal, so "010" is 10, where strtol would give 8.
    const SCase cases[] = {
        {"0", 10, true, true, 0},
        {"1000", 10, true, true, 1000},
        {"+17", 10, true, true, 17},
        {"-2147483648", 10, true, true, -2147483648LL},
        {"2147483647", 10, true, true, 2147483647},
        {"2147483648", 10, false, true, 2147483648LL},  // out of range for 32 bits only
        {"-2147483649", 10, false, true, -2147483649LL},
        {"1000x", 10, false, false, 0},
        {"", 10, false, false, 0},
        {"-", 10, false, false, 0},
        {"+-1", 10, false, false, 0},
        {"--1", 10, false, false, 0},
        {" 1", 10, false, false, 0},
        {"1 ", 10, false, false, 0},
        {"1.5", 10, false, false, 0},
        {"0x1F", 16, true, true, 31},
        {"1f", 16, true, true, 31},
        {"0x", 16, false, false, 0},
        {"0x10", 0, true, true, 16},
        {"010", 0, true, true, 10},  // no octal surprise
        {"-0x10", 0, true, true, -16},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\" base " + std::to_string(c.base));
        // The marker 12345 appears in no row, so finding it afterwards proves that a failed parse
        // left the output alone.
        std::int32_t value = 12345;
        EXPECT_EQ(ParseInt32(c.text, value, c.base), c.ok32);
        EXPECT_EQ(value, c.ok32 ? c.value : 12345);
        std::int64_t wide = 12345;
        EXPECT_EQ(ParseInt64(c.text, wide, c.base), c.ok64);
        EXPECT_EQ(wide, c.ok64 ? c.value : 12345);
    }
}

TEST(NumbersTest, UnsignedRefusesMinusAndOverflow)
{
    std::uint32_t u = 7;
    EXPECT_TRUE(ParseUInt32("4294967295", u));
    EXPECT_EQ(u, 4294967295u);
    EXPECT_FALSE(ParseUInt32("4294967296", u));
    EXPECT_FALSE(ParseUInt32("-1", u));
    // The minus sign itself is refused, even though the value would be zero.
    EXPECT_FALSE(ParseUInt32("-0", u));
    EXPECT_TRUE(ParseUInt32("+5", u));
    EXPECT_EQ(u, 5u);
    std::uint64_t big = 0;
    EXPECT_TRUE(ParseUInt64("18446744073709551615", big));
    EXPECT_EQ(big, std::numeric_limits<std::uint64_t>::max());
    EXPECT_FALSE(ParseUInt64("18446744073709551616", big));
    std::int64_t s = 0;
    // The magnitude here is 2^63, one more than the largest positive value, so parsing it as
    // positive and then negating would overflow.
    EXPECT_TRUE(ParseInt64("-9223372036854775808", s));
    EXPECT_EQ(s, std::numeric_limits<std::int64_t>::min());
    EXPECT_FALSE(ParseInt64("9223372036854775808", s));
}

TEST(NumbersTest, DoublesParseAndFormatWithAPoint)
{
    const std::pair<const char*, double> good[] = {
        {"1.5", 1.5}, {"-2e-3", -0.002}, {".5", 0.5}, {"5.", 5.0}, {"+3", 3.0}, {"1E3", 1000.0}, {"0", 0.0},
    };
    for (const auto& [text, expected] : good) {
        SCOPED_TRACE(text);
        double value = 0;
        ASSERT_TRUE(ParseDouble(text, value));
        EXPECT_DOUBLE_EQ(value, expected);
    }
    // These cover a decimal comma, trailing text, hexadecimal floats, overflow, a doubled sign,
    // leading space and texts without any digits before the exponent or around the point.
    const char* bad[] = {"", "1,5", "1.5x", "0x1p3", "1e999", "--1", " 1", "e5", "."};
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        double value = 42;
        EXPECT_FALSE(ParseDouble(text, value));
        EXPECT_EQ(value, 42);
    }
    double special = 0;
    ASSERT_TRUE(ParseDouble("inf", special));
    EXPECT_TRUE(std::isinf(special));
    ASSERT_TRUE(ParseDouble("-Infinity", special));
    EXPECT_TRUE(std::isinf(special) && special < 0);
    ASSERT_TRUE(ParseDouble("NaN", special));
    EXPECT_TRUE(std::isnan(special));

    EXPECT_EQ(FormatDouble(0.1), "0.1");
    // Negative zero keeps its sign, so it is not lost in a round trip.
    EXPECT_EQ(FormatDouble(-0.0), "-0");
    EXPECT_EQ(FormatDouble(1e300), "1e+300");
    EXPECT_EQ(FormatDouble(1234.5), "1234.5");
    EXPECT_EQ(FormatDoubleFixed(1.005, 1), "1.0");
    EXPECT_EQ(FormatDoubleFixed(2.5, 3), "2.500");
    // A negative digit count behaves like zero digits.
    EXPECT_EQ(FormatDoubleFixed(7, -4), "7");
    EXPECT_EQ(FormatDoubleGeneral(1234567.0, 3), "1.23e+06");
    double back = 0;
    // 0.1 + 0.2 is not the same double as 0.3, so printing "0.3" would lose the difference; exact
    // equality checks that enough digits are kept.
    ASSERT_TRUE(ParseDouble(FormatDouble(0.1 + 0.2), back));
    EXPECT_EQ(back, 0.1 + 0.2);  // shortest text still reads back exactly
    EXPECT_EQ(TrimAscii(" \t 12 \t"), "12");
    EXPECT_EQ(TrimAscii("   "), "");
}

// The same under a decimal-comma locale: NumbersLocaleIntegrationTest.

}  // namespace
}  // namespace platform
