/*
 * Checks the lookup of kit texts by numeric id through two functions. FindKitText gives a pointer,
 * null for an id without a text; LoadKitText gives a string and falls back to the caller's text,
 * or to an empty string when that is null.
 */
#include "kit/cache/LoadKitText.h"

#include <gtest/gtest.h>

#include <string>

TEST(LoadKitTextTest, TextsByIdWithFallbacks)
{
    struct SCase {
        std::uint32_t id;
        const char* fallback;
        std::string expected;
    };
    // A known id wins over its fallback: 50052 with "ignored" still gives "General".
    const SCase cases[] = {
        {0, nullptr, ""},
        {0, "fallback", "fallback"},
        {50063, nullptr, "Talvik specific tags"},
        {50052, "ignored", "General"},
        {50002, nullptr, "Reports the status of the physical layer"},
        {50076, nullptr,
         "Forces the driver to listen to connections only on the specified IP. Leave it blank to listen on all "
         "network interfaces."},
        {50005, nullptr,
         "Defines the type of physical interface used by the driver: \"Serial\", \"Modem\", \"Ethernet\" or \"RAS\""},
        {50059, nullptr, "The type of event:  0 = information;  1 = warning;  2 = error"},
        // The statistics ids have no text.
        {53000, nullptr, ""},
        {53008, "Statistics", "Statistics"},
        {53009, nullptr, ""},
        {1, "x", "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(LoadKitText(c.id, c.fallback), c.expected);
    }
}

TEST(LoadKitTextTest, EveryDescribedIdHasAText)
{
    // The ids run without a gap, 75 in all, and both neighbours must stay unknown, so a text added
    // at either end needs new bounds here.
    for (std::uint32_t id = 50002; id <= 50076; ++id) {
        SCOPED_TRACE(id);
        const char* text = FindKitText(id);
        ASSERT_NE(text, nullptr);
        EXPECT_GT(std::string(text).size(), 3u);
        EXPECT_LE(LoadKitText(id).size(), kKitTextMax);
    }
    EXPECT_EQ(FindKitText(50001), nullptr);
    EXPECT_EQ(FindKitText(50077), nullptr);
    for (std::uint32_t id = 53000; id <= 53010; ++id) EXPECT_EQ(FindKitText(id), nullptr);
}

TEST(LoadKitTextTest, NonAsciiTextIsUtf8)
{
    const std::string stopBits = LoadKitText(50020);
    // C2 BD is the one-half sign in UTF-8; a lone BD octet would not match.
    EXPECT_NE(stopBits.find("2 = one and \xC2\xBD stop bits"), std::string::npos);
}
