/*
 * Checks printf-style formatting into new strings, onto existing strings and into fixed buffers,
 * including output of any length and truncation.
 */
#include "platform/Format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace platform {
namespace {

// The attribute sits on a separate declaration because GCC does not accept it on a definition; it
// has the compiler check arguments against the format.
std::string ViaFormatV(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string ViaFormatV(const char* format, ...)
{
    // The old content has to vanish, showing that FormatV replaces its output where AppendFormat
    // extends it.
    std::string out = "stale";
    va_list args;
    va_start(args, format);
    // A non-fatal check, so va_end is still reached; the fatal form would not compile in a
    // function that returns a value.
    EXPECT_TRUE(FormatV(out, format, args));
    va_end(args);
    return out;
}

TEST(FormatTest, FormatsTheDriversTexts)
{
    EXPECT_EQ(Format("Failed to create physical layer thread! (errorCode=%08Xh)", 0x57u),
              "Failed to create physical layer thread! (errorCode=00000057h)");
    EXPECT_EQ(Format("%02u/%02u/%04u %02u:%02u:%02u.%03u (%04X) ", 7u, 3u, 2015u, 9u, 5u, 1u, 42u, 0xF3Cu),
              "07/03/2015 09:05:01.042 (0F3C) ");
    EXPECT_EQ(Format("Driver name:  %s", "Driver Pelorin v2.22.54"), "Driver name:  Driver Pelorin v2.22.54");
    // The 64-bit form of %I64u.
    EXPECT_EQ(Format("%llu|%lld", static_cast<unsigned long long>(UINT64_MAX), static_cast<long long>(INT64_MIN)),
              "18446744073709551615|-9223372036854775808");
    EXPECT_EQ(Format("%s", ""), "");
    EXPECT_EQ(ViaFormatV("%d-%s", 5, "x"), "5-x");
}

TEST(FormatTest, LongTextsAreComplete)
{
    const std::string big(5000, 'a');
    const std::string out = Format("<%s>", big.c_str());
    EXPECT_EQ(out.size(), big.size() + 2);
    EXPECT_EQ(out.front(), '<');
    EXPECT_EQ(out.back(), '>');

    std::string appended = "head:";
    EXPECT_TRUE(AppendFormat(appended, "%s", big.c_str()));
    EXPECT_EQ(appended.size(), 5u + big.size());
    EXPECT_TRUE(AppendFormat(appended, "%c", '!'));
    EXPECT_EQ(appended.back(), '!');
}

TEST(FormatTest, FixedBufferTruncatesAndReportsTheFullLength)
{
    char buffer[8];
    // The return value is the untruncated length, 10, while the buffer holds seven characters and
    // the terminator. A result of at least the buffer size therefore signals truncation.
    EXPECT_EQ(FormatToBuffer(buffer, sizeof(buffer), "%s", "0123456789"), 10);
    EXPECT_STREQ(buffer, "0123456");
    EXPECT_EQ(FormatToBuffer(buffer, 0, "%s", "abc"), 3);  // size 0 writes nothing
    EXPECT_EQ(FormatToBuffer(buffer, sizeof(buffer), "%u", 12u), 2);
    EXPECT_STREQ(buffer, "12");
}

}  // namespace
}  // namespace platform
