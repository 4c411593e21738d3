/*
 * Checks the conversions between UTF-8 and UTF-16 and the text functions that ignore ASCII case.
 * Both conversions return whether the input was valid, yet fill the output even when it was not,
 * with U+FFFD in place of the bad parts; the tests therefore check result and output together. The
 * case functions must change ASCII letters alone, in both encodings, and give an order that a
 * std::map can use through SLessNoCase.
 */
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <map>

namespace platform {
namespace {

// Two upper-case digits per octet. The tables compare in this form, and traces use it because
// malformed octets would be unreadable as text.
std::string Hex(std::string_view octets)
{
    std::string out;
    char buffer[4];
    // The unsigned type matters: where char is signed, octet C3 would be widened to FFFFFFC3 and
    // cut to "FFF" by the four-character buffer.
    for (unsigned char c : octets) {
        std::snprintf(buffer, sizeof(buffer), "%02X", c);
        out += buffer;
    }
    return out;
}

struct SRoundTrip {
    const char* what;
    std::u16string utf16;
    const char* utf8Hex;
};

TEST(TextTest, ValidTextsRoundTrip)
{
    // The pair for U+1F600 is D83D DE00: (D83D - D800) * 400 + (DE00 - DC00) + 10000, in hex,
    // gives 1F600. The text with the embedded null needs its explicit length 3, since construction
    // from the bare literal would stop after "a".
    const SRoundTrip cases[] = {
        {"empty", u"", ""},
        {"ascii", u"IEC.Protocol", "4945432E50726F746F636F6C"},
        {"two octets", u"\u00E9", "C3A9"},
        {"three octets", u"\u20AC", "E282AC"},
        {"last of the BMP", u"\uFFFF", "EFBFBF"},
        {"surrogate pair U+1F600", u"\U0001F600", "F09F9880"},
        {"highest code point", u"\U0010FFFF", "F48FBFBF"},
        {"embedded null", std::u16string(u"a\0b", 3), "610062"},
        {"mixed", u"S\u00E3o Paulo \U00010348", "53C3A36F205061756C6F20F0908D88"},
    };
    for (const SRoundTrip& c : cases) {
        SCOPED_TRACE(c.what);
        std::string utf8;
        EXPECT_TRUE(Utf16ToUtf8(c.utf16, utf8));
        EXPECT_EQ(Hex(utf8), c.utf8Hex);
        std::u16string back;
        EXPECT_TRUE(Utf8ToUtf16(utf8, back));
        EXPECT_EQ(back, c.utf16);
        EXPECT_TRUE(IsValidUtf8(utf8));
    }
}

TEST(TextTest, LoneSurrogatesBecomeReplacementCharacters)
{
    const std::pair<std::u16string, const char*> cases[] = {
        {std::u16string(1, char16_t(0xD800)), "EFBFBD"},
        {std::u16string(1, char16_t(0xDC00)), "EFBFBD"},
        {std::u16string{u'a', char16_t(0xD83D), u'b'}, "61EFBFBD62"},           // high without low
        {std::u16string{char16_t(0xDE00), char16_t(0xD83D)}, "EFBFBDEFBFBD"},  // reversed pair
    };
    for (const auto& [input, hex] : cases) {
        SCOPED_TRACE(hex);
        std::string utf8;
        // False reports that something was replaced, but the text around it survives: for a, D83D,
        // b the octets 61 and 62 stay on either side of EFBFBD.
        EXPECT_FALSE(Utf16ToUtf8(input, utf8));
        EXPECT_EQ(Hex(utf8), hex);
    }
}

TEST(TextTest, InvalidUtf8BecomesOneReplacementPerMaximalSubpart)
{
    // A subpart is the longest start of a well-formed sequence. E2 82 could still become a
    // character, so it gives one U+FFFD. After E0 only A0 to BF may follow, so in E0 80 AF each
    // octet is replaced on its own; ED A0 and F4 90 break off in the same way. Literals such as
    // "\xC3" "A" are split because the hex escape would otherwise take the letter as a further
    // digit.
    const std::pair<std::string, std::u16string> cases[] = {
        {"\x80", u"\uFFFD"},                                  // stray continuation
        {"\xC0\xAF", u"\uFFFD\uFFFD"},                        // overlong '/'
        {"\xC1\xBF", u"\uFFFD\uFFFD"},
        {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},              // overlong three-octet form
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},              // encoded surrogate U+D800
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},    // above U+10FFFF
        {"\xF5\x80", u"\uFFFD\uFFFD"},
        {"\xFF", u"\uFFFD"},
        {"\xE2\x82", u"\uFFFD"},                              // truncated at the end: one subpart
        {"a\xE2\x82" "b", u"a\uFFFD" u"b"},                   // truncated in the middle
        {"\xF0\x9F\x98", u"\uFFFD"},
        {"\xC3" "A", u"\uFFFD" u"A"},                         // the octet after a bad lead is kept
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(Hex(input));
        std::u16string out;
        EXPECT_FALSE(Utf8ToUtf16(input, out));
        EXPECT_EQ(out, expected);
        EXPECT_FALSE(IsValidUtf8(input));
    }
}

TEST(TextTest, NullUtf16PointerGivesEmptyText)
{
    EXPECT_EQ(ToUtf8(static_cast<const char16_t*>(nullptr)), "");
    EXPECT_EQ(ToUtf8(u"IO.Type"), "IO.Type");
    EXPECT_EQ(ToUtf16("IO.Type"), u"IO.Type");
}

TEST(TextTest, CaseFoldingTouchesOnlyAscii)
{
    // C3 89 is an upper-case letter in UTF-8 and must stay as it is. The lone E9 in the next check
    // is not valid UTF-8, so the function must also pass malformed octets through.
    EXPECT_EQ(AsciiLower("IO.Log.FileName \xC3\x89"), "io.log.filename \xC3\x89");
    EXPECT_EQ(AsciiUpper("ethernet-\xE9"), "ETHERNET-\xE9");
    EXPECT_EQ(AsciiLower(u"\u00C9A"), u"\u00C9a");
    EXPECT_EQ(AsciiUpper(u"\u00E9a"), u"\u00E9A");
    // These characters sit right beside the letter ranges ('@' before 'A', '[' after 'Z', '`'
    // before 'a'), where a range check that is off by one would change them.
    EXPECT_EQ(AsciiToLower('['), '[');  // between the ranges
    EXPECT_EQ(AsciiToUpper('`'), '`');
    EXPECT_EQ(AsciiToLower('@'), '@');
}

TEST(TextTest, CompareNoCaseIsATotalOrder)
{
    struct SCase {
        const char* a;
        const char* b;
        int sign;
    };
    // "Z" against "_" depends on folding: 'Z' is 0x5A and would sort before 0x5F, but folded to
    // 'z', 0x7A, it sorts after.
    const SCase cases[] = {
        {"IO.Type", "io.type", 0},
        {"Modem", "M", 1},
        {"", "", 0},
        {"", "a", -1},
        {"abc", "ABD", -1},
        {"_", "a", -1},  // '_' (0x5F) sorts before letters once folded to lower case
        {"Z", "_", 1},
        {"\xC3\xA9", "\xC3\x89", 1},  // non-ASCII octets are compared as they are, unsigned
    };
    // Reduces a result to -1, 0 or 1, so that the tests rely on its sign and not on its size.
    auto sign = [](int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); };
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(sign(CompareNoCase(c.a, c.b)), c.sign);
        // Swapping the arguments must flip the sign; sorted containers break when two texts each
        // claim to come before the other.
        EXPECT_EQ(sign(CompareNoCase(c.b, c.a)), -c.sign);
        EXPECT_EQ(EqualsNoCase(c.a, c.b), c.sign == 0);
        EXPECT_EQ(sign(CompareNoCase(ToUtf16(c.a), ToUtf16(c.b))), c.sign);
    }
    EXPECT_TRUE(EqualsNoCase(u"IEC.AppTimeout", u"iec.apptimeout"));
    EXPECT_TRUE(StartsWithNoCase("IEC.Protocol", "iec."));
    // The text is shorter than the prefix, so it cannot match even though its two letters agree.
    EXPECT_FALSE(StartsWithNoCase("IO", "io."));
    // The eleven characters of C:\Log\drv_ come first, each doubled backslash in the literal being
    // one character.
    EXPECT_EQ(FindNoCase("C:\\Log\\drv_%process%.log", "%PROCESS%"), 11u);
    EXPECT_EQ(FindNoCase("abc", "abcd"), std::string_view::npos);
    // The search starts at 2 and so passes over the X at 1. The result still counts from the start
    // of the text.
    EXPECT_EQ(FindNoCase("aXbx", "X", 2), 3u);
}

TEST(TextTest, CaseInsensitiveMapFindsKeysInAnyCase)
{
    std::map<std::string, int, SLessNoCase> settings{{"IO.Type", 1}, {"IEC.Protocol", 2}};
    EXPECT_EQ(settings.count("io.type"), 1u);
    // Looking up a string_view without building a std::string compiles only because SLessNoCase is
    // a transparent comparator.
    EXPECT_EQ(settings.find(std::string_view("IEC.PROTOCOL"))->second, 2);
    // The key counts as equal to "IO.Type", so this overwrites the value, adds no entry and leaves
    // the stored spelling as it was.
    settings["io.TYPE"] = 3;
    EXPECT_EQ(settings.size(), 2u);
}

}  // namespace
}  // namespace platform
