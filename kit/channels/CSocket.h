#pragma once
// One TCP or UDP connection over IPv4 or IPv6, owned by a channel (the Ethernet and RAS kinds) and used
// by its connection thread: it connects to a remote address (optionally from a fixed local port), or
// listens and accepts; it sends with bounded retries while the socket would block; and it reads an exact
// number of octets within a time-out from a queue that it fills from the socket.
//
// Once connected the socket is non-blocking, and its readiness arrives as a one-shot notification message
// (code kNotificationMessage) on the message queue of the thread that connected or accepted, which only
// wakes that thread's wait; the next receive (accept) re-arms it, so unread input never makes the thread
// spin. Every octet is reported to the owner's traffic spy and dumped to the log.
//
// Log lines go to category SOCKET unless said otherwise. Failed socket calls go through ReportError: the
// last error text holds the reason ("socket error WSAECONNREFUSED(10061) calling connect()"), the data
// socket is closed, and the owner sees the link as lost on its next check.
//
// UDP:
// - a zero-length datagram is ignored (it closes nothing) and counted (GetDroppedInput);
// - in listen mode the bound socket is the data socket. The first sender takes the link: only its
//   address and port feed the queue and get the answers (sendto). A datagram of any other sender is
//   dropped, counted, and logged once per sender. The peer is released with the link (the data socket
//   closed: a loss, the inactivity close, a forced disconnect); the next Accept binds a new socket and
//   the next sender takes it;
// - in broadcast mode Connect binds the remote port locally and does not connect; every send goes to
//   the broadcast destination, and only the datagrams' octets reach the reader (the sender's address is
//   kept apart, GetLastSender).
//
// Threads: the connection thread makes every call, except AbortIO and IsConnected, which any thread
// may call (the abort event and the socket handle are safe to share).

#include "kit/CSafeHVALUE.h"
#include "kit/channels/CChunkQueue.h"
#include "kit/channels/SSocketAddress.h"
#include "platform/CEvent.h"
#include "platform/CSocketAddress.h"
#include "platform/CSocketHandle.h"

#include <sys/socket.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct SPhysicalLayerSpy;

class CSocket : public CSafeHVALUE {
public:
    // Input the socket received and dropped (UDP), since the socket was made.
    struct SDroppedInput {
        std::uint32_t EmptyDatagrams = 0;    // zero-length datagrams
        std::uint32_t ForeignDatagrams = 0;  // listen mode: datagrams of a sender other than the peer
        std::uint64_t ForeignOctets = 0;     // their octets
    };

    static constexpr std::uint32_t kDefaultTimeoutMs = 2000;
    // Most octets one ReceivePending call takes; UDP receives at least kMinDatagramRoom at a time.
    static constexpr std::uint32_t kMaxChunk = 16768;
    static constexpr std::uint32_t kMinDatagramRoom = 4096;
    // Read waits in steps of kReadWaitMs; Send retries a would-block every kSendRetryMs.
    static constexpr std::uint32_t kReadWaitMs = 50;
    static constexpr std::uint32_t kSendRetryMs = 100;
    // A connect that the peer neither accepts nor refuses fails after this long (unless the abort event
    // ends it earlier): the Linux default would be about two minutes.
    static constexpr std::uint32_t kConnectTimeoutMs = 21000;
    // Empty datagrams ReceivePending skips in one call before it returns.
    static constexpr std::uint32_t kMaxEmptyDatagrams = 64;
    // Other senders logged by name while a UDP listener holds one peer (the rest only count).
    static constexpr std::size_t kMaxLoggedSenders = 16;
    // The notification message of the socket on its thread's queue.
    static constexpr std::uint32_t kNotificationMessage = 0x08D8;

    // Closed, time-out 2000 ms. spy (may be null) gets the traffic callbacks; it must outlive the socket.
    CSocket(const TIOApi<CIOGlobals>& owner, SPhysicalLayerSpy* spy);
    ~CSocket() override;
    CSocket(const CSocket&) = delete;
    CSocket& operator=(const CSocket&) = delete;

    // Stores the time-out and the mode (broadcast only together with UDP).
    HRESULT Initialize(std::uint32_t timeoutMs, bool udp, bool broadcast, bool ipv6);
    // Connects to host (a name or an address text) and port, from localPort (-1: any; in broadcast mode
    // the remote port). In broadcast mode only binds and prepares the destination.
    HRESULT Connect(const char* host, std::uint16_t port, std::int32_t localPort = -1);
    // TCP: binds and listens with a backlog of 1. The listen socket always has SO_REUSEADDR, so that the
    // port can be bound again at once while connections of an earlier listener linger in TIME_WAIT (it
    // never lets a second listener take the port); share only adds the "Port is being shared" line.
    // UDP: binds the data socket. interfaceText empty or null: all interfaces.
    HRESULT Listen(const char* interfaceText, std::uint16_t port, bool share);
    // TCP: takes a waiting peer (E_FAIL without a log line when none waits). UDP listen mode: the bound
    // socket counts as connected (bound anew after a loss).
    HRESULT Accept();
    // Sends all count octets. raw skips the spy, the dump and the echo check.
    HRESULT Send(const std::uint8_t* octets, std::uint32_t count, bool raw = false);
    // Octets wait: queued already, or the data socket is readable now (data, or a close to take).
    bool HasData();
    // Exactly count octets within the time-out, counted from the last octet that arrived: S_OK, or
    // kIOErrTimeout (0x8004E000) with what came so far in buffer. echo: reading back own octets.
    HRESULT Read(std::uint8_t* buffer, std::uint32_t count, bool echo = false);
    // Moves what the socket holds (up to about wanted octets) into the queue.
    HRESULT ReceivePending(std::uint32_t wanted);

    HRESULT ResolveAddress(platform::CSocketAddress& out, const char* host, std::uint16_t port);
    HRESULT CreateAndBind(const char* localHost, std::uint16_t localPort, bool reuse);
    // The port the data socket is bound to (E_FAIL without one).
    HRESULT GetLocalPort(std::uint16_t& out);
    // The port the listen socket (TCP) or the listening datagram socket (UDP) is bound to.
    HRESULT GetListenPort(std::uint16_t& out);
    // Non-blocking, read notifications to the calling thread, no-delay for TCP.
    HRESULT ConfigureConnected();
    HRESULT SetNonBlocking();
    // Notifications of the events (platform::CFdNotifier bits) of the data socket to the calling thread.
    HRESULT AsyncSelect(std::uint32_t events);
    // Records the failure of call (the Windows Sockets code of the handle that failed), logs it, closes
    // the data socket; always E_FAIL.
    HRESULT ReportError(const char* call);
    HRESULT ReportError(const char* call, std::int32_t code);

    HRESULT GetLocalAddress(SSocketAddress& out);
    HRESULT GetPeerAddress(SSocketAddress& out);
    // The addresses of this host's interfaces of one family, as texts. S_OK when at least one was found.
    static HRESULT GetLocalAddresses(std::vector<std::string>& out, bool ipv6);

    // For the owner.
    // A data socket exists (any thread).
    bool IsConnected() const { return m_socket.IsOpen(); }
    bool IsListening() const { return m_listenSocket.IsOpen(); }
    // Closes the data socket, logging "socket closed" when there was one; the handle is -1 afterwards.
    // Returns whether a socket was closed.
    bool CloseDataSocket();
    // Closes the listen socket, logging "listen socket closed" when there was one.
    bool CloseListenSocket();
    // Closes both sockets and stops the notifications (the owner's termination).
    void Cleanup();
    // Sets the abort event: a Read or a connect in progress ends (any thread).
    void AbortIO() { m_abortEvent.Set(); }
    platform::CEvent& GetAbortEvent() { return m_abortEvent; }

    const std::string& GetLastErrorText() const { return m_lastErrorText; }
    void SetEchoSuppression(bool on) { m_echoSuppression = on; }
    bool GetEchoSuppression() const { return m_echoSuppression; }
    std::uint32_t GetTimeout() const { return m_timeoutMs; }
    bool IsUDP() const { return m_udp; }
    bool IsIPv6() const { return m_ipv6; }
    bool IsBroadcast() const { return m_broadcast; }
    const platform::CSocketAddress& GetBroadcastDestination() const { return m_broadcastDestination; }
    // The sender of the last datagram (UDP), invalid before the first.
    const platform::CSocketAddress& GetLastSender() const { return m_lastSender; }
    // The sender that holds a UDP listener's link (invalid: none yet).
    const platform::CSocketAddress& GetUdpPeer() const { return m_udpPeer; }
    // What was dropped (any thread).
    SDroppedInput GetDroppedInput() const;
    // Octets received and not yet read.
    std::uint32_t GetQueuedCount() const { return m_received.GetCount(); }

private:
    // CreateAndBind for a TCP listen socket: SO_REUSEADDR always (see Listen), the shared-port line only
    // when share.
    HRESULT CreateAndBind(const char* localHost, std::uint16_t localPort, bool reuse, bool listening);
    HRESULT AsyncSelect(platform::CSocketHandle& socket, std::uint32_t events);
    HRESULT FailWith(const char* text, HRESULT result);
    void CloseQuietly();
    // UDP listen mode: true when a datagram of from (octets long) may feed the queue; the first sender
    // is taken as the peer, any other is dropped, counted and logged once.
    bool TakeFromPeer(const platform::CSocketAddress& from, std::size_t octets);
    void ReleaseUdpPeer();
    static void Fill(const platform::CSocketAddress& address, SSocketAddress& out);

    platform::CSocketHandle m_socket;
    platform::CSocketHandle m_listenSocket;
    platform::CEvent m_abortEvent{platform::CEvent::EReset::Automatic};
    std::uint32_t m_timeoutMs = kDefaultTimeoutMs;
    CChunkQueue m_received;
    std::string m_lastErrorText;
    SPhysicalLayerSpy* m_spy = nullptr;
    bool m_udp = false;
    bool m_ipv6 = false;
    bool m_broadcast = false;
    platform::CSocketAddress m_broadcastDestination;
    bool m_echoSuppression = false;
    // UDP listen mode: the bound socket is the data socket, bound anew by Accept after a loss.
    bool m_udpListen = false;
    std::string m_listenInterface;
    std::uint16_t m_listenPort = 0;
    platform::CSocketAddress m_lastSender;
    platform::CSocketAddress m_udpPeer;
    std::vector<platform::CSocketAddress> m_refusedSenders;
    bool m_refusedSendersFull = false;
    std::atomic<std::uint32_t> m_droppedEmpty{0};
    std::atomic<std::uint32_t> m_droppedForeign{0};
    std::atomic<std::uint64_t> m_droppedForeignOctets{0};
};

// The text of a socket address for log lines: IPv4 "10.1.2.3:5000", IPv6 "[::1]:2404" (or
// "[INVALID_ADDRESS]:%u"), another family "<fam=%u;%u.%u.%u.%u:%u>".
std::string FormatSocketAddress(const sockaddr* address, socklen_t length);
std::string FormatSocketAddress(const platform::CSocketAddress& address);
