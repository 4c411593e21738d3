/*
 * Moves octets over one data socket, TCP or UDP, and serves reads of an exact length from a queue.
 * Initialize fixes the mode and the time-out; then Connect, or Listen followed by Accept, opens
 * the socket, and ConfigureConnected readies it for traffic. A TCP listener sits in a second
 * handle, while in UDP listen mode the data socket itself is the bound one. ReceivePending fills
 * the queue m_received and Read empties it, so what one read leaves over goes to the next. Failing
 * socket calls mostly end in ReportError, which closes the data socket, so callers must expect it
 * to be gone after an error.
 */
#include "kit/channels/CSocket.h"

#include "kit/channels/SPhysicalLayerSpy.h"
#include "platform/CFdNotifier.h"
#include "platform/CMessageQueue.h"
#include "platform/Clock.h"
#include "platform/ErrorMap.h"
#include "platform/Format.h"
#include "platform/NetInterfaces.h"
#include "platform/SocketErrors.h"
#include "platform/ThisThread.h"
#include "platform/Wait.h"

#include <netinet/in.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>

namespace {

using EIo = platform::CSocketHandle::EIo;

constexpr std::uint32_t kReadNotifications = platform::CFdNotifier::kRead | platform::CFdNotifier::kClose;

constexpr char kSocketClosed[] = "socket closed";
constexpr char kLineUdpPeerTaken[] = "UDP peer %s taken: datagrams of other senders are dropped";
constexpr char kLineUdpForeignDropped[] = "datagram from %s dropped: the UDP link belongs to %s";
constexpr char kLineUdpForeignMany[] = "datagrams from more than %u other senders: further senders are dropped without a line";

}  // namespace

CSocket::CSocket(const TIOApi<CIOGlobals>& owner, SPhysicalLayerSpy* spy) : CSafeHVALUE(owner), m_spy(spy) {}

CSocket::~CSocket() { Cleanup(); }

// Must run before Connect or Listen: m_ipv6 picks the address family of the sockets, and
// m_timeoutMs bounds both the retries in Send and the silence that Read accepts.
HRESULT CSocket::Initialize(std::uint32_t timeoutMs, bool udp, bool broadcast, bool ipv6)
{
    m_timeoutMs = timeoutMs;
    m_udp = udp;
    // Broadcast holds only together with UDP, so the code below can test m_broadcast alone.
    m_broadcast = udp && broadcast;
    m_ipv6 = ipv6;
    // Nothing needs starting on this platform; the line stays for the log's readers.
    Log(ELogCategory::Socket, "Winsock initialized: version=%u.%u, highVersion=%u.%u", 2u, 2u, 2u, 2u);
    return S_OK;
}

// For failures without a system error code. Unlike ReportError it logs nothing and leaves the
// socket as it is.
HRESULT CSocket::FailWith(const char* text, HRESULT result)
{
    m_lastErrorText = text;
    return result;
}

void CSocket::CloseQuietly()
{
    m_socket.Close();
}

// Decides whether a datagram in UDP listen mode is accepted; the first sender becomes the peer.
// With peer A, a 12-octet datagram from B adds 1 and 12 to the two counters, logs one line and
// returns false; the next one from B is only counted.
bool CSocket::TakeFromPeer(const platform::CSocketAddress& from, std::size_t octets)
{
    if (!m_udpPeer.IsValid()) {
        m_udpPeer = from;
        Log(ELogCategory::Socket, kLineUdpPeerTaken, FormatSocketAddress(from).c_str());
        return true;
    }
    if (from == m_udpPeer) return true;
    // Relaxed order is enough for plain counters, but a reader may see the datagram counted before
    // its octets are.
    m_droppedForeign.fetch_add(1, std::memory_order_relaxed);
    m_droppedForeignOctets.fetch_add(octets, std::memory_order_relaxed);
    if (std::find(m_refusedSenders.begin(), m_refusedSenders.end(), from) != m_refusedSenders.end()) return false;
    // The cap bounds both the list and the log; past it, senders are still refused and counted,
    // and one last line says so.
    if (m_refusedSenders.size() < kMaxLoggedSenders) {
        m_refusedSenders.push_back(from);
        Log(ELogCategory::Socket, kLineUdpForeignDropped, FormatSocketAddress(from).c_str(),
            FormatSocketAddress(m_udpPeer).c_str());
    } else if (!m_refusedSendersFull) {
        m_refusedSendersFull = true;
        Log(ELogCategory::Socket, kLineUdpForeignMany, static_cast<unsigned>(kMaxLoggedSenders));
    }
    return false;
}

// Does nothing outside UDP listen mode. Clearing m_lastSender too makes Send fail until a new peer
// has sent something; the counters of dropped input keep running.
void CSocket::ReleaseUdpPeer()
{
    if (!m_udpListen) return;
    m_udpPeer = platform::CSocketAddress();
    m_lastSender = platform::CSocketAddress();
    m_refusedSenders.clear();
    m_refusedSendersFull = false;
}

// Three separate loads, not one consistent snapshot: a datagram dropped in between may show in one
// figure and not yet in another.
CSocket::SDroppedInput CSocket::GetDroppedInput() const
{
    SDroppedInput dropped;
    dropped.EmptyDatagrams = m_droppedEmpty.load(std::memory_order_relaxed);
    dropped.ForeignDatagrams = m_droppedForeign.load(std::memory_order_relaxed);
    dropped.ForeignOctets = m_droppedForeignOctets.load(std::memory_order_relaxed);
    return dropped;
}

// Leaves m_received alone, so octets that arrived before the close can still be read. The peer is
// released even when the socket is closed already; the result is then false.
bool CSocket::CloseDataSocket()
{
    // In UDP listen mode the link is lost with the socket: the next sender takes it.
    ReleaseUdpPeer();
    if (!m_socket.IsOpen()) return false;
    Log(ELogCategory::Socket, kSocketClosed);
    return m_socket.Close();
}

bool CSocket::CloseListenSocket()
{
    if (!m_listenSocket.IsOpen()) return false;
    Log(ELogCategory::Socket, "listen socket closed");
    return m_listenSocket.Close();
}

// Unlike CloseDataSocket this also discards the queued octets, and it writes no log line.
void CSocket::Cleanup()
{
    m_socket.Close();
    m_listenSocket.Close();
    m_received.Clear();
}

// Takes the error code from the data socket; a failure on another handle must pass its own code to
// the overload below.
HRESULT CSocket::ReportError(const char* call) { return ReportError(call, m_socket.LastError()); }

// Records the text, logs, closes the data socket and returns E_FAIL whatever the code. A caller
// must therefore not go on using m_socket after it.
HRESULT CSocket::ReportError(const char* call, std::int32_t code)
{
    const char* name = platform::WsaErrorName(code);
    m_lastErrorText = platform::Format("socket error %s(%d) calling %s()", name, code, call);
    Log(ELogCategory::Socket, "%s() returned error %s (%d)", call, name, code);
    CloseDataSocket();
    return E_FAIL;
}

// A null or empty host gives the any address with the port. In broadcast mode a resolved host goes
// to m_broadcastDestination instead, and out stays the any address.
HRESULT CSocket::ResolveAddress(platform::CSocketAddress& out, const char* host, std::uint16_t port)
{
    out = platform::CSocketAddress::Any(m_ipv6, port);
    if (!host || !*host) return S_OK;
    platform::CSocketAddress resolved;
    // Numeric text is tried first, so a plain address needs no name lookup.
    if (!platform::CSocketAddress::FromNumeric(host, m_ipv6, port, resolved)) {
        const std::int32_t code = platform::CSocketAddress::Resolve(host, m_ipv6, port, resolved);
        if (code == platform::CSocketAddress::kResolveNoAddress) {
            Log(ELogCategory::Socket, "Unexpected error: Address info with null pointer.");
            return E_POINTER;
        }
        if (code != 0) return ReportError("getaddrinfo", code);
    }
    if (m_broadcast) {
        // The socket is bound to the any address and sends to the destination.
        m_broadcastDestination = resolved;
        return S_OK;
    }
    out = resolved;
    return S_OK;
}

HRESULT CSocket::CreateAndBind(const char* localHost, std::uint16_t localPort, bool reuse)
{
    return CreateAndBind(localHost, localPort, reuse, false);
}

// Refuses while a data socket is open and leaves that one untouched. Later failures close the new
// socket, either through ReportError or explicitly, so no half-bound socket is left to the caller.
HRESULT CSocket::CreateAndBind(const char* localHost, std::uint16_t localPort, bool reuse, bool listening)
{
    if (m_socket.IsOpen()) return FailWith("tried to connect socket twice", E_FAIL);
    if (!m_socket.Create(m_ipv6 ? AF_INET6 : AF_INET, m_udp)) return ReportError("socket");
    // A new connection starts with an empty queue: nothing of an earlier peer reaches the reader.
    m_received.Clear();
    // Otherwise Send in UDP listen mode could answer a sender known from the previous socket.
    m_lastSender = platform::CSocketAddress();
    if (reuse || listening) {
        // SO_REUSEADDR only: SO_REUSEPORT would let another process take this port's connections. A
        // listen socket needs it on this platform even when not shared: without it, a restarted listener
        // cannot bind its port while the connections it closed last are still in TIME_WAIT.
        if (!m_socket.SetReuseAddress(true)) return ReportError("setsockopt(SO_REUSEADDR)");
        if (reuse) Log(ELogCategory::Socket, "Port is being shared");
    }
    platform::CSocketAddress local;
    const HRESULT hr = ResolveAddress(local, localHost, localPort);
    // ResolveAddress returns E_POINTER with the socket still open, so the close has to happen
    // here.
    if (Failed(hr)) {
        CloseQuietly();
        return hr;
    }
    if (!m_socket.Bind(local)) return ReportError("bind");
    if (m_broadcast) {
        Log(ELogCategory::Socket, "Broadcast enabled for UDP socket");
        // Without SO_BROADCAST the system refuses to send to a broadcast address.
        if (!m_socket.SetBroadcast(true)) return ReportError("setsockopt(SO_BROADCAST)");
    }
    return S_OK;
}

// Asks the system for the bound port, so a bind to port 0 yields the port really chosen. On
// failure out is 0, and a failing getsockname also closes the socket.
HRESULT CSocket::GetLocalPort(std::uint16_t& out)
{
    out = 0;
    platform::CSocketAddress local;
    if (!m_socket.IsOpen()) return E_FAIL;
    if (!m_socket.GetLocalAddress(local)) return ReportError("getsockname", platform::ErrnoToWsaError(errno));
    out = local.Port();
    return S_OK;
}

// In UDP listen mode the bound socket is the data socket; for TCP it is the separate listen
// handle. Failure gives 0 and closes nothing.
HRESULT CSocket::GetListenPort(std::uint16_t& out)
{
    out = 0;
    platform::CSocketAddress local;
    platform::CSocketHandle& socket = m_udpListen ? m_socket : m_listenSocket;
    if (!socket.IsOpen() || !socket.GetLocalAddress(local)) return E_FAIL;
    out = local.Port();
    return S_OK;
}

HRESULT CSocket::SetNonBlocking()
{
    if (!m_socket.IsOpen()) return E_FAIL;
    if (!m_socket.SetNonBlocking(true)) return ReportError("ioctlsocket");
    return S_OK;
}

// Takes the handle as a parameter because the listen socket registers for accepts and the data
// socket for reads and closes. A failure is logged but leaves the handle open for the caller to
// deal with.
HRESULT CSocket::AsyncSelect(platform::CSocketHandle& socket, std::uint32_t events)
{
    if (!socket.SelectNotifications(events, kNotificationMessage)) {
        Log(ELogCategory::Socket, "WSAAsyncSelect() returned error %s (%d)", platform::WsaErrorName(socket.LastError()),
            socket.LastError());
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CSocket::AsyncSelect(std::uint32_t events) { return AsyncSelect(m_socket, events); }

// Non-blocking mode is essential: ReceivePending receives until the socket would block, and a
// blocking socket would hang there. TCP_NODELAY sends small frames at once instead of holding them
// back to be merged; UDP has no such delay.
HRESULT CSocket::ConfigureConnected()
{
    if (!m_socket.IsOpen()) return E_FAIL;
    if (!m_socket.SetNonBlocking(true)) return ReportError("ioctlsocket");
    if (Failed(AsyncSelect(m_socket, kReadNotifications))) return E_FAIL;
    if (!m_udp && !m_socket.SetNoDelay(true)) return ReportError("setsockopt(TCP_NODELAY)");
    return S_OK;
}

// A negative localPort leaves the choice to the system, except in broadcast mode, which binds the
// destination port: port 5000 with localPort -1 binds local port 5000, so datagrams broadcast to
// that port arrive here as well.
HRESULT CSocket::Connect(const char* host, std::uint16_t port, std::int32_t localPort)
{
    m_lastErrorText.clear();
    if (!host) return FailWith("null address", E_POINTER);
    // Left set from an earlier Listen, this would make Send answer the last sender and
    // ReceivePending filter by peer.
    m_udpListen = false;
    std::uint16_t local = 0;
    bool localSet = false;
    if (localPort >= 0) {
        local = static_cast<std::uint16_t>(localPort);
        localSet = true;
    } else if (m_broadcast) {
        local = port;
        localSet = true;
    }
    std::string suffix = localSet ? platform::Format(" (local port %u)", static_cast<unsigned>(local)) : std::string();
    Log(ELogCategory::Socket, "connecting socket to '%s' on port %u%s...", host, static_cast<unsigned>(port),
        suffix.c_str());

    HRESULT hr = CreateAndBind(nullptr, local, false);
    if (Failed(hr)) return hr;

    platform::CSocketAddress remote;
    hr = ResolveAddress(remote, host, port);
    // A broadcast socket stays unconnected; Send names the destination for each datagram.
    if (Succeeded(hr) && !m_broadcast) {
        if (!m_socket.Connect(remote, &m_abortEvent, kConnectTimeoutMs)) hr = ReportError("connect");
    }
    if (Succeeded(hr)) {
        std::uint16_t bound = 0;
        // The port is read back because local may be 0; the success line then shows the real one.
        hr = GetLocalPort(bound);
        if (Succeeded(hr)) {
            suffix = platform::Format(" (local port %u)", static_cast<unsigned>(bound));
            hr = ConfigureConnected();
        }
    }
    if (Succeeded(hr)) {
        Log(ELogCategory::Socket, "socket connected to '%s' on port %u%s!", host, static_cast<unsigned>(port),
            suffix.c_str());
    } else {
        // A half-made socket never stays behind: the next attempt starts afresh.
        CloseDataSocket();
        Log(ELogCategory::Socket, "failed to connect socket to '%s' on port %u%s!", host, static_cast<unsigned>(port),
            suffix.c_str());
    }
    return hr;
}

// UDP has no connections to wait for, so the bound data socket is all it needs, and share has no
// effect there. TCP builds the listener in m_socket and then moves it to m_listenSocket.
HRESULT CSocket::Listen(const char* interfaceText, std::uint16_t port, bool share)
{
    m_lastErrorText.clear();
    const bool named = interfaceText && *interfaceText;
    const std::string where = named ? platform::Format("port %u on interface %s", static_cast<unsigned>(port), interfaceText)
                                    : platform::Format("port %u on all interfaces", static_cast<unsigned>(port));
    const char* bindTo = named ? interfaceText : nullptr;
    if (m_udp) {
        Log(ELogCategory::Socket, "Listening on UDP socket on %s!", where.c_str());
        m_udpListen = true;
        // Interface and port are kept so that Accept can bind the same place again after the
        // socket was closed.
        m_listenInterface = named ? interfaceText : "";
        m_listenPort = port;
        HRESULT hr = CreateAndBind(bindTo, port, false);
        // Port 0 binds a free port: after a loss the socket is bound to that same port again.
        if (Succeeded(hr) && port == 0) hr = GetLocalPort(m_listenPort);
        if (Succeeded(hr)) hr = SetNonBlocking();
        return hr;
    }
    Log(ELogCategory::Socket, "creating socket to listen on %s...", where.c_str());
    HRESULT hr = CreateAndBind(bindTo, port, share, true);
    if (Succeeded(hr) && !m_socket.Listen(1)) hr = ReportError("listen");
    // Lets Accept return at once when no connection is waiting.
    if (Succeeded(hr)) hr = SetNonBlocking();
    if (Succeeded(hr)) {
        // Moving the handle out frees m_socket for the accepted connection; Accept refuses to run
        // while m_socket is open.
        m_listenSocket.Adopt(m_socket.Detach(), false);
        hr = AsyncSelect(m_listenSocket, platform::CFdNotifier::kAccept);
        if (Failed(hr)) m_listenSocket.Close();
    }
    if (Succeeded(hr)) {
        Log(ELogCategory::Socket, "listening on %s!", where.c_str());
    } else {
        CloseQuietly();
        Log(ELogCategory::Socket, "failed to create listen socket on %s!", where.c_str());
    }
    return hr;
}

// TCP takes one connection at a time: E_FAIL while a data socket is open, and also when nobody is
// waiting, which is no error and is not logged. UDP succeeds without a datagram having arrived;
// the peer is fixed later by the first one.
HRESULT CSocket::Accept()
{
    if (m_udp) {
        if (!m_udpListen) return E_FAIL;
        if (!m_socket.IsOpen()) {
            // The bound socket was lost (an error or the owner's disconnect): bind a new one.
            HRESULT hr = CreateAndBind(m_listenInterface.empty() ? nullptr : m_listenInterface.c_str(), m_listenPort, false);
            if (Failed(hr)) return hr;
        }
        Log(ELogCategory::Socket, "accepted UPD socket connection (by default)!");
        return ConfigureConnected();
    }
    if (!m_listenSocket.IsOpen() || m_socket.IsOpen()) return E_FAIL;
    platform::CSocketAddress peer;
    const EIo result = m_listenSocket.Accept(m_socket, &peer);
    if (result == EIo::WouldBlock) return E_FAIL;
    // The code comes from the listen handle, where the call failed, not from the data socket.
    if (result != EIo::Done) return ReportError("accept", m_listenSocket.LastError());
    // Closing the previous connection kept its unread octets; they must not reach the reader of
    // this one.
    m_received.Clear();
    Log(ELogCategory::Socket, "accepted socket connection from %s!", FormatSocketAddress(peer).c_str());
    const HRESULT hr = ConfigureConnected();
    // A peer that could not be set up is dropped: a data socket left open would refuse every later
    // Accept, and the channel would never take a connection again.
    if (Failed(hr)) CloseDataSocket();
    return hr;
}

// S_OK means that all count octets were handed to the system. With raw set, the spy, the traffic
// dump and the echo check are skipped.
HRESULT CSocket::Send(const std::uint8_t* octets, std::uint32_t count, bool raw)
{
    if (!octets) return E_POINTER;
    if (count == 0 || !m_socket.IsOpen()) return E_FAIL;

    // Stays null for a connected socket, whose destination is already fixed.
    const platform::CSocketAddress* to = nullptr;
    if (m_broadcast) {
        to = &m_broadcastDestination;
    } else if (m_udpListen) {
        if (!m_lastSender.IsValid()) {
            // Nobody has sent yet, so there is nobody to answer: this send fails, the socket stays.
            const std::int32_t code = platform::kWsaEDestAddrReq;
            m_lastErrorText = platform::Format("socket error %s(%d) calling %s()", platform::WsaErrorName(code), code, "send");
            Log(ELogCategory::Socket, "%s() returned error %s (%d)", "send", platform::WsaErrorName(code), code);
            return E_FAIL;
        }
        to = &m_lastSender;
    }

    HRESULT hr = S_OK;
    // The time-out runs from here over the whole call; partial progress does not restart it.
    const std::uint32_t start = platform::MultimediaTime();
    std::uint32_t done = 0;
    std::uint32_t wouldBlock = 0;
    while (done < count) {
        std::size_t sent = 0;
        const EIo result = m_socket.Send(octets + done, count - done, sent, to);
        if (result == EIo::WouldBlock) {
            ++wouldBlock;
            if (platform::MultimediaTime() - start > m_timeoutMs) {
                hr = ReportError("send");
                break;
            }
            platform::SleepMs(kSendRetryMs);
            continue;
        }
        // Zero octets sent counts as an error; otherwise the loop could spin without progress.
        if (result != EIo::Done || sent == 0) {
            hr = ReportError("send");
            break;
        }
        // A send may be partial: of 100 octets with 60 taken, the next round offers the remaining
        // 40 from offset 60.
        done += static_cast<std::uint32_t>(sent);
    }
    if (wouldBlock > 0) {
        Log(ELogCategory::Socket, "send(%u) return WOULDBLOCK %u times (waited %u msec)", count - done, wouldBlock,
            platform::MultimediaTime() - start);
    }
    if (raw || done == 0) return hr;

    if (m_spy) m_spy->OnSent(done);
    DumpTraffic(ELogCategory::IoTx, octets, done);
    // Reads the echo back one octet at a time and stops at the first difference. After sending 01
    // 02 03, an echo of 01 FF fails at byte 2 of 3, and the third is not read. The echo flag keeps
    // these octets out of the received count and the dump in Read.
    if (m_echoSuppression) {
        for (std::uint32_t i = 0; i < done; ++i) {
            std::uint8_t echo = 0;
            const HRESULT readResult = Read(&echo, 1, true);
            if (Failed(readResult)) {
                Log(ELogCategory::IoRx, "ERROR receiving echo for byte %u of %u (receive failed, hr = %08X)", i + 1, done,
                    static_cast<unsigned>(readResult));
                return readResult;
            }
            if (echo != octets[i]) {
                Log(ELogCategory::IoRx, "ERROR receiving echo for byte %u of %u (received '%02X' instead of '%02X')", i + 1,
                    done, static_cast<unsigned>(echo), static_cast<unsigned>(octets[i]));
                return E_FAIL;
            }
        }
    }
    return hr;
}

// Polls without waiting. True does not promise octets: a TCP socket also polls readable when the
// partner has closed, which the next read then finds out.
bool CSocket::HasData()
{
    if (!m_socket.IsOpen()) return false;
    // Octets of a datagram that the last read left in the queue are read at once.
    if (!m_received.IsEmpty()) return true;
    const int ready = m_socket.PollReadable(0);
    if (ready < 0) {
        ReportError("select");
        return false;
    }
    return ready > 0;
}

// Moves what has already arrived into the queue and never waits for more; S_OK may mean that
// nothing came. It can queue more than wanted: with 10 wanted over TCP, a receive of 6 is followed
// by one with room for 10 again, so up to 16 may be queued, and Read leaves the rest for later.
HRESULT CSocket::ReceivePending(std::uint32_t wanted)
{
    std::uint32_t chunk = std::min(wanted, kMaxChunk);
    if (m_udp) chunk = std::max(chunk, kMinDatagramRoom);
    // A datagram is taken whole up to the largest chunk, however few octets are wanted now: the rest
    // waits in the queue, where a smaller room would have cut it off.
    const std::uint32_t room = m_udp ? kMaxChunk : chunk;
    std::uint8_t buffer[kMaxChunk];
    std::uint32_t taken = 0;
    std::uint32_t empty = 0;
    // The open check is repeated each round because the spy call or a close below can end the
    // socket meanwhile.
    while (m_socket.IsOpen() && taken < chunk) {
        std::memset(buffer, 0, room);
        std::size_t received = 0;
        bool truncated = false;
        platform::CSocketAddress from;
        const EIo result = m_socket.Receive(buffer, room, received, m_udp ? &from : nullptr, &truncated);
        if (result == EIo::WouldBlock) return S_OK;
        if (result != EIo::Done) return ReportError("recv2");
        if (truncated) Log(ELogCategory::Socket, "warning: recv returned WSAEMSGSIZE");
        // For TCP, zero octets is the partner's orderly end of the connection, not an error.
        if (received == 0) {
            if (m_udp) {
                // An empty datagram carries nothing and closes nothing.
                m_droppedEmpty.fetch_add(1, std::memory_order_relaxed);
                // Empty datagrams add nothing to taken, so without this limit a stream of them
                // could hold the caller in the loop.
                if (++empty >= kMaxEmptyDatagrams) return S_OK;
                continue;
            }
            Log(ELogCategory::Socket, "socket gracefully closed by the remote partner");
            CloseDataSocket();
            return S_OK;
        }
        if (m_udpListen && !TakeFromPeer(from, received)) continue;
        // Set only after the peer check, so in listen mode replies go to the accepted peer and not
        // to a refused sender.
        if (m_udp) m_lastSender = from;
        const auto count = static_cast<std::uint32_t>(received);
        if (m_spy) m_spy->OnReceivedData(buffer, count);
        // The octets arrived, so they are queued even when the spy closed the socket (a watched word);
        // then nothing more is received.
        if (Failed(m_received.Write(buffer, count))) return E_OUTOFMEMORY;
        taken += count;
    }
    return S_OK;
}

// Fills buffer with exactly count octets or fails, serving queued ones first, even after the
// socket closed. The time-out limits the silence since the last octets, not the whole read: at 200
// ms, five octets coming 150 ms apart take about 750 ms and still succeed.
HRESULT CSocket::Read(std::uint8_t* buffer, std::uint32_t count, bool echo)
{
    if (!buffer) return E_POINTER;
    if (count == 0 || (!m_socket.IsOpen() && m_received.IsEmpty())) return E_FAIL;

    std::uint32_t taken = m_received.Read(buffer, count);
    std::uint32_t lastOctet = platform::MultimediaTime();
    while (m_socket.IsOpen() && taken < count) {
        // A receive error ends the loop but not the method: octets already taken are still
        // reported, and the result is kIOErrTimeout, with the cause in the last error text.
        if (Failed(ReceivePending(count - taken))) break;
        const std::uint32_t more = m_received.Read(buffer + taken, count - taken);
        taken += more;
        if (more > 0) {
            lastOctet = platform::MultimediaTime();
        } else if (platform::MultimediaTime() - lastOctet > m_timeoutMs) {
            break;
        }
        // Leaves before the wait, which needs an open descriptor and would only delay a finished
        // read.
        if (taken >= count || !m_socket.IsOpen()) break;

        platform::CEvent* events[1] = {&m_abortEvent};
        platform::SWaitFd fds[1] = {{m_socket.Fd(), POLLIN, 0}};
        const platform::SWaitResult waited = platform::WaitAny(events, fds, kReadWaitMs, true);
        // An abort closes the data socket, and the loop condition then ends the read.
        if (waited.IsEvent(0)) {
            CloseDataSocket();
        }
        // Keeps the thread's messages moving during a long read; the loop head tests the socket
        // again afterwards.
        if (platform::CMessageQueue* queue = platform::CMessageQueue::ForCurrentThread()) queue->PumpPending();
    }

    if (taken > 0 && !echo) {
        if (m_spy) m_spy->OnReceived(taken);
        DumpTraffic(ELogCategory::IoRx, buffer, taken);
    }
    // A short read gives the same result whether by silence, error, abort or close. The octets
    // that did come are in buffer, but their number is not returned.
    if (taken == count) return S_OK;
    Log(ELogCategory::IoRx, echo ? " TIMEOUT supressing echo" : " TIMEOUT");
    return kIOErrTimeout;
}

// The address octets are copied in network order, so ipv4[0] is the first number of the dotted
// form. Any other family leaves out at its defaults, port included.
void CSocket::Fill(const platform::CSocketAddress& address, SSocketAddress& out)
{
    out = SSocketAddress();
    if (address.Family() == AF_INET) {
        const auto* a4 = reinterpret_cast<const sockaddr_in*>(address.Get());
        std::memcpy(out.ipv4, &a4->sin_addr, 4);
    } else if (address.Family() == AF_INET6) {
        const auto* a6 = reinterpret_cast<const sockaddr_in6*>(address.Get());
        out.isIPv6 = 1;
        std::memcpy(out.ipv6, &a6->sin6_addr, 16);
    } else {
        return;
    }
    out.port = address.Port();
}

HRESULT CSocket::GetLocalAddress(SSocketAddress& out)
{
    out = SSocketAddress();
    platform::CSocketAddress local;
    if (!m_socket.IsOpen() || !m_socket.GetLocalAddress(local)) return E_FAIL;
    Fill(local, out);
    return S_OK;
}

// The system's own peer comes first. The fallback tests m_udp rather than m_udpListen, so a
// broadcast socket reports its last sender as well.
HRESULT CSocket::GetPeerAddress(SSocketAddress& out)
{
    out = SSocketAddress();
    if (!m_socket.IsOpen()) return E_FAIL;
    platform::CSocketAddress peer;
    if (m_socket.GetPeerAddress(peer)) {
        Fill(peer, out);
        return S_OK;
    }
    // An unconnected datagram socket (UDP listen mode) answers its last sender.
    if (m_udp && m_lastSender.IsValid()) {
        Fill(m_lastSender, out);
        return S_OK;
    }
    return E_FAIL;
}

// An empty list counts as failure, so S_OK guarantees at least one address.
HRESULT CSocket::GetLocalAddresses(std::vector<std::string>& out, bool ipv6)
{
    out.clear();
    if (platform::GetLocalAddresses(ipv6, out) != 0) return E_FAIL;
    return out.empty() ? E_FAIL : S_OK;
}

// Accepts any length and checks it before reading each part, so a cut-off address still gives a
// printable text.
std::string FormatSocketAddress(const sockaddr* address, socklen_t length)
{
    if (!address || length < static_cast<socklen_t>(sizeof(sa_family_t))) return "[INVALID_ADDRESS]:0";
    const auto* octets = reinterpret_cast<const std::uint8_t*>(address);
    // IPv4 and IPv6 both keep the port in octets 2 and 3, high octet first: 1F 90 gives 0x1F90 =
    // 8080.
    const unsigned port = length >= 4 ? static_cast<unsigned>(octets[2] << 8 | octets[3]) : 0u;
    if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        return platform::Format("%u.%u.%u.%u:%u", octets[4], octets[5], octets[6], octets[7], port);
    }
    if (address->sa_family == AF_INET6) {
        const std::string text = platform::CSocketAddress::FromSockaddr(address, length).ToString();
        if (text.empty() || length < static_cast<socklen_t>(sizeof(sockaddr_in6))) {
            return platform::Format("[INVALID_ADDRESS]:%u", port);
        }
        return text;
    }
    // Shows up to four octets after the port position, padded with zeros: a length of 6 copies
    // two. The test for more than 4 keeps the unsigned subtraction from wrapping round.
    std::uint8_t rest[4] = {};
    std::memcpy(rest, octets + 4, std::min<std::size_t>(4, length > 4 ? static_cast<std::size_t>(length) - 4 : 0));
    return platform::Format("<fam=%u;%u.%u.%u.%u:%u>", static_cast<unsigned>(address->sa_family), rest[0], rest[1],
                            rest[2], rest[3], port);
}

std::string FormatSocketAddress(const platform::CSocketAddress& address)
{
    return FormatSocketAddress(address.Get(), address.Length());
}
