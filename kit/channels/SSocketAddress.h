#pragma once
// The local or peer address of a channel's socket, as CSocket::GetLocalAddress and GetPeerAddress (and
// IIOSocket) hand it out. Everything is zero when the address could not be had.

#include <cstdint>

struct SSocketAddress {
    std::int32_t isIPv6 = 0;        // BOOL
    std::uint8_t ipv4[4] = {};      // dotted order: ipv4[0] is the first octet
    std::uint16_t ipv6[8] = {};     // the eight 16-bit groups as they stand in the address (network order)
    std::uint16_t port = 0;         // host order
};
static_assert(sizeof(SSocketAddress) == 28);
