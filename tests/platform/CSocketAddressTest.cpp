/*
 * Checks the socket address value through its text form: numeric texts, wildcard addresses, name
 * lookups and raw socket structures go in, and ToString must give the matching text back. IPv4 is
 * written as host:port and IPv6 as [host]:port, while an address that is not valid gives an empty
 * text. The caller states the family, and a text of the other family is refused rather than
 * converted.
 */
#include "platform/CSocketAddress.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

namespace {

using platform::CSocketAddress;

TEST(CSocketAddressTest, NumericTextsOfBothFamilies)
{
    // One text to parse with the family asked for; formatted is the expected ToString result and
    // is empty where the text must be refused.
    struct SCase {
        const char* text;
        bool ipv6;
        bool valid;
        const char* formatted;
    };
    const SCase cases[] = {
        {"192.168.1.20", false, true, "192.168.1.20:2404"},
        {"127.1", false, true, "127.0.0.1:2404"},  // the short dotted forms are accepted
        {"10.1.2.3", false, true, "10.1.2.3:2404"},
        {"::1", true, true, "[::1]:2404"},
        {"2001:db8::7", true, true, "[2001:db8::7]:2404"},
        {"::ffff:10.0.0.1", true, true, "[::ffff:10.0.0.1]:2404"},
        {"::1", false, false, ""},
        {"127.0.0.1", true, false, ""},
        {"localhost", false, false, ""},
        {"1.2.3.4.5", false, false, ""},
        {"", false, false, ""},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.text);
        CSocketAddress address;
        // The same text can pass or fail by family alone: "::1" is accepted with ipv6 true and
        // refused with false.
        EXPECT_EQ(CSocketAddress::FromNumeric(c.text, c.ipv6, 2404, address), c.valid);
        EXPECT_EQ(address.ToString(), c.formatted);
        if (c.valid) {
            EXPECT_EQ(address.Port(), 2404);
            EXPECT_EQ(address.IsIPv6(), c.ipv6);
        }
    }
    CSocketAddress none;
    EXPECT_FALSE(CSocketAddress::FromNumeric(nullptr, false, 1, none));
}

TEST(CSocketAddressTest, AnyAddressAndPort)
{
    CSocketAddress v4 = CSocketAddress::Any(false, 0);
    EXPECT_TRUE(v4.IsValid());
    EXPECT_TRUE(v4.IsAny());
    EXPECT_EQ(v4.Length(), sizeof(sockaddr_in));
    // The highest port must survive the change unharmed, and the address stays the wildcard.
    v4.SetPort(65535);
    EXPECT_EQ(v4.ToString(), "0.0.0.0:65535");
    CSocketAddress v6 = CSocketAddress::Any(true, 80);
    EXPECT_TRUE(v6.IsIPv6());
    EXPECT_TRUE(v6.IsAny());
    EXPECT_EQ(v6.ToString(), "[::]:80");
    EXPECT_FALSE(CSocketAddress().IsValid());
    EXPECT_EQ(CSocketAddress().ToString(), "");
    CSocketAddress loop;
    ASSERT_TRUE(CSocketAddress::FromNumeric("127.0.0.1", false, 0, loop));
    // Port 0 does not make an address a wildcard; only the host part counts.
    EXPECT_FALSE(loop.IsAny());
}

TEST(CSocketAddressTest, EqualityComparesFamilyAddressAndPort)
{
    CSocketAddress a, b, c, d;
    ASSERT_TRUE(CSocketAddress::FromNumeric("10.0.0.1", false, 5, a));
    ASSERT_TRUE(CSocketAddress::FromNumeric("10.0.0.1", false, 5, b));
    ASSERT_TRUE(CSocketAddress::FromNumeric("10.0.0.1", false, 6, c));
    ASSERT_TRUE(CSocketAddress::FromNumeric("::ffff:10.0.0.1", true, 5, d));
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == c);
    EXPECT_FALSE(a == d);
}

TEST(CSocketAddressTest, ResolvesNumericTextsAndReportsUnknownNames)
{
    CSocketAddress address;
    EXPECT_EQ(CSocketAddress::Resolve("127.0.0.1", false, 7, address), 0);
    EXPECT_EQ(address.ToString(), "127.0.0.1:7");
    // An IPv6 text has no IPv4 address (and is refused without asking any name server); a failed
    // lookup is a Windows Sockets code, never 0.
    EXPECT_NE(CSocketAddress::Resolve("::1", false, 7, address), 0);
    EXPECT_FALSE(address.IsValid());
    EXPECT_NE(CSocketAddress::Resolve("", false, 7, address), 0);
}

TEST(CSocketAddressTest, TakesWhatTheSocketCallsGive)
{
    sockaddr_in raw{};
    raw.sin_family = AF_INET;
    raw.sin_port = htons(5000);
    raw.sin_addr.s_addr = htonl(0x0A010203);
    const CSocketAddress address = CSocketAddress::FromSockaddr(reinterpret_cast<sockaddr*>(&raw), sizeof(raw));
    EXPECT_EQ(address.ToString(), "10.1.2.3:5000");
    EXPECT_EQ(address.HostText(), "10.1.2.3");
    // A null pointer gives an address that is not valid, whatever length comes with it.
    EXPECT_FALSE(CSocketAddress::FromSockaddr(nullptr, 16).IsValid());
}

}  // namespace
