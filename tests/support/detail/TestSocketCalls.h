#pragma once
// The plain socket calls that the loopback peers of the Ethernet and RAS channel tests share (written on
// the system's socket calls, not on the driver's CSocket). Every wait has a bound.

#include <chrono>
#include <cstdint>
#include <string>

namespace test_socket {

using Clock = std::chrono::steady_clock;

// A TCP socket on 127.0.0.1 (or ::1) bound to port (0: a free one), listening when listen; -1 on failure.
int OpenLoopback(bool ipv6, std::uint16_t port, bool listen, std::uint16_t& boundPort);
// Milliseconds until end (0 once it passed).
int MsLeft(Clock::time_point end);
// True when fd turns readable before end.
bool WaitReadable(int fd, Clock::time_point end);
// The next connection of listenFd within boundMs, or -1.
int AcceptWithin(int listenFd, std::uint32_t boundMs);
bool SendAll(int fd, const std::string& octets);
// One read of what is there: the octets, or false at a close or error.
bool ReadSome(int fd, std::string& out);
void CloseFd(int& fd);

}  // namespace test_socket
