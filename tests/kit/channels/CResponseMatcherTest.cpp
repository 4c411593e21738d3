#include "kit/channels/CResponseMatcher.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Feeds text; the index of the character at which the pattern matched, or -1.
int MatchIndex(CResponseMatcher& matcher, const std::string& text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (matcher.Feed(text[i])) return static_cast<int>(i);
    }
    return -1;
}

TEST(CResponseMatcherTest, FindsThePatternAnywhereInTheStream)
{
    struct SCase {
        const char* stream;
        int matchIndex;  // -1: no match
    };
    const SCase cases[] = {
        {"NO CARRIER", 9},
        {"no carrier", 9},
        {"\r\nNO CARRIER\r\n", 11},
        {"xxNO CARRIERyy", 11},
        // The match restarts at the second N.
        {"NNO CARRIER", 10},
        {"NO NO CARRIER", 12},
        {"NO CARRNO CARRIER", 16},
        // An occurrence that starts inside the failed partial match "NO CA".
        {"NO CANO CARRIER", 14},
        {"NO CARRIE", -1},
        {"NO_CARRIER", -1},
        {"", -1},
        {"CONNECT 9600", -1},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.stream);
        CResponseMatcher matcher("NO CARRIER");
        EXPECT_EQ(MatchIndex(matcher, c.stream), c.matchIndex);
        EXPECT_EQ(matcher.IsMatched(), c.matchIndex >= 0);
    }
}

TEST(CResponseMatcherTest, StaysMatchedUntilReset)
{
    CResponseMatcher matcher("no carrier");  // kept in upper case
    EXPECT_EQ(matcher.GetPattern(), "NO CARRIER");
    ASSERT_EQ(MatchIndex(matcher, "No Carrier"), 9);
    EXPECT_EQ(matcher.GetMatchedText(), "No Carrier");
    EXPECT_TRUE(matcher.Feed('x'));
    EXPECT_TRUE(matcher.IsMatched());

    matcher.Reset();
    EXPECT_FALSE(matcher.IsMatched());
    EXPECT_EQ(matcher.GetPosition(), 0);
    EXPECT_EQ(matcher.GetMatchedText(), "");
    EXPECT_FALSE(matcher.Feed('x'));
    EXPECT_EQ(MatchIndex(matcher, "NO CARRIER"), 9);
}

TEST(CResponseMatcherTest, KeepsThePartialMatchAcrossFeeds)
{
    CResponseMatcher matcher("NO CARRIER");
    EXPECT_EQ(MatchIndex(matcher, "NO CA"), -1);
    EXPECT_EQ(matcher.GetPosition(), 5);
    EXPECT_EQ(matcher.GetMatchedText(), "NO CA");
    EXPECT_EQ(MatchIndex(matcher, "RRIER"), 4);
}

TEST(CResponseMatcherTest, AnEmptyPatternNeverMatches)
{
    // Its position is already at the end: the inconsistent case answers false.
    CResponseMatcher matcher("");
    EXPECT_FALSE(matcher.Feed('N'));
    EXPECT_FALSE(matcher.IsMatched());
    CResponseMatcher null(nullptr);
    EXPECT_FALSE(null.Feed('N'));
}

}  // namespace
