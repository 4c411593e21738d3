#pragma once
// Loopback peers for the Ethernet and RAS channel tests, written on the plain socket calls (not on the
// driver's CSocket), so that a misreading in the driver's socket layer cannot pass on both sides.
//
//     CEthernetTestListener peer;                 // 127.0.0.1, a free port
//     settings.SetNumber("IO.Ethernet.MainPort", peer.Port());
//     ... connect the channel ...
//     ASSERT_TRUE(peer.Accept());
//     std::string header;
//     ASSERT_TRUE(peer.ReadExactly(header, 10));
//
// Every wait has a bound (milliseconds of real time), so a fault shows as a failed expectation.

#include <cstdint>
#include <string>

// A TCP listener on a loopback address and the one connection it accepted.
class CEthernetTestListener {
public:
    // Listens on 127.0.0.1 (or ::1) on a free port, or on port when not 0. IsListening tells whether it
    // worked (::1 may be absent).
    explicit CEthernetTestListener(bool ipv6 = false, std::uint16_t port = 0);
    ~CEthernetTestListener();
    CEthernetTestListener(const CEthernetTestListener&) = delete;
    CEthernetTestListener& operator=(const CEthernetTestListener&) = delete;

    bool IsListening() const { return m_listenFd >= 0; }
    std::uint16_t Port() const { return m_port; }

    // Takes the next connection (closing the one before).
    bool Accept(std::uint32_t boundMs = 10000);
    bool IsConnected() const { return m_connectionFd >= 0; }
    // Exactly count octets appended to out.
    bool ReadExactly(std::string& out, std::size_t count, std::uint32_t boundMs = 10000);
    // Octets up to and including terminator appended to out.
    bool ReadUntil(std::string& out, const std::string& terminator, std::uint32_t boundMs = 10000);
    // What arrives within boundMs (no more waiting once the peer closed).
    std::string ReadFor(std::uint32_t boundMs);
    // True when the channel closed the connection within boundMs.
    bool WaitForClose(std::uint32_t boundMs = 10000);
    bool Send(const std::string& octets);
    void CloseConnection();
    void CloseListener();

private:
    int m_listenFd = -1;
    int m_connectionFd = -1;
    std::uint16_t m_port = 0;
};
