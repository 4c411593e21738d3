// The item matcher and its value matchers: patterns with optional parts, blanks, limits of the
// numbers, names tried in table order.
#include "iec/app/CItemMatcher.h"

#include "iec/app/CMatch.h"
#include "iec/app/CMatchPair.h"
#include "iec/app/IECItemNames.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Gives the text the cursor has not consumed, from pos up to end. Each UTF-16 unit is cut down to
// one char, so the text is faithful for ASCII only: U+FF11 would come out as the octet 0x11. The
// inputs beyond ASCII therefore use it at most as a trace label, not in a comparison.
std::string Left(const SItemCursor& cursor)
{
    std::string text;
    for (const char16_t* p = cursor.pos; p != cursor.end; ++p) text += static_cast<char>(*p);
    return text;
}

// Turns the matcher's state into a word so that a failed comparison prints readably. The switch
// has no default; the "?" after it is reached only by a value outside the three enumerators.
std::string State(const CMatchBase& matcher)
{
    switch (matcher.GetState()) {
    case CMatchBase::EState::NotGiven: return "-";
    case CMatchBase::EState::Tried: return "tried";
    case CMatchBase::EState::Given: return "given";
    }
    return "?";
}

// The address pattern of object items: "[:]#[.#[.#]][#]" and what each matcher holds afterwards.
TEST(CItemMatcherTest, OptionalPartsResetTheirMatchersButKeepThemUsed)
{
    // One input with its outcome. With whole set, nothing but blanks may remain after the pattern;
    // without it, a matching start is enough and left tells where the cursor must stand.
    struct SCase {
        const char16_t* input;
        bool whole;
        bool matched;
        const char* values; // first.second.third flag, "-" for not given
        const char* left;
    };
    // "7 !" stands here twice to show the difference: as a prefix it matches, gives 7 and leaves
    // "!", but as a whole it fails, and then the matchers are empty again and the cursor is back
    // at the start. Blanks before the number are skipped in "  7  ", yet ": 7" shows that none are
    // accepted between the colon and the number.
    const SCase cases[] = {
        {u"100", true, true, "100.-.- -", ""},
        {u":1.2.3!", true, true, "1.2.3 1", ""},
        {u"1.2", true, true, "1.2.- -", ""},
        // ".x" fails inside the optional part: the cursor goes back before the '.', the second
        // matcher is reset, and the flag matcher (after the part) still gets its turn.
        {u"1.x", false, true, "1.-.- -", ".x"},
        {u"1.2.x", false, true, "1.2.- -", ".x"},
        {u"1<", true, true, "1.-.- 3", ""},
        {u"  7  ", true, true, "7.-.- -", ""},
        {u"7 !", false, true, "7.-.- -", "!"},
        {u"7 !", true, false, "-.-.- -", "7 !"},
        {u": 7", true, false, "-.-.- -", ": 7"},
        {u"", true, false, "-.-.- -", ""},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::string(Left(SItemCursor::Of(c.input))));
        // The matchers are bound to the # signs by position, so the flag stays the fourth even
        // when the optional parts are absent: "1<" gives 1 and flag 3 with the second and third
        // not given. They are new for each case, so no value carries over.
        CMatch<std::uint32_t> first;
        CMatch<std::uint16_t> second;
        CMatch<std::uint8_t> third;
        CMatchPair<EIECEventSendFlags> flag(kIECSendFlagNames, EIECEventSendFlags::None);
        CItemMatcher matcher(u"[:]#[.#[.#]][#]", {&first, &second, &third, &flag});
        SItemCursor cursor = SItemCursor::Of(c.input);
        EXPECT_EQ(matcher.Match(cursor, c.whole), c.matched);
        // Get is called whether or not there is a value, and HasValue alone decides if the number
        // is shown. Widening to unsigned makes the 8-bit value print as a number.
        const auto text = [](const CMatchBase& m, unsigned value) {
            return m.HasValue() ? std::to_string(value) : std::string("-");
        };
        const std::string values = text(first, first.Get()) + "." + text(second, second.Get()) + "." +
                                   text(third, third.Get()) + " " +
                                   text(flag, static_cast<unsigned>(flag.Get()));
        EXPECT_EQ(values, c.values);
        EXPECT_EQ(Left(cursor), c.left);
    }
}

// A number too large for its type is refused whole, not cut at the last digit that fits: "256"
// fails for 8 bits instead of giving 25 and leaving "6". The limit is on the value and not on the
// count of digits, so the long row of zeros ending in 1 is accepted by all three widths.
TEST(CItemMatcherTest, NumbersStopAtTheLimitOfTheirWidth)
{
    struct SCase {
        const char16_t* input;
        bool u8, u16, u32;
    };
    const SCase cases[] = {
        {u"0", true, true, true},
        {u"255", true, true, true},
        {u"256", false, true, true},
        {u"65535", false, true, true},
        {u"65536", false, false, true},
        {u"4294967295", false, false, true},
        {u"4294967296", false, false, false},
        {u"00000000000000000000001", true, true, true},
        {u"x1", false, false, false},
        {u"\uFF11", false, false, false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(Left(SItemCursor::Of(c.input)));
        CMatch<std::uint8_t> u8;
        CMatch<std::uint16_t> u16;
        CMatch<std::uint32_t> u32;
        // Read moves the cursor it is given, so each width reads from a copy of its own.
        SItemCursor a = SItemCursor::Of(c.input);
        SItemCursor b = a;
        SItemCursor d = a;
        EXPECT_EQ(u8.Read(a), c.u8);
        EXPECT_EQ(u16.Read(b), c.u16);
        EXPECT_EQ(u32.Read(d), c.u32);
        EXPECT_EQ(State(u32), c.u32 ? "given" : "tried");
        // A refused number must leave the cursor where it was, because a caller may go on to try
        // something else at the same place.
        if (!c.u32) {
            EXPECT_EQ(d.pos, SItemCursor::Of(c.input).pos);
        }
    }
}

// The first name in the table that fits wins, so a longer name has to be tried before the shorter
// one it begins with: if SC came first, "SCt:5" would give 0 and leave "t:5" instead of giving 7
// and leaving ":5". SEN and SEnt, and CBO and CBOt, depend on the order in the same way.
TEST(CItemMatcherTest, NamesMatchAsPrefixesInTableOrderAnyCase)
{
    struct SCase {
        const char16_t* input;
        int type; // -1: none
        const char* left;
    };
    const SCase cases[] = {
        {u"SCt:5", 7, ":5"},  {u"SC:5", 0, ":5"},   {u"sct", 7, ""},    {u"SEnt", 10, ""},
        {u"SEN:1", 3, ":1"},  {u"CBOt", 13, ""},    {u"CBO", 6, ""},    {u"  DC :1", 1, ":1"},
        {u"S", -1, "S"},      {u"XSC", -1, "XSC"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(Left(SItemCursor::Of(c.input)));
        CMatchPair<EIECCommandType> type(kIECCommandTypeNames, EIECCommandType::SC);
        SItemCursor cursor = SItemCursor::Of(c.input);
        const bool matched = CItemMatcher::MatchPrefix(cursor, type);
        EXPECT_EQ(matched, c.type >= 0);
        // The value is compared only after a match: the matcher starts out as SC, which is itself
        // a valid result, so after a miss it would prove nothing.
        if (matched) {
            EXPECT_EQ(static_cast<int>(type.Get()), c.type);
        }
        EXPECT_EQ(Left(cursor), c.left);
    }
}

TEST(CItemMatcherTest, LiteralsIgnoreAsciiCaseOnly)
{
    CMatch<std::uint16_t> station;
    // The literals around the number are lower case in the pattern and upper case in the input,
    // while the # between them must still take the 5.
    CItemMatcher matcher(u"n#x", {&station});
    SItemCursor lower = SItemCursor::Of(u"N5X");
    EXPECT_TRUE(matcher.Match(lower, true));
    EXPECT_EQ(station.Get(), 5);
    // The Kelvin sign (U+212A) folds to k only in Unicode case mapping, not in ASCII.
    CItemMatcher kelvin(u"k", {});
    SItemCursor sign = SItemCursor::Of(u"\u212A");
    EXPECT_FALSE(kelvin.Match(sign, true));
}

} // namespace
