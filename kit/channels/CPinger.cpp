/*
 * Sends ICMP echoes to one host until the first reply, the last allowed failure or an abort, and
 * logs each outcome with the time it took. Ping drives the other methods in a fixed order:
 * argument check, the probe, opening the echo socket, resolving the address, the echo loop and
 * closing. The probe's outcome is shared by the whole process, while the socket in m_echo belongs
 * to one object. Once the socket is open, a failed lookup and a finished loop both leave through
 * CloseIcmp.
 */
#include "kit/channels/CPinger.h"

#include "platform/CEvent.h"
#include "platform/Clock.h"

#include <netinet/in.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace {

constexpr char kLineInvalidArguments[] = "PING: invalid arguments";
constexpr char kLineLoadFailed[] = "PING: failed to load ICMP.DLL (error=%u)";
constexpr char kLineNotAvailable[] = "PING: error, ICMP not available!";
constexpr char kLineCreateFailed[] = "PING: Error on ICMPCreateFile (%u)";
constexpr char kLineDnsError[] = "PING: DNS error resolving address '%s' (error = %u)";
constexpr char kLineDnsUnspecified[] = "PING: DNS error resolving address '%s' (unspecified error)";
constexpr char kLineSucceeded[] = "PING '%s' (IP %u.%u.%u.%u) SUCCEEDED (%u msec)";
constexpr char kLineFailed[] = "PING '%s' (IP %u.%u.%u.%u) FAILED (%u msec)";

// The outcome of the process's one probe of ICMP.
std::once_flag g_probeOnce;
std::atomic<bool> g_icmpAvailable{false};

}  // namespace

CPinger::CPinger(const TIOApi<CIOGlobals>& owner) : CSafeHVALUE(owner) {}

CPinger::~CPinger() = default;

bool CPinger::LoadIcmp()
{
    // The probe uses its own local echo object, so m_echo stays untouched. Threads that arrive
    // during the first probe wait for it, and a failed outcome is kept too: its error code is
    // logged once, while later pings log only that ICMP is not available.
    std::call_once(g_probeOnce, [this] {
        platform::CIcmpEcho probe;
        if (probe.Open()) {
            g_icmpAvailable.store(true, std::memory_order_release);
        } else {
            Log(ELogCategory::Socket, kLineLoadFailed, static_cast<unsigned>(probe.LastError()));
        }
    });
    return g_icmpAvailable.load(std::memory_order_acquire);
}

bool CPinger::OpenIcmp(std::int32_t& error)
{
    error = 0;
    if (m_echo.Open()) return true;
    error = m_echo.LastError();
    return false;
}

void CPinger::CloseIcmp()
{
    m_echo.Close();
}

HRESULT CPinger::SendEcho(const platform::CSocketAddress& target, std::uint32_t timeoutMs, platform::CEvent* abortEvent)
{
    const platform::CIcmpEcho::SResult result = m_echo.SendEcho(target, timeoutMs, abortEvent);
    switch (result.status) {
    case platform::CIcmpEcho::EStatus::Reply:
        return S_OK;
    case platform::CIcmpEcho::EStatus::Timeout:
        return kIOErrTimeout;
    case platform::CIcmpEcho::EStatus::Aborted:
        return E_ABORT;
    default:
        return E_FAIL;
    }
}

HRESULT CPinger::ResolveAddress(const char* host, platform::CSocketAddress& out)
{
    // A numeric address is taken as it is; only other texts cost a name lookup.
    if (platform::CSocketAddress::FromNumeric(host, false, 0, out)) return S_OK;
    const std::int32_t code = platform::CSocketAddress::Resolve(host, false, 0, out);
    if (code == 0) return S_OK;
    if (code == platform::CSocketAddress::kResolveNoAddress) {
        Log(ELogCategory::Socket, kLineDnsUnspecified, host);
    } else {
        Log(ELogCategory::Socket, kLineDnsError, host, static_cast<unsigned>(code));
    }
    return E_FAIL;
}

HRESULT CPinger::Ping(const char* host, std::uint32_t timeoutMs, std::uint32_t tries, platform::CEvent* abortEvent)
{
    if (!host || !*host || timeoutMs == 0) {
        Log(ELogCategory::Socket, kLineInvalidArguments);
        return E_INVALIDARG;
    }
    if (!LoadIcmp()) {
        Log(ELogCategory::Socket, kLineNotAvailable);
        return E_FAIL;
    }
    std::int32_t error = 0;
    if (!OpenIcmp(error)) {
        Log(ELogCategory::Socket, kLineCreateFailed, static_cast<unsigned>(error));
        return E_FAIL;
    }

    platform::CSocketAddress target;
    HRESULT hr = ResolveAddress(host, target);
    if (Succeeded(hr)) {
        std::uint8_t ip[4] = {};
        // An address of another family leaves the zeros, so the log line then shows 0.0.0.0.
        if (target.Family() == AF_INET) {
            std::memcpy(ip, &reinterpret_cast<const sockaddr_in*>(target.Get())->sin_addr, sizeof ip);
        }
        std::uint64_t failures = 0;  // 64 bits: "IO.Ethernet.PingTries" 0xFFFFFFFF must still end
        // With tries 2, failures 1 and 2 go round again and failure 3 ends the loop, so three
        // echoes are sent; tries 0 sends one.
        for (;;) {
            const std::uint64_t start = platform::PerformanceCounter();
            hr = SendEcho(target, timeoutMs, abortEvent);
            const auto ms = static_cast<unsigned>((platform::PerformanceCounter() - start) / 1000u);
            if (Succeeded(hr)) {
                Log(ELogCategory::Socket, kLineSucceeded, host, ip[0], ip[1], ip[2], ip[3], ms);
                break;
            }
            Log(ELogCategory::Socket, kLineFailed, host, ip[0], ip[1], ip[2], ip[3], ms);
            // The stop of the connection thread ends the tries too.
            if (hr == E_ABORT || ++failures > tries) break;
        }
        // Inside the loop E_ABORT had to stay distinct to stop the tries; the caller gets the same
        // E_FAIL for a timeout, an abort and any other failure.
        if (Failed(hr)) hr = E_FAIL;
    }
    CloseIcmp();
    return hr;
}
