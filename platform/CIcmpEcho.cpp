/*
 * Sends an ICMP echo request to an IPv4 address and waits for the one reply that answers it. Open
 * chooses the socket and fixes the identifier; each SendEcho then takes a new sequence number,
 * builds the request and alternates between waiting and receiving until a packet passes both the
 * address check and IsMatchingReply. The socket kind still matters after Open, because a raw
 * socket delivers the IPv4 header in front of the ICMP message. Without a successful Open,
 * SendEcho returns its default result, Unavailable.
 */
#include "platform/CIcmpEcho.h"

#include "platform/CEvent.h"
#include "platform/ErrorMap.h"
#include "platform/ThisThread.h"
#include "platform/Wait.h"

#include <linux/icmp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <span>

namespace platform {

namespace {

constexpr std::uint8_t kEchoReply = 0;
constexpr std::uint8_t kEchoRequest = 8;
constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kReceiveRoom = 1024;

// Because the multiplier is odd, 65536 successive calls in one process give 65536 different
// identifiers; the process id sets processes apart. With process id 0x04D2 the first call gives
// 0x04D2 and the second 0x04D2 ^ 0x9E37 = 0x9AE5.
std::uint16_t NextRawIdentifier()
{
    static std::atomic<std::uint32_t> counter{0};
    const std::uint32_t n = counter.fetch_add(1, std::memory_order_relaxed);
    return static_cast<std::uint16_t>((CurrentProcessId() ^ (n * 0x9E37u)) & 0xFFFFu);
}

}  // namespace

CIcmpEcho::~CIcmpEcho() { Close(); }

// May be called repeatedly: the fd is reset to -1, so it is not closed a second time when Open or
// the destructor calls this again.
void CIcmpEcho::Close()
{
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_kind = EKind::None;
}

bool CIcmpEcho::Open()
{
    Close();
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd >= 0) {
        // Binding to port 0 makes the kernel choose the identifier now, so it can be checked in replies.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        socklen_t length = sizeof(local);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
            m_fd = fd;
            m_kind = EKind::Datagram;
            // The port is in network order; BuildRequest and IsMatchingReply work with the
            // host-order value and place the high octet first themselves.
            m_identifier = ntohs(local.sin_port);
            m_lastError = 0;
            return true;
        }
        ::close(fd);
    }
    // Reached when the datagram socket was refused or could not be bound.
    fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) {
        m_lastError = ErrnoToWsaError(errno);
        return false;
    }
    // Let only echo replies through; the check below stays the authority.
    icmp_filter filter{};
    // A set bit blocks that ICMP type, so 0xFFFFFFFE leaves just type 0 open.
    filter.data = ~(1u << kEchoReply);
    ::setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof(filter));
    m_fd = fd;
    m_kind = EKind::Raw;
    m_identifier = NextRawIdentifier();
    m_lastError = 0;
    return true;
}

// Adds big-endian 16-bit words, folds the carries back in and inverts the result. An odd last
// octet counts as the high half of a word. For identifier 0x1234 and sequence 1 the words 0x0800,
// 0, 0x1234 and 0x0001 add up to 0x1A35, giving 0xE5CA.
std::uint16_t CIcmpEcho::Checksum(const std::uint8_t* octets, std::size_t length)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < length; i += 2) sum += static_cast<std::uint32_t>(octets[i] << 8 | octets[i + 1]);
    if (length % 2 != 0) sum += static_cast<std::uint32_t>(octets[length - 1] << 8);
    while (sum >> 16) sum = (sum & 0xFFFFu) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum & 0xFFFFu);
}

void CIcmpEcho::BuildRequest(std::uint8_t out[8], std::uint16_t identifier, std::uint16_t sequence)
{
    out[0] = kEchoRequest;
    out[1] = 0;
    // The checksum field must be zero while the sum is formed, since Checksum runs over all eight
    // octets.
    out[2] = out[3] = 0;
    out[4] = static_cast<std::uint8_t>(identifier >> 8);
    out[5] = static_cast<std::uint8_t>(identifier & 0xFF);
    out[6] = static_cast<std::uint8_t>(sequence >> 8);
    out[7] = static_cast<std::uint8_t>(sequence & 0xFF);
    const std::uint16_t sum = Checksum(out, kHeaderSize);
    out[2] = static_cast<std::uint8_t>(sum >> 8);
    out[3] = static_cast<std::uint8_t>(sum & 0xFF);
}

bool CIcmpEcho::IsMatchingReply(const std::uint8_t* packet, std::size_t length, bool withIpHeader,
                                std::uint16_t identifier, std::uint16_t sequence)
{
    if (!packet) return false;
    std::size_t offset = 0;
    if (withIpHeader) {
        if (length < 20) return false;
        // The low four bits give the header length in 32-bit words: 0x45 means 20 octets, 0x46
        // means 24 because of options.
        offset = static_cast<std::size_t>(packet[0] & 0x0F) * 4;
        if ((packet[0] >> 4) != 4 || offset < 20) return false;
    }
    // Guards the reads below; with a 20-octet IPv4 header at least 28 octets are needed.
    if (length < offset + kHeaderSize) return false;
    const std::uint8_t* icmp = packet + offset;
    if (icmp[0] != kEchoReply || icmp[1] != 0) return false;
    const std::uint16_t id = static_cast<std::uint16_t>(icmp[4] << 8 | icmp[5]);
    const std::uint16_t seq = static_cast<std::uint16_t>(icmp[6] << 8 | icmp[7]);
    return id == identifier && seq == sequence;
}

CIcmpEcho::SResult CIcmpEcho::SendEcho(const CSocketAddress& target, std::uint32_t timeoutMs, CEvent* abortEvent)
{
    SResult result;
    if (m_fd < 0) return result;
    if (target.Family() != AF_INET) {
        result.status = EStatus::Failed;
        result.error = ErrnoToWsaError(EAFNOSUPPORT);
        return result;
    }
    // Counted up even if sending fails, and wraps from 65535 to 0. A late reply to the previous
    // echo carries another number and is skipped.
    const std::uint16_t sequence = ++m_sequence;
    std::uint8_t request[kHeaderSize];
    BuildRequest(request, m_identifier, sequence);
    sockaddr_in to{};
    std::memcpy(&to, target.Get(), sizeof(to));
    to.sin_port = 0;

    using Clock = std::chrono::steady_clock;
    // Taken before sending, so both the round trip and the time-out include the send itself.
    const auto start = Clock::now();
    ssize_t rc = -1;
    do {
        rc = ::sendto(m_fd, request, sizeof(request), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        result.status = EStatus::Failed;
        result.error = ErrnoToWsaError(errno);
        return result;
    }

    const auto deadline = start + std::chrono::milliseconds(timeoutMs);
    CEvent* events[1] = {abortEvent};
    // Without an abort event the span is empty, so the null pointer is not handed to WaitAny.
    std::span<CEvent* const> eventSpan(events, abortEvent ? 1 : 0);
    std::uint8_t packet[kReceiveRoom];
    for (;;) {
        const auto now = Clock::now();
        // The deadline is fixed once, so stray packets cannot prolong the wait. With timeoutMs 0
        // the request is sent and Timeout returned without looking for a reply.
        if (now >= deadline) {
            result.status = EStatus::Timeout;
            return result;
        }
        // Rounded up: 0.4 ms left becomes 1, where 0 would make the loop spin until the deadline.
        const auto left = static_cast<std::uint32_t>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
        SWaitFd fds[1] = {{m_fd, POLLIN, 0}};
        const SWaitResult waited = WaitAny(eventSpan, fds, left, false);
        if (waited.status == EWaitStatus::Event) {
            result.status = EStatus::Aborted;
            return result;
        }
        if (waited.status == EWaitStatus::Timeout) continue;
        if (waited.status != EWaitStatus::Fd) {
            result.status = EStatus::Failed;
            result.error = ErrnoToWsaError(errno ? errno : EINVAL);
            return result;
        }
        sockaddr_in from{};
        socklen_t fromLength = sizeof(from);
        do {
            // Must not block even after POLLIN, as that would ignore the deadline and the abort
            // event; if nothing is there, the loop waits again.
            rc = ::recvfrom(m_fd, packet, sizeof(packet), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLength);
        } while (rc < 0 && errno == EINTR);
        if (rc < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) continue;
            // A datagram ICMP socket reports an ICMP error about the echo (unreachable) as a failure.
            result.status = EStatus::Failed;
            result.error = ErrnoToWsaError(errno);
            return result;
        }
        if (from.sin_addr.s_addr != to.sin_addr.s_addr) continue;
        if (!IsMatchingReply(packet, static_cast<std::size_t>(rc), m_kind == EKind::Raw, m_identifier, sequence)) continue;
        const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
        result.status = EStatus::Reply;
        result.roundTripMicroseconds = static_cast<std::uint32_t>(elapsed);
        return result;
    }
}

}  // namespace platform
