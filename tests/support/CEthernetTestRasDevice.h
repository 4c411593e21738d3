#pragma once
// A loopback peer of the Ethernet and RAS channel tests (plain socket calls, bounded waits).

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
