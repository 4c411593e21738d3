#pragma once
// One socket descriptor and the calls the driver makes on it, in a form that hides the small traps of
// the Linux socket API:
// - every send uses MSG_NOSIGNAL, so a peer that went away gives EPIPE (WSAECONNRESET) and never SIGPIPE;
// - every call interrupted by a signal (EINTR) is repeated;
// - failures are kept as Windows Sockets codes (ErrnoToWsaError), which the socket texts print by name;
// - connect never blocks for the kernel's two minutes: it runs non-blocking and waits for the result,
//   a time-out, or an abort event that another thread sets (the stop of the connection thread);
// - descriptors are close-on-exec.
//
// Readiness notifications (CFdNotifier) are one-shot: SelectNotifications asks for them on the calling
// thread's message queue, and each Receive re-arms the read notification, each Accept the accept
// notification. A peer that keeps sending while nobody reads therefore wakes the owner once, not in a
// loop.
//
// Threads: the owner thread makes every call. IsOpen and Fd may be read from any thread (the descriptor
// is atomic), so another thread can ask whether a socket exists; closing is the owner's.

#include "platform/CFdNotifier.h"
#include "platform/CSocketAddress.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace platform {

class CEvent;

class CSocketHandle {
public:
    CSocketHandle() = default;
    // Closes the socket.
    ~CSocketHandle();
    CSocketHandle(const CSocketHandle&) = delete;
    CSocketHandle& operator=(const CSocketHandle&) = delete;

    // A new socket of the family (AF_INET, AF_INET6), stream (TCP) or datagram (UDP). False when one is
    // already open (WSAEINVAL) or socket() failed.
    bool Create(int family, bool datagram);
    // Takes over a descriptor that accept or a test made. A socket already open is closed first.
    void Adopt(int fd, bool datagram);

    bool IsOpen() const { return m_fd.load(std::memory_order_acquire) >= 0; }
    int Fd() const { return m_fd.load(std::memory_order_acquire); }
    bool IsDatagram() const { return m_datagram; }

    // Cancels the notifications and closes the descriptor; afterwards the handle is -1. True when a
    // socket was open (so a caller that logs "socket closed" does it once).
    bool Close();
    // Cancels the notifications and gives the descriptor away without closing it (-1 when none); the
    // handle is -1 afterwards. For moving a socket to another handle (Adopt).
    int Detach();

    // Socket options. ShareAddress is SO_REUSEADDR (never SO_REUSEPORT, which would let another process
    // take over the port's connections).
    bool SetReuseAddress(bool on);
    bool SetBroadcast(bool on);
    bool SetNoDelay(bool on);
    bool SetNonBlocking(bool on);
    bool SetSendBufferSize(int octets);
    bool SetReceiveBufferSize(int octets);

    bool Bind(const CSocketAddress& address);
    bool Listen(int backlog);

    // Result of Accept, Connect, Send and Receive.
    enum class EIo {
        Done,        // the call did what it should (Receive: count octets, 0 = orderly close or empty datagram)
        WouldBlock,  // non-blocking and nothing to do now (WSAEWOULDBLOCK)
        Failed,      // LastError() tells why
    };

    // Takes one pending connection into peer (closed before). The accepted socket is blocking; the
    // accept notification is re-armed whatever the outcome.
    EIo Accept(CSocketHandle& peer, CSocketAddress* peerAddress);

    // Connects, waiting at most timeoutMs (real monotonic time) and ending early when abortEvent (may be
    // null) is set; an abort fails with WSAEINTR, a time-out with WSAETIMEDOUT. The socket's blocking
    // mode is as before afterwards. A datagram socket connects at once.
    bool Connect(const CSocketAddress& address, CEvent* abortEvent, std::uint32_t timeoutMs);

    // Sends up to count octets (to `to` when given: sendto), MSG_NOSIGNAL; count receives what went out.
    EIo Send(const void* octets, std::size_t count, std::size_t& sent, const CSocketAddress* to = nullptr);

    // Receives up to room octets. For a datagram socket, from (when given) receives the sender, and
    // truncated tells that the datagram was bigger than room (the rest is lost, as WSAEMSGSIZE).
    // Re-arms the read notification whatever the outcome.
    EIo Receive(void* buffer, std::size_t room, std::size_t& received, CSocketAddress* from = nullptr,
                bool* truncated = nullptr);

    // Readable within timeoutMs (0: now)? 1 yes (data, a pending close or an error), 0 no, -1 failure.
    int PollReadable(std::uint32_t timeoutMs);

    bool GetLocalAddress(CSocketAddress& out) const;
    bool GetPeerAddress(CSocketAddress& out) const;
    // The pending error of the socket (SO_ERROR) as a Windows Sockets code.
    std::int32_t PendingError() const;

    // Notifications of the interest bits (CFdNotifier::kRead, kAccept, kClose ...) as messages to the
    // calling thread's queue. False when no socket is open or the notifier refused (LastError set).
    bool SelectNotifications(std::uint32_t interest, std::uint32_t messageCode = kMessageFdNotify,
                             IMessageHandler* handler = nullptr);
    void CancelNotifications();
    bool HasNotifications() const { return m_notifier.IsRegistered(); }

    // The Windows Sockets code of the last failed call on this handle (0 after a success), and errno.
    std::int32_t LastError() const { return m_lastError; }
    int LastErrno() const { return m_lastErrno; }

private:
    bool Fail(int error);
    bool Succeed();

    std::atomic<int> m_fd{-1};
    bool m_datagram = false;
    std::int32_t m_lastError = 0;
    int m_lastErrno = 0;
    CFdNotifier m_notifier;
};

}  // namespace platform
