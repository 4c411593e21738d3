/*
 * Checks the parts of CIcmpEcho that need no network: building a request, the checksum, and the
 * filter that decides whether a received packet answers a given request. The packets are put
 * together octet by octet, with identifier and sequence number high octet first, so the expected
 * values do not depend on the byte order of the machine.
 */
#include "platform/CIcmpEcho.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using platform::CIcmpEcho;

TEST(CIcmpEchoTest, RequestCarriesIdentifierSequenceAndAValidChecksum)
{
    std::uint8_t request[8] = {};
    CIcmpEcho::BuildRequest(request, 0x1234, 0xABCD);
    EXPECT_EQ(request[0], 8);  // echo request
    EXPECT_EQ(request[1], 0);
    EXPECT_EQ(request[4], 0x12);
    EXPECT_EQ(request[5], 0x34);
    EXPECT_EQ(request[6], 0xAB);
    EXPECT_EQ(request[7], 0xCD);
    // A message with its checksum in place sums to zero.
    EXPECT_EQ(CIcmpEcho::Checksum(request, sizeof(request)), 0);
    // 08 00 00 00 12 34 AB CD: one's complement sum 0x0800 + 0x1234 + 0xABCD = 0xC601, checksum 0x39FE.
    EXPECT_EQ(request[2], 0x39);
    EXPECT_EQ(request[3], 0xFE);
}

TEST(CIcmpEchoTest, ChecksumOfAnOddLength)
{
    // The last octet has no partner and counts as the high half of a word, so 0x03 is added as
    // 0x0300.
    const std::uint8_t octets[] = {0x01, 0x02, 0x03};
    // 0x0102 + 0x0300 = 0x0402 -> ~ = 0xFBFD
    EXPECT_EQ(CIcmpEcho::Checksum(octets, sizeof(octets)), 0xFBFD);
}

// Builds an 8-octet ICMP message, behind a 20-octet IP header if withIp is set. The checksum
// octets stay 0 and matches are still expected, so the filter must not depend on them.
std::vector<std::uint8_t> Reply(std::uint8_t type, std::uint8_t code, std::uint16_t id, std::uint16_t seq, bool withIp)
{
    std::vector<std::uint8_t> packet;
    if (withIp) {
        packet.assign(20, 0);
        // The low four bits give the header length in words of 4 octets: 5 x 4 = 20.
        packet[0] = 0x45;  // IPv4, 5 words of header
    }
    const std::uint8_t icmp[8] = {type, code, 0, 0, static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id),
                                  static_cast<std::uint8_t>(seq >> 8), static_cast<std::uint8_t>(seq)};
    packet.insert(packet.end(), icmp, icmp + 8);
    return packet;
}

TEST(CIcmpEchoTest, OnlyTheMatchingEchoReplyCounts)
{
    struct SCase {
        const char* what;
        std::vector<std::uint8_t> packet;
        bool withIp;
        bool matches;
    };
    const std::uint16_t id = 0x4321;
    const std::uint16_t seq = 7;
    std::vector<std::uint8_t> longHeader = Reply(0, 0, id, seq, true);
    longHeader[0] = 0x46;  // 24-octet IP header: the ICMP message starts 4 octets later
    // The header now claims 6 x 4 = 24 octets. The four added after the first 20 move the ICMP
    // message to offset 24, where the filter must look for it.
    longHeader.insert(longHeader.begin() + 20, 4, 0);
    // The cases with a wrong identifier, sequence number or code differ from a good reply in that
    // one field. The truncated packet has 5 of the 8 octets needed. In the last case 0x41 claims a
    // header of 1 x 4 = 4 octets, below the IPv4 minimum of 20.
    const SCase cases[] = {
        {"reply, datagram socket", Reply(0, 0, id, seq, false), false, true},
        {"reply behind an IP header, raw socket", Reply(0, 0, id, seq, true), true, true},
        {"reply behind a 24-octet IP header", longHeader, true, true},
        {"our own echo request looped back", Reply(8, 0, id, seq, true), true, false},
        {"another identifier (another program's ping)", Reply(0, 0, id + 1, seq, true), true, false},
        {"an earlier sequence number (a late reply)", Reply(0, 0, id, seq - 1, false), false, false},
        {"destination unreachable", Reply(3, 1, id, seq, false), false, false},
        {"echo reply with a code", Reply(0, 1, id, seq, false), false, false},
        {"truncated", std::vector<std::uint8_t>{0, 0, 0, 0, 0x43}, false, false},
        {"IP header too short", std::vector<std::uint8_t>(20, 0x41), true, false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CIcmpEcho::IsMatchingReply(c.packet.data(), c.packet.size(), c.withIp, id, seq), c.matches);
    }
}

TEST(CIcmpEchoTest, EchoWithoutOpenIsUnavailable)
{
    CIcmpEcho echo;
    EXPECT_EQ(echo.Kind(), CIcmpEcho::EKind::None);
    // Without Open there is no socket, so the result is Unavailable and not Failed or Timeout.
    const auto result = echo.SendEcho(platform::CSocketAddress(), 100);
    EXPECT_EQ(result.status, CIcmpEcho::EStatus::Unavailable);
}

}  // namespace
