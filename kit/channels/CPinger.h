#pragma once
// The ICMP echo ("ping") that the Ethernet channel sends before each connect when "IO.Ethernet.PingEnable"
// is set: up to 1 + tries echoes of one IPv4 address, each with its own time-out, stopping at the first
// reply. Every line goes to log category SOCKET:
//
//     PING '10.1.2.3' (IP 10.1.2.3) FAILED (1000 msec)
//     PING '10.1.2.3' (IP 10.1.2.3) SUCCEEDED (2 msec)
//
// The echoes use the platform's ICMP socket (platform::CIcmpEcho: an ICMP datagram socket, else a raw
// one); no program is ever run. Whether ICMP can be had is found out once per process (LoadIcmp); where
// it cannot, every ping fails with "PING: error, ICMP not available!".
//
// A temporary object of the connection thread; not shared between threads.

#include "kit/CSafeHVALUE.h"
#include "platform/CIcmpEcho.h"
#include "platform/CSocketAddress.h"

#include <cstdint>

namespace platform {
class CEvent;
}

class CPinger : public CSafeHVALUE {
public:
    explicit CPinger(const TIOApi<CIOGlobals>& owner);
    ~CPinger() override;
    CPinger(const CPinger&) = delete;
    CPinger& operator=(const CPinger&) = delete;

    // Pings host (a dotted address or a host name): S_OK at the first reply; E_INVALIDARG for an empty
    // host or a time-out of 0; E_FAIL when ICMP is not available, the name does not resolve, or no echo
    // was answered. abortEvent (may be null) ends the wait for a reply and the remaining tries at once.
    HRESULT Ping(const char* host, std::uint32_t timeoutMs, std::uint32_t tries, platform::CEvent* abortEvent = nullptr);

protected:
    // True when ICMP echoes can be sent in this process; found out on the first call, later calls give
    // the first outcome.
    virtual bool LoadIcmp();
    // Opens the echo socket for one ping; false with the Windows Sockets code in error.
    virtual bool OpenIcmp(std::int32_t& error);
    virtual void CloseIcmp();
    // One echo without payload: S_OK when its reply came within timeoutMs, kIOErrTimeout when none did,
    // E_ABORT when abortEvent ended the wait, E_FAIL otherwise.
    virtual HRESULT SendEcho(const platform::CSocketAddress& target, std::uint32_t timeoutMs,
                             platform::CEvent* abortEvent);
    // The IPv4 address of host: a dotted text, else the first address of a name lookup (logged).
    HRESULT ResolveAddress(const char* host, platform::CSocketAddress& out);

private:
    platform::CIcmpEcho m_echo;
};
