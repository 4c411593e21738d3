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

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

// A scripted RAS device on 127.0.0.1: it accepts a connection, optionally says something unasked, reads the
// AT command line (up to CR LF), then answers with the script's text after a delay (an empty answer says
// nothing), and keeps the connection open, recording what it receives, until Stop or destruction. Every
// accepted connection runs the script again.
class CEthernetTestRasDevice {
public:
    struct SScript {
        std::string greeting;      // sent right after the accept
        std::string answer;        // sent after the AT command line ("CONNECT 9600\r\n"); empty: silence
        std::uint32_t delayMs = 0; // before the answer
        std::string later;         // sent laterDelayMs after the answer (a dropped call: "NO CARRIER\r\n")
        std::uint32_t laterDelayMs = 0;
    };

    explicit CEthernetTestRasDevice(SScript script);
    ~CEthernetTestRasDevice();
    CEthernetTestRasDevice(const CEthernetTestRasDevice&) = delete;
    CEthernetTestRasDevice& operator=(const CEthernetTestRasDevice&) = delete;

    std::uint16_t Port() const { return m_port; }
    // The AT command lines received (without CR LF), one per connection.
    std::vector<std::string> Commands();
    // Everything received after the command line, over all connections.
    std::string Received();
    std::uint32_t Connections() const { return m_connections.load(); }
    // Sends octets on the current connection (from the test thread).
    bool Send(const std::string& octets);
    void Stop();

private:
    void Run();
    void Serve(int fd);

    SScript m_script;
    int m_listenFd = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_running{true};
    std::atomic<std::uint32_t> m_connections{0};
    std::mutex m_lock;
    int m_connectionFd = -1;
    std::vector<std::string> m_commands;
    std::string m_received;
    std::thread m_thread;
};
