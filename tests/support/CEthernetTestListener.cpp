/*
 * Plays the server side of a TCP connection on loopback. The constructor opens the listening
 * socket, Accept takes a connection, and the read and send methods work on that connection.
 * Listener and connection have separate descriptors, so a test can drop one and keep the other.
 * The reading methods turn their bound into one deadline at the start, which repeated arrivals do
 * not extend.
 */
#include "tests/support/CEthernetTestListener.h"

#include "tests/support/detail/TestSocketCalls.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

using namespace test_socket;

CEthernetTestListener::CEthernetTestListener(bool ipv6, std::uint16_t port)
{
    m_listenFd = OpenLoopback(ipv6, port, true, m_port);
}

CEthernetTestListener::~CEthernetTestListener()
{
    CloseConnection();
    CloseListener();
}

bool CEthernetTestListener::Accept(std::uint32_t boundMs)
{
    // The old connection goes before the wait begins, so after a failed Accept there is no
    // connection at all.
    CloseConnection();
    m_connectionFd = AcceptWithin(m_listenFd, boundMs);
    return m_connectionFd >= 0;
}

bool CEthernetTestListener::ReadExactly(std::string& out, std::size_t count, std::uint32_t boundMs)
{
    if (m_connectionFd < 0) return false;
    const auto end = Clock::now() + std::chrono::milliseconds(boundMs);
    const std::size_t target = out.size() + count;
    while (out.size() < target) {
        if (!WaitReadable(m_connectionFd, end)) return false;
        char buffer[4096];
        // Never asks for more than is missing, so octets after the requested ones stay in the
        // socket for the next read.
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
    // The search begins where the new octets will go, so a terminator that out already holds does
    // not end the read.
    const std::size_t start = out.size();
    while (out.find(terminator, start) == std::string::npos) {
        if (!WaitReadable(m_connectionFd, end)) return false;
        // One octet at a time, so nothing after the terminator is taken from the socket and lost
        // to the next call.
        char octet = 0;
        const ssize_t rc = ::recv(m_connectionFd, &octet, 1, 0);
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) return false;
        out.push_back(octet);
    }
    return true;
}

std::string CEthernetTestListener::ReadFor(std::uint32_t boundMs)
{
    std::string out;
    if (m_connectionFd < 0) return out;
    const auto end = Clock::now() + std::chrono::milliseconds(boundMs);
    // Keeps collecting until the deadline even after data has arrived; only a failed ReadSome ends
    // it sooner.
    while (WaitReadable(m_connectionFd, end)) {
        if (!ReadSome(m_connectionFd, out)) break;
    }
    return out;
}

bool CEthernetTestListener::WaitForClose(std::uint32_t boundMs)
{
    // Without a connection the answer is true at once, so a test that means to see the channel
    // close must have accepted first.
    if (m_connectionFd < 0) return true;
    const auto end = Clock::now() + std::chrono::milliseconds(boundMs);
    std::string ignored;
    // The end of the stream shows only after pending octets are read, so they are read and thrown
    // away. Reaching the deadline with the connection still open gives false.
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

void CEthernetTestListener::CloseListener()
{
    CloseFd(m_listenFd);
}
