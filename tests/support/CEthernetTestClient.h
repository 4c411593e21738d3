#pragma once
// A loopback peer of the Ethernet and RAS channel tests (plain socket calls, bounded waits).

#include <cstdint>
#include <string>

// A plain TCP client of 127.0.0.1 (a peer connecting to a channel in listen mode).
class CEthernetTestClient {
public:
    CEthernetTestClient() = default;
    ~CEthernetTestClient();
    CEthernetTestClient(const CEthernetTestClient&) = delete;
    CEthernetTestClient& operator=(const CEthernetTestClient&) = delete;

    bool Connect(std::uint16_t port);
    bool Send(const std::string& octets);
    // Octets appended to out until count arrived.
    bool ReadExactly(std::string& out, std::size_t count, std::uint32_t boundMs = 10000);
    void Close();

private:
    int m_fd = -1;
};
