#pragma once
// The addresses of this host's own network interfaces (getifaddrs), for the setup page's list of local
// addresses and for a listen socket bound to one interface.

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Appends to out, as text, every address of the family that an interface that is up carries: IPv4
// dotted ("127.0.0.1", "192.168.1.20"), IPv6 in the usual text form, link-local ones with their
// "%interface" scope ("fe80::1%eth0") so that they can be bound. Each address once, in the order the
// system lists them. Returns 0, or the errno of a failed getifaddrs (out unchanged then).
int GetLocalAddresses(bool ipv6, std::vector<std::string>& out);

}  // namespace platform
