#pragma once
// One IPv4 or IPv6 socket address (address and port), as the socket calls take and give it.

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>

namespace platform {

class CSocketAddress {
public:
    // Result of Resolve when the lookup answered with an entry that carries no address.
    static constexpr std::int32_t kResolveNoAddress = -1;

    // No address (family AF_UNSPEC, length 0).
    CSocketAddress() = default;

    // The any address of the family (0.0.0.0 or ::) with the port (host order).
    static CSocketAddress Any(bool ipv6, std::uint16_t port);
    // An address from a numeric text of the family: dotted IPv4 (inet_aton forms: "127.0.0.1",
    // "127.1") or an IPv6 text (a "%scope" suffix is accepted). False for anything else.
    static bool FromNumeric(const char* text, bool ipv6, std::uint16_t port, CSocketAddress& out);
    // The first address of the family that getaddrinfo gives for host (a name or a numeric text).
    // Returns 0, the lookup failure as a Windows Sockets code (GaiErrorToWsaError: WSAHOST_NOT_FOUND ...),
    // or kResolveNoAddress; out is cleared on failure.
    static std::int32_t Resolve(const char* host, bool ipv6, std::uint16_t port, CSocketAddress& out);
    // Takes an address from the socket calls (AF_INET or AF_INET6; other families are kept as they
    // are, for FormatSocketAddress-style texts). length is clamped to the storage.
    static CSocketAddress FromSockaddr(const sockaddr* address, socklen_t length);

    bool IsValid() const { return m_length != 0; }
    bool IsIPv6() const { return m_storage.ss_family == AF_INET6; }
    int Family() const { return m_storage.ss_family; }
    // Port in host order (0 for other families).
    std::uint16_t Port() const;
    void SetPort(std::uint16_t port);
    // True for 0.0.0.0 or ::.
    bool IsAny() const;

    const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&m_storage); }
    sockaddr* Get() { return reinterpret_cast<sockaddr*>(&m_storage); }
    socklen_t Length() const { return m_length; }
    // Room for the socket calls that fill an address (recvfrom, accept, getsockname): pass Get() and
    // a length set to Capacity(), then SetLength with what the call returned.
    static constexpr socklen_t Capacity() { return sizeof(sockaddr_storage); }
    void SetLength(socklen_t length) { m_length = length > Capacity() ? Capacity() : length; }

    // The bare address as text ("192.168.1.20", "::1", "fe80::1%eth0"); empty when not valid.
    std::string HostText() const;
    // Address and port: "192.168.1.20:2404" or "[::1]:2404"; empty when not valid.
    std::string ToString() const;

    // Same family, address and port (and scope for IPv6).
    bool operator==(const CSocketAddress& other) const;

private:
    sockaddr_storage m_storage{};
    socklen_t m_length = 0;
};

}  // namespace platform
