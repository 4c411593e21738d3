/*
 * Opens, waits on, reads and writes TCP loopback sockets for test peers. A test gets a listener
 * from OpenLoopback, takes a connection with AcceptWithin, and passes that descriptor to SendAll
 * and ReadSome until CloseFd ends it. Calls broken off by a signal (EINTR) are repeated in the
 * wait, send and read loops.
 */
#include "tests/support/detail/TestSocketCalls.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace test_socket {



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
    // With port 0 the system chose the number, so it is asked back. length is set to the whole
    // storage again because getsockname takes it as the buffer's size.
    length = sizeof storage;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
    boundPort = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                           : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    return fd;
}

int MsLeft(Clock::time_point end)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    // Never negative, because poll takes a negative timeout as a wait without end.
    return left > 0 ? static_cast<int>(left) : 0;
}

bool WaitReadable(int fd, Clock::time_point end)
{
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        // The remaining time is worked out anew on each turn, so a signal does not restart the
        // full wait.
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
    return ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
}

bool SendAll(int fd, const std::string& octets)
{
    std::size_t done = 0;
    while (done < octets.size()) {
        // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE that would end the
        // test process. A short send only moves done forward.
        const ssize_t rc = ::send(fd, octets.data() + done, octets.size() - done, MSG_NOSIGNAL);
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) return false;
        done += static_cast<std::size_t>(rc);
    }
    return true;
}

bool ReadSome(int fd, std::string& out)
{
    char buffer[4096];
    for (;;) {
        // Blocks until something arrives, so a bounded read needs WaitReadable before it.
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
    // With -1 stored back, a second CloseFd does nothing.
    fd = -1;
}


}  // namespace test_socket
