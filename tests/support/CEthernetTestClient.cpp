#include "tests/support/CEthernetTestClient.h"

#include "tests/support/detail/TestSocketCalls.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

using namespace test_socket;

CEthernetTestClient::~CEthernetTestClient()
{
    Close();
}

bool CEthernetTestClient::Connect(std::uint16_t port)
{
    // Lets one object connect again without leaking the previous descriptor.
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
    // One deadline for the whole read, so a peer that sends octet by octet cannot stretch the
    // bound.
    const auto end = Clock::now() + std::chrono::milliseconds(boundMs);
    // Counts what out already holds: with 4 octets present and count 10, reading stops at 14.
    const std::size_t target = out.size() + count;
    while (out.size() < target) {
        if (!WaitReadable(m_fd, end)) return false;
        char buffer[4096];
        const ssize_t rc = ::recv(m_fd, buffer, std::min(sizeof buffer, target - out.size()), 0);
        if (rc < 0 && errno == EINTR) continue;
        // Zero means that the peer closed. What arrived before the failure stays in out.
        if (rc <= 0) return false;
        out.append(buffer, static_cast<std::size_t>(rc));
    }
    return true;
}

void CEthernetTestClient::Close()
{
    CloseFd(m_fd);
}
