#pragma once
// ICMP echo ("ping") of one IPv4 address, without running any program.
//
// Open tries, in this order, an ICMP datagram socket (SOCK_DGRAM, IPPROTO_ICMP: allowed to the groups of
// net.ipv4.ping_group_range, no privilege needed) and a raw ICMP socket (needs CAP_NET_RAW). When neither
// can be had, echoes are not available and the caller takes its "not available" path.
//
// A reply counts only when it is an echo reply from the target with this object's identifier and the
// sequence number of the echo just sent; stray replies (an earlier echo that came late, another program's
// ping) are skipped while the wait goes on. With a datagram socket the kernel chooses the identifier (the
// socket's local "port") and already filters on it; it is checked all the same.
//
// One object per caller; not shared between threads.

#include "platform/CSocketAddress.h"

#include <cstdint>

namespace platform {

class CEvent;

class CIcmpEcho {
public:
    enum class EKind {
        None,      // not open (or not available)
        Datagram,  // ICMP datagram socket
        Raw,       // raw ICMP socket
    };
    enum class EStatus {
        Reply,        // the matching echo reply arrived
        Timeout,      // none within the time-out
        Aborted,      // the abort event was set
        Failed,       // sending or receiving failed (error tells why)
        Unavailable,  // Open did not succeed
    };
    struct SResult {
        EStatus status = EStatus::Unavailable;
        std::uint32_t roundTripMicroseconds = 0;
        std::int32_t error = 0;  // Windows Sockets code of a failure
    };

    CIcmpEcho() = default;
    ~CIcmpEcho();
    CIcmpEcho(const CIcmpEcho&) = delete;
    CIcmpEcho& operator=(const CIcmpEcho&) = delete;

    // Opens the socket (datagram, else raw). True when echoes can be sent; otherwise LastError holds
    // the Windows Sockets code of the raw socket's refusal.
    bool Open();
    void Close();
    EKind Kind() const { return m_kind; }
    std::int32_t LastError() const { return m_lastError; }
    // The identifier that replies must carry (valid after Open).
    std::uint16_t Identifier() const { return m_identifier; }

    // Sends one echo request without payload to the IPv4 target and waits up to timeoutMs (real
    // monotonic time) for its reply, or until abortEvent (may be null) is set.
    SResult SendEcho(const CSocketAddress& target, std::uint32_t timeoutMs, CEvent* abortEvent = nullptr);

    // Checks one received ICMP message (for a raw socket with its IPv4 header in front): an echo reply
    // (type 0, code 0) with the identifier and sequence number. Exposed for tests.
    static bool IsMatchingReply(const std::uint8_t* packet, std::size_t length, bool withIpHeader,
                                std::uint16_t identifier, std::uint16_t sequence);
    // Builds the 8-octet echo request (type 8, code 0, checksum filled in) into out.
    static void BuildRequest(std::uint8_t out[8], std::uint16_t identifier, std::uint16_t sequence);
    // The Internet checksum (RFC 1071) of the octets.
    static std::uint16_t Checksum(const std::uint8_t* octets, std::size_t length);

private:
    int m_fd = -1;
    EKind m_kind = EKind::None;
    std::int32_t m_lastError = 0;
    std::uint16_t m_identifier = 0;
    std::uint16_t m_sequence = 0;
};

}  // namespace platform
