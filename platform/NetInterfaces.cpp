/*
 * Walks the system's interface list once and gathers the address texts in a local vector, which is
 * appended to the caller's only at the end.
 */
#include "platform/NetInterfaces.h"

#include "platform/CSocketAddress.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>

namespace platform {

int GetLocalAddresses(bool ipv6, std::vector<std::string>& out)
{
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return errno ? errno : EINVAL;
    const int family = ipv6 ? AF_INET6 : AF_INET;
    std::vector<std::string> found;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // An interface without an address has a null ifa_addr, so this test comes before the
        // family is read.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != family) continue;
        if ((entry->ifa_flags & IFF_UP) == 0) continue;
        const socklen_t length = ipv6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
        const std::string text = CSocketAddress::FromSockaddr(entry->ifa_addr, length).HostText();
        // Only this call's results are compared; texts already in out may repeat.
        if (text.empty() || std::find(found.begin(), found.end(), text) != found.end()) continue;
        found.push_back(text);
    }
    ::freeifaddrs(list);
    out.insert(out.end(), found.begin(), found.end());
    return 0;
}

}  // namespace platform
