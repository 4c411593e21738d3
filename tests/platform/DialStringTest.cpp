/*
 * Checks which phone numbers may become part of a modem command, what is stripped from them on the
 * way, and how refused text is made readable for logs.
 */
#include "platform/DialString.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

TEST(DialStringTest, OnlyDialCharactersReachTheCommand)
{
    struct SCase {
        // A std::string with an explicit length can hold the embedded zero byte of one row, where
        // a C string would end early.
        std::string number;
        bool safe;
        const char* command;
    };
    const SCase cases[] = {
        {"0w5551002", true, "0w5551002"},
        {"", true, ""},
        {"+49 (30) 123-45.67", true, "+4930123"
                                       "4567"},
        {"*70,,555#", true, "*70,,555#"},
        {"ABCDabcd!@WwPpTt", true, "ABCDabcd!@WwPpTt"},
        {"555\r\nATH", false, ""},
        {"555\n", false, ""},
        {"555\r", false, ""},
        {"555;ATH", false, ""},
        {"555&F", false, ""},
        {"S0=1", false, ""},
        {"555\t1", false, ""},
        {std::string("555\0" "1", 5), false, ""},
        {"555\x7f", false, ""},
        {"55\xc3\xa9", false, ""},
        {"E", false, ""},
        {"5/5", false, ""},
    };
    for (const SCase& row : cases) {
        SCOPED_TRACE(ShowControlCharacters(row.number));
        EXPECT_EQ(IsSafeDialString(row.number), row.safe);
        // Refused rows have no command to compare; their empty text is just a filler.
        if (row.safe) {
            EXPECT_EQ(DialStringForCommand(row.number), row.command);
        }
    }
}

TEST(DialStringTest, LogLinesShowControlCharactersAsHex)
{
    EXPECT_EQ(ShowControlCharacters("555\r\nATH"), "555\\x0D\\x0AATH");
    EXPECT_EQ(ShowControlCharacters(std::string("a\0b", 3)), "a\\x00b");
    // The backslash is escaped too, so typed text that looks like \x0D cannot be mistaken for a
    // real carriage return.
    EXPECT_EQ(ShowControlCharacters("a\\x0Db\x7f\xc3"), "a\\x5Cx0Db\\x7F\\xC3");
    EXPECT_EQ(ShowControlCharacters("0w5551002"), "0w5551002");
}

}  // namespace
}  // namespace platform
