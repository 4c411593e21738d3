/*
 * Holds an IPv4 or IPv6 address in one sockaddr_storage and converts it from and to text, host
 * names and the socket calls' own form. The family field in the storage decides how the octets are
 * read, and the stored length tells whether there is an address at all. The factories build a
 * fresh value, while FromNumeric and Resolve clear their output first, so a failure leaves no old
 * address behind. Ports are in host order at the interface and in network order inside.
 */
#include "platform/CSocketAddress.h"

#include "platform/ErrorMap.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>

#include <cerrno>
#include <cstring>

namespace platform {

CSocketAddress CSocketAddress::Any(bool ipv6, std::uint16_t port)
{
    CSocketAddress result;
    if (ipv6) {
        auto* a6 = reinterpret_cast<sockaddr_in6*>(&result.m_storage);
        a6->sin6_family = AF_INET6;
        a6->sin6_addr = in6addr_any;
        // Port 2404 is 0x0964, stored as the octets 09 64 whatever the processor's own order.
        a6->sin6_port = htons(port);
        result.m_length = sizeof(sockaddr_in6);
    } else {
        auto* a4 = reinterpret_cast<sockaddr_in*>(&result.m_storage);
        a4->sin_family = AF_INET;
        a4->sin_addr.s_addr = htonl(INADDR_ANY);
        a4->sin_port = htons(port);
        result.m_length = sizeof(sockaddr_in);
    }
    return result;
}

bool CSocketAddress::FromNumeric(const char* text, bool ipv6, std::uint16_t port, CSocketAddress& out)
{
    out = CSocketAddress();
    if (!text || !*text) return false;
    if (!ipv6) {
        in_addr address{};
        if (inet_aton(text, &address) == 0) return false;
        // Any supplies family, port and length, so only the address itself is left to replace.
        out = Any(false, port);
        reinterpret_cast<sockaddr_in*>(&out.m_storage)->sin_addr = address;
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    // Only numeric text is accepted, so no name lookup can block here. getaddrinfo is used because
    // it also turns a "%scope" suffix into the scope id, which inet_pton does not.
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* list = nullptr;
    if (getaddrinfo(text, nullptr, &hints, &list) != 0 || !list) return false;
    bool found = false;
    if (list->ai_addr && list->ai_family == AF_INET6) {
        out = FromSockaddr(list->ai_addr, list->ai_addrlen);
        out.SetPort(port);
        found = true;
    }
    freeaddrinfo(list);
    return found;
}

// Can block while the name is looked up. Only the first entry of the list is used; later addresses
// of the same host are not tried.
std::int32_t CSocketAddress::Resolve(const char* host, bool ipv6, std::uint16_t port, CSocketAddress& out)
{
    out = CSocketAddress();
    if (!host || !*host) return GaiErrorToWsaError(EAI_NONAME, 0);
    addrinfo hints{};
    hints.ai_family = ipv6 ? AF_INET6 : AF_INET;
    hints.ai_socktype = SOCK_STREAM;  // one entry per address, not one per socket type
    addrinfo* list = nullptr;
    const int rc = getaddrinfo(host, nullptr, &hints, &list);
    if (rc != 0) {
        // For EAI_SYSTEM the real reason is in errno, so it is taken before another call can
        // change it.
        const int saved = errno;
        return GaiErrorToWsaError(rc, saved);
    }
    if (!list) return GaiErrorToWsaError(EAI_NONAME, 0);
    // Stands unless the entry proves to carry an address.
    std::int32_t result = kResolveNoAddress;
    if (list->ai_addr) {
        out = FromSockaddr(list->ai_addr, list->ai_addrlen);
        out.SetPort(port);
        result = 0;
    }
    freeaddrinfo(list);
    return result;
}

CSocketAddress CSocketAddress::FromSockaddr(const sockaddr* address, socklen_t length)
{
    CSocketAddress result;
    if (!address || length == 0) return result;
    // Keeps the copy within m_storage. The caller must still have length readable octets at
    // address.
    if (length > Capacity()) length = Capacity();
    std::memcpy(&result.m_storage, address, length);
    result.m_length = length;
    return result;
}

std::uint16_t CSocketAddress::Port() const
{
    if (m_storage.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&m_storage)->sin_port);
    if (m_storage.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&m_storage)->sin6_port);
    return 0;
}

// Does nothing while the family is neither IPv4 nor IPv6, so the address has to be set before the
// port.
void CSocketAddress::SetPort(std::uint16_t port)
{
    if (m_storage.ss_family == AF_INET) {
        reinterpret_cast<sockaddr_in*>(&m_storage)->sin_port = htons(port);
    } else if (m_storage.ss_family == AF_INET6) {
        reinterpret_cast<sockaddr_in6*>(&m_storage)->sin6_port = htons(port);
    }
}

bool CSocketAddress::IsAny() const
{
    if (m_storage.ss_family == AF_INET) {
        return reinterpret_cast<const sockaddr_in*>(&m_storage)->sin_addr.s_addr == htonl(INADDR_ANY);
    }
    if (m_storage.ss_family == AF_INET6) {
        // Looks only at the 16 address octets; a port or scope id does not matter.
        return IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6*>(&m_storage)->sin6_addr);
    }
    return false;
}

// Gives the scope only for IPv6 and only when it is not 0, since a link-local address is ambiguous
// without its interface.
std::string CSocketAddress::HostText() const
{
    char text[INET6_ADDRSTRLEN + IF_NAMESIZE + 2] = {};
    if (m_storage.ss_family == AF_INET) {
        const auto* a4 = reinterpret_cast<const sockaddr_in*>(&m_storage);
        if (!inet_ntop(AF_INET, &a4->sin_addr, text, sizeof(text))) return {};
        return text;
    }
    if (m_storage.ss_family == AF_INET6) {
        const auto* a6 = reinterpret_cast<const sockaddr_in6*>(&m_storage);
        if (!inet_ntop(AF_INET6, &a6->sin6_addr, text, sizeof(text))) return {};
        std::string result = text;
        if (a6->sin6_scope_id != 0) {
            char name[IF_NAMESIZE] = {};
            result += '%';
            // When the interface has no name any more, the number is shown instead: scope 7 gives
            // "fe80::1%7".
            result += if_indextoname(a6->sin6_scope_id, name) ? std::string(name) : std::to_string(a6->sin6_scope_id);
        }
        return result;
    }
    return {};
}

std::string CSocketAddress::ToString() const
{
    const std::string host = HostText();
    if (host.empty()) return {};
    // The brackets keep the colons of the address apart from the one before the port.
    if (IsIPv6()) return "[" + host + "]:" + std::to_string(Port());
    return host + ":" + std::to_string(Port());
}

// Compares field by field for the two known families, so the padding of sockaddr_in and the IPv6
// flow label cannot make equal addresses differ.
bool CSocketAddress::operator==(const CSocketAddress& other) const
{
    if (m_storage.ss_family != other.m_storage.ss_family) return false;
    if (m_storage.ss_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&m_storage);
        const auto* b = reinterpret_cast<const sockaddr_in*>(&other.m_storage);
        return a->sin_port == b->sin_port && a->sin_addr.s_addr == b->sin_addr.s_addr;
    }
    if (m_storage.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&m_storage);
        const auto* b = reinterpret_cast<const sockaddr_in6*>(&other.m_storage);
        return a->sin6_port == b->sin6_port && a->sin6_scope_id == b->sin6_scope_id &&
               std::memcmp(&a->sin6_addr, &b->sin6_addr, sizeof(in6_addr)) == 0;
    }
    // Other families are compared as raw octets. Two empty addresses are equal, because both
    // lengths are 0 and nothing is compared.
    return m_length == other.m_length && std::memcmp(&m_storage, &other.m_storage, m_length) == 0;
}

}  // namespace platform
