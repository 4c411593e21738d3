/*
 * Plays the far end of a channel over blocking loopback TCP sockets. Reads and accepts first poll
 * against a deadline fixed at the start of the call, so neither retries nor partial data extend
 * the bound. The listener and the client work on the caller's thread, while the RAS device runs
 * its script on a thread of its own and shares its records and current connection with the test
 * under m_lock. A descriptor of -1 means none throughout, and CloseFd restores that value.
 */
#include "tests/support/EthernetTestPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

// Returns a bound socket that the caller must close, or -1 when socket, bind or listen fails;
// boundPort is then left as it was.
int OpenLoopback(bool ipv6, std::uint16_t port, bool listen, std::uint16_t& boundPort)
{
    const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (ipv6) {
        auto* a6 = reinterpret_cast<sockaddr_in6*>(&storage);
        a6->sin6_family = AF_INET6;
        a6->sin6_addr = in6addr_loopback;
        a6->sin6_port = htons(port);
        length = sizeof(sockaddr_in6);
    } else {
        auto* a4 = reinterpret_cast<sockaddr_in*>(&storage);
        a4->sin_family = AF_INET;
        a4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a4->sin_port = htons(port);
        length = sizeof(sockaddr_in);
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || (listen && ::listen(fd, 4) != 0)) {
        ::close(fd);
        return -1;
    }
    // With port 0 the kernel chose the number at bind, so it is read back here. length is reset
    // first because getsockname takes it as the capacity of the buffer.
    length = sizeof storage;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
    boundPort = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                           : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    return fd;
}

// Clamped at 0 because a negative timeout would make poll wait without end. The count is
// truncated: 0.9 ms left gives 0, and poll then only checks.
int MsLeft(Clock::time_point end)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Also true on a hang-up or socket error, which poll reports unasked; the recv that follows tells
// these from data. A deadline already passed still gets one check.
bool WaitReadable(int fd, Clock::time_point end)
{
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        // The time left is worked out again on each pass, so a signal that interrupts poll does
        // not restart the full wait.
        const int rc = ::poll(&p, 1, MsLeft(end));
        if (rc > 0) return true;
        if (rc == 0) return false;
        if (errno != EINTR) return false;
    }
}

int AcceptWithin(int listenFd, std::uint32_t boundMs)
{
    if (listenFd < 0) return -1;
    const auto end = Clock::now() + std::chrono::milliseconds(boundMs);
    if (!WaitReadable(listenFd, end)) return -1;
    // An accepted socket does not inherit close-on-exec from the listener, so the flag is given
    // again.
    return ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
}

// send may take only part of the data, so the loop goes on from done: if 4 of 10 octets were
// taken, the next call offers 6 from offset 4. On false, some octets may already have gone out.
bool SendAll(int fd, const std::string& octets)
{
    std::size_t done = 0;
    while (done < octets.size()) {
        // Without MSG_NOSIGNAL, sending to a closed peer would raise SIGPIPE and could end the
        // test process; with it the call fails and false is returned.
        const ssize_t rc = ::send(fd, octets.data() + done, octets.size() - done, MSG_NOSIGNAL);
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) return false;
        done += static_cast<std::size_t>(rc);
    }
    return true;
}

// One read of what is there: the octets, or false at a close or error.
bool ReadSome(int fd, std::string& out)
{
    // recv blocks on an empty socket, so callers go through WaitReadable first.
    char buffer[4096];
    for (;;) {
        const ssize_t rc = ::recv(fd, buffer, sizeof buffer, 0);
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) return false;
        out.append(buffer, static_cast<std::size_t>(rc));
        return true;
    }
}

void CloseFd(int& fd)
{
    if (fd >= 0) ::close(fd);
    // Resetting the caller's variable turns a second call into a no-op; closing the old number
    // again could hit a descriptor opened since.
    fd = -1;
}

}  // namespace

// --- CEthernetTestListener ---

CEthernetTestListener::CEthernetTestListener(bool ipv6, std::uint16_t port)
{
    m_listenFd = OpenLoopback(ipv6, port, true, m_port);
}

CEthernetTestListener::~CEthernetTestListener()
{
    CloseConnection();
    CloseListener();
}

// The earlier connection is closed even when no new one arrives in time, so after false there is
// no connection at all.
bool CEthernetTestListener::Accept(std::uint32_t boundMs)
{
    CloseConnection();
    m_connectionFd = AcceptWithin(m_listenFd, boundMs);
    return m_connectionFd >= 0;
}

bool CEthernetTestListener::ReadExactly(std::string& out, std::size_t count, std::uint32_t boundMs)
{
    if (m_connectionFd < 0) return false;
    const auto end = Clock::now() + std::chrono::milliseconds(boundMs);
    // count comes on top of what out already holds: with 3 octets in out and a count of 10, the
    // target is 13. On a timeout or close, the octets read so far stay in out.
    const std::size_t target = out.size() + count;
    while (out.size() < target) {
        if (!WaitReadable(m_connectionFd, end)) return false;
        char buffer[4096];
        // Asking for no more than is missing leaves later octets in the socket for the next read.
        const std::size_t want = std::min(sizeof buffer, target - out.size());
        const ssize_t rc = ::recv(m_connectionFd, buffer, want, 0);
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) return false;
        out.append(buffer, static_cast<std::size_t>(rc));
    }
    return true;
}

bool CEthernetTestListener::ReadUntil(std::string& out, const std::string& terminator, std::uint32_t boundMs)
{
    if (m_connectionFd < 0) return false;
    const auto end = Clock::now() + std::chrono::milliseconds(boundMs);
    // The search begins here, so a terminator that was in out before the call does not count.
    const std::size_t start = out.size();
    while (out.find(terminator, start) == std::string::npos) {
        if (!WaitReadable(m_connectionFd, end)) return false;
        // Octets are taken singly so that nothing behind the terminator is consumed.
        char octet = 0;
        const ssize_t rc = ::recv(m_connectionFd, &octet, 1, 0);
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) return false;
        out.push_back(octet);
    }
    return true;
}

// Arriving data does not end the wait; it lasts the full bound unless the peer closes or the read
// fails. An empty result can therefore mean silence, a close or no connection.
std::string CEthernetTestListener::ReadFor(std::uint32_t boundMs)
{
    std::string out;
    if (m_connectionFd < 0) return out;
    const auto end = Clock::now() + std::chrono::milliseconds(boundMs);
    while (WaitReadable(m_connectionFd, end)) {
        if (!ReadSome(m_connectionFd, out)) break;
    }
    return out;
}

// Having no connection counts as closed, and so does a read error. Octets that arrive meanwhile
// are thrown away, so read wanted data before calling this.
bool CEthernetTestListener::WaitForClose(std::uint32_t boundMs)
{
    if (m_connectionFd < 0) return true;
    const auto end = Clock::now() + std::chrono::milliseconds(boundMs);
    std::string ignored;
    while (WaitReadable(m_connectionFd, end)) {
        if (!ReadSome(m_connectionFd, ignored)) return true;
    }
    return false;
}

bool CEthernetTestListener::Send(const std::string& octets)
{
    return m_connectionFd >= 0 && SendAll(m_connectionFd, octets);
}

void CEthernetTestListener::CloseConnection()
{
    CloseFd(m_connectionFd);
}

// An accepted connection stays open, and Port still reports the old number.
void CEthernetTestListener::CloseListener()
{
    CloseFd(m_listenFd);
}

// --- CEthernetTestClient ---

CEthernetTestClient::~CEthernetTestClient()
{
    Close();
}

bool CEthernetTestClient::Connect(std::uint16_t port)
{
    Close();
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int rc = -1;
    do {
        rc = ::connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    } while (rc != 0 && errno == EINTR);
    // Close sets m_fd back to -1, which makes the return below false.
    if (rc != 0) Close();
    return m_fd >= 0;
}

bool CEthernetTestClient::Send(const std::string& octets)
{
    return m_fd >= 0 && SendAll(m_fd, octets);
}

bool CEthernetTestClient::ReadExactly(std::string& out, std::size_t count, std::uint32_t boundMs)
{
    if (m_fd < 0) return false;
    const auto end = Clock::now() + std::chrono::milliseconds(boundMs);
    const std::size_t target = out.size() + count;
    while (out.size() < target) {
        if (!WaitReadable(m_fd, end)) return false;
        char buffer[4096];
        const ssize_t rc = ::recv(m_fd, buffer, std::min(sizeof buffer, target - out.size()), 0);
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) return false;
        out.append(buffer, static_cast<std::size_t>(rc));
    }
    return true;
}

void CEthernetTestClient::Close()
{
    CloseFd(m_fd);
}

// --- CEthernetTestRefusedPort ---

CEthernetTestRefusedPort::CEthernetTestRefusedPort()
{
    m_fd = OpenLoopback(false, 0, false, m_port);
}

CEthernetTestRefusedPort::~CEthernetTestRefusedPort()
{
    CloseFd(m_fd);
}

// --- CEthernetTestRasDevice ---

CEthernetTestRasDevice::CEthernetTestRasDevice(SScript script) : m_script(std::move(script))
{
    m_listenFd = OpenLoopback(false, 0, true, m_port);
    // Started only when the listener opened; otherwise m_thread stays unjoinable and Stop skips
    // the join.
    if (m_listenFd >= 0) m_thread = std::thread([this] { Run(); });
}

CEthernetTestRasDevice::~CEthernetTestRasDevice()
{
    Stop();
}

// The thread uses m_listenFd without the lock, so it must be joined before the descriptor is
// closed. Calling this twice does no harm, which the destructor relies on after an explicit Stop.
void CEthernetTestRasDevice::Stop()
{
    m_running.store(false);
    if (m_thread.joinable()) m_thread.join();
    CloseFd(m_listenFd);
}

std::vector<std::string> CEthernetTestRasDevice::Commands()
{
    std::lock_guard lock(m_lock);
    return m_commands;
}

std::string CEthernetTestRasDevice::Received()
{
    std::lock_guard lock(m_lock);
    return m_received;
}

bool CEthernetTestRasDevice::Send(const std::string& octets)
{
    // Holding the lock for the whole send keeps Serve from closing the descriptor meanwhile, and
    // keeps the scripted answer from mixing with these octets.
    std::lock_guard lock(m_lock);
    return m_connectionFd >= 0 && SendAll(m_connectionFd, octets);
}

// Connections are served one at a time; a further one waits in the listen queue until Serve
// returns.
void CEthernetTestRasDevice::Run()
{
    // Short steps, so that Stop is seen quickly.
    constexpr std::uint32_t kStepMs = 20;
    while (m_running.load()) {
        const int fd = AcceptWithin(m_listenFd, kStepMs);
        if (fd < 0) continue;
        m_connections.fetch_add(1);
        Serve(fd);
    }
}

// Each pass first sends what has fallen due, then waits up to one step for input. The delays are
// thus minimums: an answer due after 50 ms goes out on the first pass at or after that. Takes
// ownership of fd.
void CEthernetTestRasDevice::Serve(int fd)
{
    constexpr std::uint32_t kStepMs = 20;
    {
        std::lock_guard lock(m_lock);
        m_connectionFd = fd;
    }
    if (!m_script.greeting.empty()) SendAll(fd, m_script.greeting);

    std::string pending;
    bool haveCommand = false;
    bool answered = false;
    bool saidLater = false;
    Clock::time_point commandAt;
    Clock::time_point answeredAt;
    bool open = true;
    while (open && m_running.load()) {
        const auto now = Clock::now();
        if (haveCommand && !answered && now - commandAt >= std::chrono::milliseconds(m_script.delayMs)) {
            answered = true;
            answeredAt = now;
            // An empty answer still counts as given, so the delay of the later text runs from this
            // moment.
            if (!m_script.answer.empty()) {
                std::lock_guard lock(m_lock);
                SendAll(fd, m_script.answer);
            }
        }
        if (answered && !saidLater && !m_script.later.empty() &&
            now - answeredAt >= std::chrono::milliseconds(m_script.laterDelayMs)) {
            saidLater = true;
            std::lock_guard lock(m_lock);
            SendAll(fd, m_script.later);
        }
        if (!WaitReadable(fd, Clock::now() + std::chrono::milliseconds(kStepMs))) continue;
        std::string chunk;
        if (!ReadSome(fd, chunk)) {
            open = false;
            break;
        }
        // Only the first line is taken as a command; whatever follows is recorded as it comes.
        if (haveCommand) {
            std::lock_guard lock(m_lock);
            m_received += chunk;
            continue;
        }
        pending += chunk;
        const std::size_t end = pending.find("\r\n");
        // pending survives between reads, so a line end split over two chunks is still found.
        if (end == std::string::npos) continue;
        std::lock_guard lock(m_lock);
        m_commands.push_back(pending.substr(0, end));
        // Octets that came along with the command belong to the data: "ATD1\r\nabc" records the
        // command "ATD1" and receives "abc".
        m_received += pending.substr(end + 2);
        haveCommand = true;
        commandAt = Clock::now();
    }
    std::lock_guard lock(m_lock);
    // Cleared and closed under one lock, so Send sees either an open descriptor or -1.
    m_connectionFd = -1;
    ::close(fd);
}
