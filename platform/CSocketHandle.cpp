/*
 * Owns one socket descriptor and wraps the socket calls, with Windows-style error numbers beside
 * the errno. Most operations end in Succeed or Fail, which set both error fields, so the last
 * error describes the latest such call. Calls that move data report Done, WouldBlock or Failed,
 * and they rearm the notifier so that a handler chosen through SelectNotifications hears of the
 * next event. The descriptor is atomic and is taken out by exchange, and the notifier is cancelled
 * before the descriptor leaves the handle.
 */
#include "platform/CSocketHandle.h"

#include "platform/CEvent.h"
#include "platform/ErrorMap.h"
#include "platform/SocketErrors.h"
#include "platform/Wait.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <span>

namespace platform {

namespace {

bool IsWouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

}  // namespace

CSocketHandle::~CSocketHandle() { Close(); }

// Takes the errno as an argument so that callers can save it before clean-up calls change it. The
// false result lets them return the call directly.
bool CSocketHandle::Fail(int error)
{
    m_lastErrno = error;
    m_lastError = ErrnoToWsaError(error);
    return false;
}

bool CSocketHandle::Succeed()
{
    m_lastErrno = 0;
    m_lastError = 0;
    return true;
}

bool CSocketHandle::Create(int family, bool datagram)
{
    // An open handle is refused rather than replaced, so its descriptor is not lost; Adopt, in
    // contrast, closes the old one.
    if (IsOpen()) return Fail(EINVAL);
    // Close-on-exec keeps the socket from leaking into programs this process starts.
    const int fd = ::socket(family, (datagram ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
    if (fd < 0) return Fail(errno);
    m_datagram = datagram;
    m_fd.store(fd, std::memory_order_release);
    return Succeed();
}

// Takes ownership of fd, after closing what the handle held. datagram must match the real socket
// type, because Connect and Receive choose their way by it.
void CSocketHandle::Adopt(int fd, bool datagram)
{
    Close();
    m_datagram = datagram;
    m_fd.store(fd, std::memory_order_release);
    Succeed();
}

// Passes ownership to the caller without closing; gives -1 when there was nothing to pass.
int CSocketHandle::Detach()
{
    m_notifier.Cancel();
    return m_fd.exchange(-1, std::memory_order_acq_rel);
}

bool CSocketHandle::Close()
{
    // Cancelled before the close, because the kernel may give the same descriptor number to a new
    // file straight afterwards.
    m_notifier.Cancel();
    // The exchange lets only one of two concurrent callers get the descriptor, so it is closed
    // once.
    const int fd = m_fd.exchange(-1, std::memory_order_acq_rel);
    if (fd < 0) return false;
    ::close(fd);  // never retried on EINTR: the descriptor is gone either way on Linux
    return true;
}

namespace {

bool SetIntOption(int fd, int level, int name, int value)
{
    return ::setsockopt(fd, level, name, &value, sizeof(value)) == 0;
}

}  // namespace

bool CSocketHandle::SetReuseAddress(bool on)
{
    return SetIntOption(Fd(), SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0) ? Succeed() : Fail(errno);
}

bool CSocketHandle::SetBroadcast(bool on)
{
    return SetIntOption(Fd(), SOL_SOCKET, SO_BROADCAST, on ? 1 : 0) ? Succeed() : Fail(errno);
}

bool CSocketHandle::SetNoDelay(bool on)
{
    return SetIntOption(Fd(), IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0) ? Succeed() : Fail(errno);
}

bool CSocketHandle::SetSendBufferSize(int octets)
{
    // Linux doubles the requested size for its own bookkeeping, so reading the option back gives a
    // different number.
    return SetIntOption(Fd(), SOL_SOCKET, SO_SNDBUF, octets) ? Succeed() : Fail(errno);
}

bool CSocketHandle::SetReceiveBufferSize(int octets)
{
    return SetIntOption(Fd(), SOL_SOCKET, SO_RCVBUF, octets) ? Succeed() : Fail(errno);
}

bool CSocketHandle::SetNonBlocking(bool on)
{
    const int fd = Fd();
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return Fail(errno);
    // Changes only the one flag and keeps the others; the second fcntl is skipped when the mode is
    // already right.
    const int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (wanted != flags && ::fcntl(fd, F_SETFL, wanted) < 0) return Fail(errno);
    return Succeed();
}

bool CSocketHandle::Bind(const CSocketAddress& address)
{
    if (::bind(Fd(), address.Get(), address.Length()) != 0) return Fail(errno);
    return Succeed();
}

bool CSocketHandle::Listen(int backlog)
{
    if (::listen(Fd(), backlog) != 0) return Fail(errno);
    return Succeed();
}

CSocketHandle::EIo CSocketHandle::Accept(CSocketHandle& peer, CSocketAddress* peerAddress)
{
    // Closed before the attempt, so peer is empty whenever the result is not Done.
    peer.Close();
    CSocketAddress address;
    socklen_t length = CSocketAddress::Capacity();
    int fd = -1;
    do {
        // accept4 overwrites length, so each attempt starts again with the full room.
        length = CSocketAddress::Capacity();
        // The new socket starts out blocking on Linux, even when the listening one is
        // non-blocking.
        fd = ::accept4(Fd(), address.Get(), &length, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    // Saved at once, because Rearm may change errno.
    const int error = errno;
    m_notifier.Rearm(CFdNotifier::kAccept);
    if (fd < 0) {
        Fail(error);
        return IsWouldBlock(error) ? EIo::WouldBlock : EIo::Failed;
    }
    address.SetLength(length);
    if (peerAddress) *peerAddress = address;
    peer.Adopt(fd, false);
    Succeed();
    return EIo::Done;
}

// Connects a stream socket without blocking in connect itself, so that abortEvent or the time-out
// can end the wait. The socket's blocking mode is put back on every way out after it was changed.
// On failure the handle stays open, and closing it is left to the caller.
bool CSocketHandle::Connect(const CSocketAddress& address, CEvent* abortEvent, std::uint32_t timeoutMs)
{
    const int fd = Fd();
    if (fd < 0) return Fail(EBADF);
    // For a datagram socket connect only records the peer, so there is nothing to wait for.
    if (m_datagram) {
        int rc = -1;
        do {
            rc = ::connect(fd, address.Get(), address.Length());
        } while (rc != 0 && errno == EINTR);
        return rc == 0 ? Succeed() : Fail(errno);
    }

    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return Fail(errno);
    if ((flags & O_NONBLOCK) == 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return Fail(errno);
    auto restore = [&]() {
        if ((flags & O_NONBLOCK) == 0) ::fcntl(fd, F_SETFL, flags);
    };

    int rc = ::connect(fd, address.Get(), address.Length());
    if (rc == 0) {
        restore();
        return Succeed();
    }
    // An interrupted connect goes on in the background, exactly like one in progress.
    if (errno != EINPROGRESS && errno != EINTR) {
        // Taken before restore, whose fcntl could overwrite it.
        const int error = errno;
        restore();
        return Fail(error);
    }

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    CEvent* events[1] = {abortEvent};
    // Without an abort event the span is empty, so WaitAny is not handed a null pointer.
    std::span<CEvent* const> eventSpan(events, abortEvent ? 1 : 0);
    for (;;) {
        const auto now = Clock::now();
        std::uint32_t left = 0;
        if (timeoutMs == kInfinite) {
            left = kInfinite;
        } else if (now < deadline) {
            // Rounded up: with 0.4 ms left it waits 1 ms, where rounding down would give 0 and
            // spin until the deadline. Once the deadline has passed, left stays 0 and the socket
            // is checked without waiting.
            left = static_cast<std::uint32_t>(
                std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
        }
        SWaitFd fds[1] = {{fd, POLLOUT, 0}};
        const SWaitResult result = WaitAny(eventSpan, fds, left, false);
        if (result.status == EWaitStatus::Event) {
            restore();
            return Fail(EINTR);  // WSAEINTR: the blocking call was cancelled
        }
        if (result.status == EWaitStatus::Fd) break;
        if (result.status == EWaitStatus::Timeout) {
            // A time-out reported before the deadline is not final; the loop goes round with the
            // time that remains.
            if (timeoutMs != kInfinite && Clock::now() >= deadline) {
                restore();
                return Fail(ETIMEDOUT);
            }
            continue;
        }
        const int error = errno;
        restore();
        // A failure must not be recorded as error 0, which would read as success.
        return Fail(error ? error : EINVAL);
    }
    // Becoming writable only says that the attempt is over. SO_ERROR tells how it ended: 0 when
    // connected, or for example ECONNREFUSED.
    int pending = 0;
    socklen_t length = sizeof(pending);
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) != 0) pending = errno;
    restore();
    return pending == 0 ? Succeed() : Fail(pending);
}

// Makes one successful call at most, so a stream socket may take fewer octets than count; the
// caller goes on from sent.
CSocketHandle::EIo CSocketHandle::Send(const void* octets, std::size_t count, std::size_t& sent,
                                       const CSocketAddress* to)
{
    sent = 0;
    ssize_t rc = -1;
    do {
        if (to) {
            // MSG_NOSIGNAL turns a send to a closed connection into EPIPE; otherwise SIGPIPE would
            // by default end the process.
            rc = ::sendto(Fd(), octets, count, MSG_NOSIGNAL, to->Get(), to->Length());
        } else {
            rc = ::send(Fd(), octets, count, MSG_NOSIGNAL);
        }
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        const int error = errno;
        // Writability is awaited only after the socket refused octets, whereas Accept and Receive
        // rearm after every attempt.
        if (IsWouldBlock(error)) m_notifier.Rearm(CFdNotifier::kWrite);
        Fail(error);
        return IsWouldBlock(error) ? EIo::WouldBlock : EIo::Failed;
    }
    sent = static_cast<std::size_t>(rc);
    Succeed();
    return EIo::Done;
}

// Done with received at 0 means, for a stream and a room above 0, that the peer has ended its
// sending; for a datagram socket it can be an empty datagram.
CSocketHandle::EIo CSocketHandle::Receive(void* buffer, std::size_t room, std::size_t& received,
                                          CSocketAddress* from, bool* truncated)
{
    received = 0;
    if (truncated) *truncated = false;
    CSocketAddress sender;
    socklen_t length = CSocketAddress::Capacity();
    ssize_t rc = -1;
    // MSG_TRUNC makes a datagram socket tell the real size of a datagram bigger than the room; on a
    // stream socket it would discard octets, so it is only used with datagrams.
    const int flags = m_datagram ? MSG_TRUNC : 0;
    do {
        length = CSocketAddress::Capacity();
        rc = ::recvfrom(Fd(), buffer, room, flags, m_datagram ? sender.Get() : nullptr, m_datagram ? &length : nullptr);
    } while (rc < 0 && errno == EINTR);
    const int error = errno;
    m_notifier.Rearm(CFdNotifier::kRead);
    if (rc < 0) {
        Fail(error);
        return IsWouldBlock(error) ? EIo::WouldBlock : EIo::Failed;
    }
    if (m_datagram) {
        sender.SetLength(length);
        if (from) *from = sender;
        // A datagram of 1500 octets read into a room of 512 gives rc 1500: truncated becomes true
        // and received is 512. The other 988 octets are gone.
        if (static_cast<std::size_t>(rc) > room) {
            if (truncated) *truncated = true;
            rc = static_cast<ssize_t>(room);
        }
    }
    received = static_cast<std::size_t>(rc);
    Succeed();
    return EIo::Done;
}

// Gives 1 when a read would not block, 0 on time-out and -1 on failure. A hang-up or socket error
// also counts as 1, so the next Receive is what reports it.
int CSocketHandle::PollReadable(std::uint32_t timeoutMs)
{
    pollfd entry{Fd(), POLLIN, 0};
    using Clock = std::chrono::steady_clock;
    // A fixed end time, so waits interrupted by signals do not add up to more than timeoutMs.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int wait = 0;
        if (timeoutMs == kInfinite) {
            wait = -1;
        } else {
            const auto now = Clock::now();
            wait = now < deadline
                       ? static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count())
                       : 0;
        }
        const int rc = ::poll(&entry, 1, wait);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) {
            Fail(errno);
            return -1;
        }
        if (rc > 0 && (entry.revents & POLLNVAL) != 0) {
            Fail(EBADF);
            return -1;
        }
        // A time-out is no error here, so it clears the last error too.
        Succeed();
        return rc > 0 ? 1 : 0;
    }
}

// The address queries leave the last error alone; a false result comes with an empty address.
bool CSocketHandle::GetLocalAddress(CSocketAddress& out) const
{
    out = CSocketAddress();
    socklen_t length = CSocketAddress::Capacity();
    if (::getsockname(Fd(), out.Get(), &length) != 0) return false;
    out.SetLength(length);
    return true;
}

bool CSocketHandle::GetPeerAddress(CSocketAddress& out) const
{
    out = CSocketAddress();
    socklen_t length = CSocketAddress::Capacity();
    if (::getpeername(Fd(), out.Get(), &length) != 0) {
        out = CSocketAddress();
        return false;
    }
    out.SetLength(length);
    return true;
}

// Reading SO_ERROR also clears it in the kernel, so a second call gives the code for 0 unless a
// new error came in between. The handle's own last error is not touched.
std::int32_t CSocketHandle::PendingError() const
{
    int pending = 0;
    socklen_t length = sizeof(pending);
    if (::getsockopt(Fd(), SOL_SOCKET, SO_ERROR, &pending, &length) != 0) return ErrnoToWsaError(errno);
    return ErrnoToWsaError(pending);
}

bool CSocketHandle::SelectNotifications(std::uint32_t interest, std::uint32_t messageCode, IMessageHandler* handler)
{
    if (!IsOpen()) return Fail(EBADF);
    // EINVAL stands in when errno is 0, so that a refusal still leaves an error number.
    if (!m_notifier.Select(Fd(), interest, messageCode, handler)) return Fail(errno ? errno : EINVAL);
    return Succeed();
}

void CSocketHandle::CancelNotifications() { m_notifier.Cancel(); }

}  // namespace platform
