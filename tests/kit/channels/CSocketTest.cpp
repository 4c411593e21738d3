/*
 * Checks what CSocket does short of a live connection: how it words addresses and errors, which
 * mode it stores, how it resolves hosts and how it refuses calls made without a socket. Most tests
 * build a CSocket from the fixture's owner and traffic spy, call it, then compare the HRESULT, the
 * kept error text and the logged lines. Tests that resolve addresses call Initialize first,
 * because its mode flags decide between IPv4, IPv6 and broadcast results.
 */
#include "kit/channels/CSocket.h"

#include "tests/kit/channels/CSocketTestFixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <cstring>

namespace {

class CSocketTest : public CSocketTestBase {};

TEST_F(CSocketTest, FormatsAddressesOfEveryFamily)
{
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(5000);
    // Port and address are stored in network order, so 0x0A010203 lies in memory as 0A 01 02 03
    // and reads as 10.1.2.3.
    v4.sin_addr.s_addr = htonl(0x0A010203);
    EXPECT_EQ(FormatSocketAddress(reinterpret_cast<sockaddr*>(&v4), sizeof(v4)), "10.1.2.3:5000");

    // In this structure the address starts at octet 8, after family, port and flow information.
    // The length of 8 used further down therefore covers the port but no address octet, which is
    // why 2404 still appears in that result.
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(2404);
    inet_pton(AF_INET6, "2001:db8::1", &v6.sin6_addr);
    EXPECT_EQ(FormatSocketAddress(reinterpret_cast<sockaddr*>(&v6), sizeof(v6)), "[2001:db8::1]:2404");
    // An IPv6 address cut short cannot be shown.
    EXPECT_EQ(FormatSocketAddress(reinterpret_cast<sockaddr*>(&v6), 8), "[INVALID_ADDRESS]:2404");

    // Another family: its number, the four octets after the port as stored, and the port.
    std::uint8_t other[16] = {};
    auto* raw = reinterpret_cast<sockaddr*>(other);
    raw->sa_family = AF_UNIX;
    // The port is read high octet first: 0x01 * 256 + 0x02 = 258.
    other[2] = 0x01;
    other[3] = 0x02;  // port 258
    other[4] = 9;
    other[5] = 8;
    other[6] = 7;
    other[7] = 6;
    EXPECT_EQ(FormatSocketAddress(raw, sizeof(other)), "<fam=1;9.8.7.6:258>");

    // A default-constructed address must still format, with port 0, rather than fail.
    EXPECT_EQ(FormatSocketAddress(platform::CSocketAddress()), "[INVALID_ADDRESS]:0");
}

TEST_F(CSocketTest, ReportErrorNamesTheCodeAndKeepsTheReason)
{
    CSocket socket(m_owner, &m_spy);
    // The kept text and the logged line are worded differently, and Logged compares whole lines,
    // so both formats are fixed here to the last character.
    EXPECT_EQ(socket.ReportError("connect", 10061), E_FAIL);
    EXPECT_EQ(socket.GetLastErrorText(), "socket error WSAECONNREFUSED(10061) calling connect()");
    EXPECT_TRUE(Logged("connect() returned error WSAECONNREFUSED (10061)"));
    // No data socket: nothing to close, so no "socket closed".
    EXPECT_FALSE(Logged("socket closed"));

    // A second report replaces the kept reason. A code without a name still shows its number, so
    // nothing is lost from the message.
    EXPECT_EQ(socket.ReportError("recv2", 4242), E_FAIL);
    EXPECT_EQ(socket.GetLastErrorText(), "socket error (unknown)(4242) calling recv2()");
    EXPECT_TRUE(Logged("recv2() returned error (unknown) (4242)"));
}

TEST_F(CSocketTest, InitializeStoresTheModeAndLogs)
{
    CSocket socket(m_owner, &m_spy);
    EXPECT_EQ(socket.GetTimeout(), CSocket::kDefaultTimeoutMs);
    // The arguments are timeout, UDP, broadcast and IPv6, in that order.
    ASSERT_EQ(socket.Initialize(1500, false, true, true), S_OK);
    EXPECT_EQ(socket.GetTimeout(), 1500u);
    EXPECT_FALSE(socket.IsBroadcast());  // broadcast only together with UDP
    EXPECT_TRUE(socket.IsIPv6());
    // Initialize may be called again on the same object; the new flags replace the old ones.
    ASSERT_EQ(socket.Initialize(1500, true, true, false), S_OK);
    EXPECT_TRUE(socket.IsUDP());
    EXPECT_TRUE(socket.IsBroadcast());
    EXPECT_TRUE(Logged("Winsock initialized: version=2.2, highVersion=2.2"));
}

TEST_F(CSocketTest, CallsWithoutASocketFailCleanly)
{
    CSocket socket(m_owner, &m_spy);
    std::uint8_t octets[4] = {1, 2, 3, 4};
    // A null buffer gives E_POINTER even though there is no socket either, while a zero length
    // gives E_FAIL.
    EXPECT_EQ(socket.Send(nullptr, 4), E_POINTER);
    EXPECT_EQ(socket.Send(octets, 0), E_FAIL);
    EXPECT_EQ(socket.Send(octets, 4), E_FAIL);
    EXPECT_EQ(socket.Read(nullptr, 4), E_POINTER);
    EXPECT_EQ(socket.Read(octets, 0), E_FAIL);
    EXPECT_EQ(socket.Read(octets, 4), E_FAIL);
    EXPECT_FALSE(socket.HasData());
    EXPECT_FALSE(socket.IsConnected());
    EXPECT_EQ(socket.Accept(), E_FAIL);
    EXPECT_EQ(socket.ConfigureConnected(), E_FAIL);
    EXPECT_FALSE(socket.CloseDataSocket());
    EXPECT_FALSE(socket.CloseListenSocket());

    SSocketAddress address;
    // Non-zero values are put in first to show that a failing GetLocalAddress clears the record
    // instead of leaving old contents.
    address.port = 7;
    address.ipv4[0] = 1;
    EXPECT_EQ(socket.GetLocalAddress(address), E_FAIL);
    EXPECT_EQ(address.port, 0);
    EXPECT_EQ(address.ipv4[0], 0);
    EXPECT_EQ(socket.GetPeerAddress(address), E_FAIL);

    EXPECT_EQ(socket.Connect(nullptr, 2404), E_POINTER);
    EXPECT_EQ(socket.GetLastErrorText(), "null address");
    // Refused calls must not count as traffic: the spy's totals stay at zero after the failed Send
    // and Read calls.
    EXPECT_EQ(m_spy.Sent(), 0u);
    EXPECT_EQ(m_spy.Received(), 0u);
}

TEST_F(CSocketTest, EmptyHostResolvesToTheAnyAddress)
{
    CSocket socket(m_owner, &m_spy);
    ASSERT_EQ(socket.Initialize(1000, false, false, false), S_OK);
    platform::CSocketAddress address;
    ASSERT_EQ(socket.ResolveAddress(address, "", 2404), S_OK);
    EXPECT_EQ(address.ToString(), "0.0.0.0:2404");
    // A null host is treated like an empty one.
    ASSERT_EQ(socket.ResolveAddress(address, nullptr, 1), S_OK);
    EXPECT_TRUE(address.IsAny());
    ASSERT_EQ(socket.ResolveAddress(address, "192.168.1.20", 2404), S_OK);
    EXPECT_EQ(address.ToString(), "192.168.1.20:2404");
}

TEST_F(CSocketTest, BroadcastModeKeepsTheDestinationAndBindsToAny)
{
    CSocket socket(m_owner, &m_spy);
    ASSERT_EQ(socket.Initialize(1000, true, true, false), S_OK);
    platform::CSocketAddress address;
    ASSERT_EQ(socket.ResolveAddress(address, "192.168.1.255", 2404), S_OK);
    EXPECT_TRUE(address.IsAny());
    EXPECT_EQ(address.Port(), 2404);
    EXPECT_EQ(socket.GetBroadcastDestination().ToString(), "192.168.1.255:2404");
}

TEST_F(CSocketTest, IPv6TextsResolveInIPv6Mode)
{
    CSocket socket(m_owner, &m_spy);
    ASSERT_EQ(socket.Initialize(1000, false, false, true), S_OK);
    platform::CSocketAddress address;
    ASSERT_EQ(socket.ResolveAddress(address, "2001:db8::5", 20000), S_OK);
    EXPECT_EQ(address.ToString(), "[2001:db8::5]:20000");
    ASSERT_EQ(socket.ResolveAddress(address, "", 1), S_OK);
    EXPECT_EQ(address.ToString(), "[::]:1");
}

TEST_F(CSocketTest, AddressRecordLayout)
{
    // The offsets leave 4 octets for ipv4 (4 to 8) and 16 for ipv6 (8 to 24), which puts port at
    // 24. Reordering or resizing a field breaks this layout.
    EXPECT_EQ(offsetof(SSocketAddress, isIPv6), 0u);
    EXPECT_EQ(offsetof(SSocketAddress, ipv4), 4u);
    EXPECT_EQ(offsetof(SSocketAddress, ipv6), 8u);
    EXPECT_EQ(offsetof(SSocketAddress, port), 24u);
}

}  // namespace
