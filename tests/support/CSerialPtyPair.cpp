/*
 * Creates a pseudo-terminal and plays the far end of a serial cable on its master side, while the
 * code under test opens the slave by path. The constructor either leaves both descriptors open or
 * records a problem and leaves both at -1, so check validity before anything else. Sending and
 * receiving work on the non-blocking master and use poll to wait, while the wait functions poll
 * the slave's settings to see what the driver applied.
 */
#include "tests/support/CSerialPtyPair.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

template <class Predicate>
bool WaitUntil(std::uint32_t timeoutMs, Predicate predicate)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Tested before the deadline, so a time-out of 0 still gets one check.
        if (predicate()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

CSerialPtyPair::CSerialPtyPair()
{
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0) {
        m_problem = std::string("posix_openpt: ") + std::strerror(errno);
        return;
    }
    char name[128] = {};
    if (::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0 || ::ptsname_r(m_master, name, sizeof(name)) != 0) {
        m_problem = std::string("pseudo-terminal set-up: ") + std::strerror(errno);
        ::close(m_master);
        m_master = -1;
        return;
    }
    m_slavePath = name;
    m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_slave < 0) {
        m_problem = std::string("open ") + name + ": " + std::strerror(errno);
        ::close(m_master);
        // Marks the descriptor as gone, so the destructor does not close a number that may since
        // belong to another file.
        m_master = -1;
        return;
    }
    // The far end's reads never block.
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
}

CSerialPtyPair::~CSerialPtyPair()
{
    if (m_slave >= 0) ::close(m_slave);
    if (m_master >= 0) ::close(m_master);
}

void CSerialPtyPair::HangUp()
{
    if (m_master >= 0) ::close(m_master);
    // Makes a second call and the destructor skip the close; IsValid is false from here on.
    m_master = -1;
}

termios CSerialPtyPair::SlaveSettings() const
{
    termios t {};
    ::tcgetattr(m_slave, &t);
    return t;
}

bool CSerialPtyPair::WaitRaw(std::uint32_t timeoutMs) const
{
    return WaitUntil(timeoutMs, [this] { return (SlaveSettings().c_lflag & (ICANON | ECHO)) == 0; });
}

bool CSerialPtyPair::WaitCanonical(std::uint32_t timeoutMs) const
{
    return WaitUntil(timeoutMs, [this] { return (SlaveSettings().c_lflag & ICANON) != 0; });
}

bool CSerialPtyPair::Send(const void* octets, std::size_t count) const
{
    const auto* data = static_cast<const unsigned char*>(octets);
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::write(m_master, data + done, count - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            // The line's buffer is full: wait for the other side to read. The 5 seconds apply to
            // each wait, not to the whole send, and a false result can leave the first part
            // already written.
            pollfd entry {m_master, POLLOUT, 0};
            if (::poll(&entry, 1, 5000) <= 0) return false;
            continue;
        }
        return false;
    }
    return true;
}

bool CSerialPtyPair::Send(std::initializer_list<std::uint8_t> octets) const
{
    return Send(octets.begin(), octets.size());
}

std::vector<CSerialPtyPair::SArrival> CSerialPtyPair::ReceiveTimed(std::size_t count, std::uint32_t timeoutMs) const
{
    std::vector<SArrival> arrivals;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (arrivals.size() < count) {
        // Recomputed on each round, so interrupted or partial reads do not extend the total time.
        // Less than a whole millisecond left rounds down to 0 and ends the wait.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd entry {m_master, POLLIN, 0};
        int rc = ::poll(&entry, 1, static_cast<int>(left));
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) break;
        unsigned char chunk[256];
        // Never asks for more than is still missing, so surplus octets stay queued for the next
        // call. With count 300 and plenty waiting, the reads ask for at most 256 and then the
        // rest.
        std::size_t want = std::min(sizeof(chunk), count - arrivals.size());
        ssize_t n = ::read(m_master, chunk, want);
        auto at = Clock::now();
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        // Octets from one read share one time stamp, so gaps between them cannot be seen.
        for (ssize_t i = 0; i < n; ++i) arrivals.push_back({chunk[i], at});
    }
    return arrivals;
}

std::vector<std::uint8_t> CSerialPtyPair::Receive(std::size_t count, std::uint32_t timeoutMs) const
{
    std::vector<std::uint8_t> octets;
    for (const SArrival& arrival : ReceiveTimed(count, timeoutMs)) octets.push_back(arrival.Octet);
    return octets;
}

std::size_t CSerialPtyPair::DrainFarEnd() const
{
    std::size_t dropped = 0;
    unsigned char chunk[256];
    for (;;) {
        ssize_t n = ::read(m_master, chunk, sizeof(chunk));
        if (n > 0) {
            dropped += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // An empty queue ends the loop through EAGAIN, because the master does not block; other
        // errors and end of file end it too.
        return dropped;
    }
}
