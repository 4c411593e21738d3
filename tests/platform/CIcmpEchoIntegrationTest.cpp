/*
 * Sends real ICMP echoes to loopback through CIcmpEcho and checks how each call ends: reply,
 * abort, time-out or refused address family. A test opens its echoers first and skips itself where
 * the system grants no ICMP socket, so it also runs without special rights.
 */
#include "platform/CIcmpEcho.h"

#include "platform/CEvent.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace {

using platform::CIcmpEcho;
using platform::CSocketAddress;

// Skips unless this process may open an ICMP datagram socket (its group within
// net.ipv4.ping_group_range) or a raw one.
bool OpenOrSkip(CIcmpEcho& echo)
{
    if (echo.Open()) return true;
    // Starts as an empty range, low above high, which is what gets printed when the file cannot be
    // opened.
    unsigned low = 1, high = 0;
    std::ifstream range("/proc/sys/net/ipv4/ping_group_range");
    range >> low >> high;
    std::printf("ICMP sockets unavailable (ping_group_range %u %u, raw socket refused: %d)\n", low, high,
                echo.LastError());
    return false;
}

TEST(CIcmpEchoIntegrationTest, EchoOfLoopbackIsAnswered)
{
    CIcmpEcho echo;
    // GTEST_SKIP returns from the function it stands in, so it has to be here and not inside
    // OpenOrSkip.
    if (!OpenOrSkip(echo)) GTEST_SKIP() << "no ICMP socket available";
    CSocketAddress target;
    ASSERT_TRUE(CSocketAddress::FromNumeric("127.0.0.1", false, 0, target));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto result = echo.SendEcho(target, 5000);
        EXPECT_EQ(result.status, CIcmpEcho::EStatus::Reply) << "error " << result.error;
        // The same bound as the time-out: 5000 ms are 5000000 microseconds.
        EXPECT_LT(result.roundTripMicroseconds, 5000000u);
    }
}

TEST(CIcmpEchoIntegrationTest, TwoEchoersDoNotTakeEachOthersReplies)
{
    CIcmpEcho first;
    CIcmpEcho second;
    if (!OpenOrSkip(first) || !second.Open()) GTEST_SKIP() << "no ICMP socket available";
    EXPECT_NE(first.Identifier(), second.Identifier());
    CSocketAddress target;
    ASSERT_TRUE(CSocketAddress::FromNumeric("127.0.0.1", false, 0, target));
    EXPECT_EQ(first.SendEcho(target, 5000).status, CIcmpEcho::EStatus::Reply);
    EXPECT_EQ(second.SendEcho(target, 5000).status, CIcmpEcho::EStatus::Reply);
    // The first echoer sends again after the second one, so a reply it wrongly kept from the other
    // would show up here.
    EXPECT_EQ(first.SendEcho(target, 5000).status, CIcmpEcho::EStatus::Reply);
}

TEST(CIcmpEchoIntegrationTest, AbortEventEndsTheWait)
{
    CIcmpEcho echo;
    if (!OpenOrSkip(echo)) GTEST_SKIP() << "no ICMP socket available";
    CSocketAddress target;
    ASSERT_TRUE(CSocketAddress::FromNumeric("127.0.0.1", false, 0, target));
    // The event starts out signalled, so the wait of the first echo can end at once. The later
    // calls pass no event.
    platform::CEvent abort(platform::CEvent::EReset::Automatic, true);
    // The event wins over a reply that arrives at the same moment.
    EXPECT_EQ(echo.SendEcho(target, 5000, &abort).status, CIcmpEcho::EStatus::Aborted);
    // The late reply of that echo is not taken for the next one's.
    EXPECT_EQ(echo.SendEcho(target, 5000).status, CIcmpEcho::EStatus::Reply);
    EXPECT_EQ(echo.SendEcho(target, 0).status, CIcmpEcho::EStatus::Timeout);
}

TEST(CIcmpEchoIntegrationTest, IPv6TargetIsRefused)
{
    CIcmpEcho echo;
    if (!OpenOrSkip(echo)) GTEST_SKIP() << "no ICMP socket available";
    CSocketAddress target;
    // The address itself parses as IPv6, so the refusal has to come from SendEcho.
    ASSERT_TRUE(CSocketAddress::FromNumeric("::1", true, 0, target));
    EXPECT_EQ(echo.SendEcho(target, 100).status, CIcmpEcho::EStatus::Failed);
}

}  // namespace
