/*
 * Plays a script to one TCP client at a time on a background thread. Run accepts and calls Serve,
 * which stays with that connection until the peer goes or Stop clears m_running; further clients
 * wait until then. The test thread reads the records and sends under m_lock, which also guards the
 * current descriptor.
 */
#include "tests/support/CEthernetTestRasDevice.h"

#include "tests/support/detail/TestSocketCalls.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

using namespace test_socket;

CEthernetTestRasDevice::CEthernetTestRasDevice(SScript script) : m_script(std::move(script))
{
    m_listenFd = OpenLoopback(false, 0, true, m_port);
    if (m_listenFd >= 0) m_thread = std::thread([this] { Run(); });
}

CEthernetTestRasDevice::~CEthernetTestRasDevice()
{
    Stop();
}

void CEthernetTestRasDevice::Stop()
{
    m_running.store(false);
    // Run still uses the listening descriptor, so the thread has to end before it is closed.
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
    std::lock_guard lock(m_lock);
    // Sending under the lock keeps Serve from closing the descriptor midway; between connections
    // it is -1 and the result is false.
    return m_connectionFd >= 0 && SendAll(m_connectionFd, octets);
}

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
            // Set even for an empty answer, since the later text is timed from here.
            answered = true;
            answeredAt = now;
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
        // The short wait brings the loop round for the timers: with delayMs 50 the answer leaves
        // on the first turn at or after 50 ms.
        if (!WaitReadable(fd, Clock::now() + std::chrono::milliseconds(kStepMs))) continue;
        std::string chunk;
        if (!ReadSome(fd, chunk)) {
            open = false;
            break;
        }
        if (haveCommand) {
            std::lock_guard lock(m_lock);
            m_received += chunk;
            continue;
        }
        // TCP may split or join what the peer sent: "ATD1", CR LF, "abc" gives the command "ATD1"
        // and, from end + 2 = 6, the received text "abc".
        pending += chunk;
        const std::size_t end = pending.find("\r\n");
        if (end == std::string::npos) continue;
        std::lock_guard lock(m_lock);
        m_commands.push_back(pending.substr(0, end));
        m_received += pending.substr(end + 2);
        haveCommand = true;
        commandAt = Clock::now();
    }
    std::lock_guard lock(m_lock);
    // Reset and close share one hold of the lock, so Send can't write to a descriptor number that
    // the system has already given out again.
    m_connectionFd = -1;
    ::close(fd);
}
