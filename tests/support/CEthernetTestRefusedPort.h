#pragma once
// A loopback peer of the Ethernet and RAS channel tests (plain socket calls, bounded waits).

#include <cstdint>

// A loopback port that refuses connections: a TCP socket bound to it that never listens (so no other
// test takes the port meanwhile).
class CEthernetTestRefusedPort {
public:
    CEthernetTestRefusedPort();
    ~CEthernetTestRefusedPort();
    CEthernetTestRefusedPort(const CEthernetTestRefusedPort&) = delete;
    CEthernetTestRefusedPort& operator=(const CEthernetTestRefusedPort&) = delete;
    std::uint16_t Port() const { return m_port; }

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};
