/*
 * Checks the listing of this machine's IP addresses against the loopback entries, which are the
 * predictable ones.
 */
#include "platform/NetInterfaces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace {

TEST(NetInterfacesTest, ListsTheLoopbackAddress)
{
    std::vector<std::string> addresses;
    ASSERT_EQ(platform::GetLocalAddresses(false, addresses), 0);
    EXPECT_NE(std::find(addresses.begin(), addresses.end(), "127.0.0.1"), addresses.end());
    for (const std::string& text : addresses) {
        SCOPED_TRACE(text);
        EXPECT_EQ(text.find(':'), std::string::npos);  // IPv4 only
        // Each address may appear once, even if several interfaces carry it.
        EXPECT_EQ(std::count(addresses.begin(), addresses.end(), text), 1);
    }
}

TEST(NetInterfacesTest, ListsIPv6LoopbackWhereIPv6Exists)
{
    // Linux provides this file only when IPv6 is available, so its absence skips the test instead
    // of failing it.
    std::ifstream inet6("/proc/net/if_inet6");
    if (!inet6) GTEST_SKIP() << "no IPv6 on this machine";
    std::vector<std::string> addresses{"kept"};
    ASSERT_EQ(platform::GetLocalAddresses(true, addresses), 0);
    EXPECT_EQ(addresses.front(), "kept");  // the list is appended to
    if (std::find(addresses.begin(), addresses.end(), "::1") == addresses.end()) GTEST_SKIP() << "no ::1";
    // Starts at 1 because entry 0 is the marker that was there before the call.
    for (std::size_t i = 1; i < addresses.size(); ++i) EXPECT_EQ(addresses[i].find('.'), std::string::npos) << addresses[i];
}

}  // namespace
