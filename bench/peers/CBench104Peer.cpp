/*
 * Speaks the 104 link on loopback, as the controlled station after Listen or the controlling one
 * after Connect. One thread makes the connection, reads frames and answers them, while callers
 * send on the same socket and wait on m_changed for the state that thread sets. m_lock guards the
 * sequence numbers and the writes, so frames leave whole and in the order of their numbers;
 * methods ending in Locked need it held. Listen or Connect comes first, then WaitStarted, then the
 * sends. A lost connection is replaced by a new one until Stop.
 */
#include "bench/peers/CBench104Peer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr std::uint8_t kStart = 0x68;
constexpr std::uint8_t kStartDtAct = 0x07;
constexpr std::uint8_t kStartDtCon = 0x0B;
constexpr std::uint8_t kStopDtAct = 0x13;
constexpr std::uint8_t kStopDtCon = 0x23;
constexpr std::uint8_t kTestFrAct = 0x43;
constexpr std::uint8_t kTestFrCon = 0x83;
constexpr std::uint8_t kMeasuredFloat = 13;   // M_ME_NC_1
constexpr std::uint8_t kSingleCommand = 45;   // C_SC_NA_1
constexpr std::uint8_t kInterrogation = 100;  // C_IC_NA_1
constexpr std::uint8_t kQoiStation = 20;
constexpr std::uint8_t kCotSpontaneous = 3;
constexpr std::uint8_t kCotActivation = 6;
constexpr std::uint8_t kCotConfirmation = 7;
constexpr std::uint8_t kCotTermination = 10;
constexpr std::size_t kHeaderOctets = 6;      // type, VSQ, COT (2), common address (2)
constexpr int kIdleMs = 10;                   // an idle reader acknowledges what it received

// Sequence numbers have 15 bits: after 32767 comes 0.
std::uint16_t Next(std::uint16_t n) { return static_cast<std::uint16_t>((n + 1) & 0x7FFF); }
// Steps forward from b to a, across the wrap too: a = 2 and b = 32766 give 4. If a lies behind b
// the result is large, which OnFrame uses to reject a number.
std::uint16_t Distance(std::uint16_t a, std::uint16_t b) { return static_cast<std::uint16_t>((a - b) & 0x7FFF); }

// Sends small frames at once; otherwise TCP could hold one back until earlier data is
// acknowledged, and that delay would enter the round trip times.
void TuneSocket(int fd)
{
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace

CBench104Peer::~CBench104Peer()
{
    Stop();
}

// Binds to port 0, so the kernel chooses, and reads the choice back into m_port before the thread
// starts. After a true return the port is known and clients can connect. After a failure m_listen
// may stay open until Stop closes it.
bool CBench104Peer::Listen()
{
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0) return false;
    const int one = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_listen, 4) != 0 ||
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return false;
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { Run(); });
    return true;
}

// Returns true whether or not something listens on the port; the thread keeps trying. The role and
// the port are set before the thread starts because it reads them without the lock.
bool CBench104Peer::Connect(std::uint16_t port)
{
    m_controlling = true;
    m_connectPort = port;
    m_thread = std::thread([this] { Run(); });
    return true;
}

// The condition runs with m_lock held: it may read guarded fields but must not take the lock
// itself. Returns false if it is still not met when the time is up.
bool CBench104Peer::WaitUntil(std::uint32_t ms, const std::function<bool()>& done)
{
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(ms), done);
}

bool CBench104Peer::WaitStarted(std::uint32_t ms)
{
    return WaitUntil(ms, [this] { return m_started; });
}

// The count runs over the peer's whole life, so waiting for 2 means waiting for the first
// reconnect.
bool CBench104Peer::WaitConnections(std::uint64_t count, std::uint32_t ms)
{
    return WaitUntil(ms, [this, count] { return m_connections.load() >= count; });
}

bool CBench104Peer::WaitObjects(std::uint64_t count, std::uint32_t ms)
{
    return WaitUntil(ms, [this, count] { return m_receivedObjects.load() >= count; });
}

// A closed socket ends the wait early, since its open frames will not be acknowledged any more;
// the result is then false.
bool CBench104Peer::WaitAcknowledged(std::uint32_t ms, std::uint16_t atMost)
{
    return WaitUntil(ms, [this, atMost] { return m_unacknowledged <= atMost || m_socket.load() < 0; }) &&
           m_socket.load() >= 0;
}

// Blocks while kK frames are unacknowledged, so the receiver sets the pace. The limit of 30 keeps
// the ASDU within one frame: 6 + 30 * 8 = 246 octets, where 31 objects would need 254 and
// SendILocked takes 249.
bool CBench104Peer::SendMeasurements(std::uint32_t objects, std::uint32_t perAsdu, std::uint32_t firstIoa)
{
    if (perAsdu == 0 || perAsdu > 30) return false;
    std::vector<std::uint8_t> asdu;
    std::uint32_t ioa = firstIoa;
    for (std::uint32_t sent = 0; sent < objects;) {
        // The last ASDU takes what is left: 100 objects at 30 go as 30, 30, 30 and 10.
        const std::uint32_t n = std::min(perAsdu, objects - sent);
        asdu.assign({kMeasuredFloat, static_cast<std::uint8_t>(n), kCotSpontaneous, 0,
                     static_cast<std::uint8_t>(kCommonAddress & 0xFF), static_cast<std::uint8_t>(kCommonAddress >> 8)});
        for (std::uint32_t i = 0; i < n; ++i, ++ioa) {
            const float value = static_cast<float>(ioa % 1000) + 0.5f;
            std::uint8_t bits[4];
            std::memcpy(bits, &value, sizeof bits);  // IEEE 754, little-endian on this platform
            // The address goes low octet first: 70000 (0x11170) becomes 70 11 01 in hex. The
            // closing 0 is the quality octet.
            asdu.insert(asdu.end(), {static_cast<std::uint8_t>(ioa), static_cast<std::uint8_t>(ioa >> 8),
                                     static_cast<std::uint8_t>(ioa >> 16), bits[0], bits[1], bits[2], bits[3], 0});
        }
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [this] { return m_unacknowledged < kK || m_socket.load() < 0 || m_stop.load(); });
        // The wait also ends on a lost link or Stop. After a reconnect the socket is valid again
        // but not started, and sending data before STARTDT is not allowed, hence the third test.
        if (m_socket.load() < 0 || m_stop.load() || !m_started) return false;
        if (!SendILocked(asdu.data(), asdu.size())) return false;
        sent += n;
    }
    return true;
}

double CBench104Peer::TestFrRoundTripMs(std::uint32_t ms)
{
    {
        std::lock_guard lock(m_lock);
        // Flag, result and start time are set under the lock before the frame goes out. OnFrame
        // needs the same lock, so the answer cannot be handled before they are in place. If no
        // answer comes, the result stays -1.
        m_testPending = true;
        m_testRoundTripMs = -1;
        m_testSent = std::chrono::steady_clock::now();
        if (!SendULocked(kTestFrAct)) return -1;
    }
    WaitUntil(ms, [this] { return !m_testPending; });
    std::lock_guard lock(m_lock);
    return m_testRoundTripMs;
}

double CBench104Peer::InterrogationMs(std::uint32_t ms, std::uint64_t& objects)
{
    std::uint64_t before = 0;
    std::chrono::steady_clock::time_point start;
    {
        std::lock_guard lock(m_lock);
        const std::uint8_t asdu[] = {kInterrogation, 1, kCotActivation, 0,
                                     static_cast<std::uint8_t>(kCommonAddress & 0xFF),
                                     static_cast<std::uint8_t>(kCommonAddress >> 8), 0, 0, 0, kQoiStation};
        m_interrogationPending = true;
        m_interrogationConfirmed = false;
        before = m_receivedObjects.load();
        start = std::chrono::steady_clock::now();
        if (!SendILocked(asdu, sizeof asdu)) return -1;
    }
    const bool ended = WaitUntil(ms, [this] { return !m_interrogationPending; });
    const double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // The confirmation and the termination are objects too.
    objects = m_receivedObjects.load() - before;
    // With 2002 objects received the answer held 2000. If the time ran out with fewer than two,
    // the test keeps the unsigned difference from wrapping.
    objects = objects >= 2 ? objects - 2 : 0;
    return ended ? elapsed : -1;
}

// Shuts the connection down but does not close it: the reader then sees its end and closes the
// descriptor itself, so the number cannot be reused while the reader still works with it. Unless
// Stop was called, Run then makes a new connection.
void CBench104Peer::Drop()
{
    const int fd = m_socket.load();
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

// m_stop is set first, so that Run does not begin another connection once the shutdown wakes it.
// The listening socket is closed only after the join, when the thread no longer uses it. A second
// call finds nothing left to do, so the destructor may follow an explicit Stop.
void CBench104Peer::Stop()
{
    m_stop = true;
    Drop();
    if (m_listen >= 0) ::shutdown(m_listen, SHUT_RDWR);
    m_changed.notify_all();
    if (m_thread.joinable()) m_thread.join();
    if (m_listen >= 0) ::close(m_listen);
    m_listen = -1;
}

// --- The reader thread ---

void CBench104Peer::Run()
{
    while (!m_stop) {
        if (m_controlling ? !ConnectOnce() : !Accept()) {
            if (m_stop) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        std::vector<std::uint8_t> frame;
        while (!m_stop && ReadFrame(frame)) OnFrame(frame);
        // Reached when the other side closed, a frame was malformed or Stop was called; unless
        // stopping, the loop then goes for the next connection.
        CloseConnection();
    }
    CloseConnection();
}

bool CBench104Peer::Accept()
{
    pollfd wait{m_listen, POLLIN, 0};
    // Waits at most 100 ms, so that Run looks at m_stop regularly even if nobody connects.
    if (::poll(&wait, 1, 100) <= 0) return false;
    const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return false;
    TuneSocket(fd);
    std::lock_guard lock(m_lock);
    m_socket = fd;
    // Both sides count from 0 on a new connection. The reset shares the lock with the new socket,
    // so no sender can put old numbers on it.
    m_vs = m_vr = m_acked = 0;
    m_unacknowledged = m_receivedSinceAck = 0;
    m_started = false;
    ++m_connections;
    m_changed.notify_all();
    return true;
}

bool CBench104Peer::ConnectOnce()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(m_connectPort);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return false;
    }
    TuneSocket(fd);
    std::lock_guard lock(m_lock);
    m_socket = fd;
    m_vs = m_vr = m_acked = 0;
    m_unacknowledged = m_receivedSinceAck = 0;
    m_started = false;
    ++m_connections;
    // The controlling station has to ask for data transfer; m_started turns true only when the
    // confirmation arrives.
    SendULocked(kStartDtAct);
    m_changed.notify_all();
    return true;
}

void CBench104Peer::CloseConnection()
{
    std::lock_guard lock(m_lock);
    // The exchange takes the descriptor out, so it is closed once even though Run calls this again
    // at its end. Holding the lock keeps a sender from writing to a closed descriptor, and the
    // notification lets waiting callers see the loss.
    const int fd = m_socket.exchange(-1);
    if (fd >= 0) ::close(fd);
    m_started = false;
    m_testPending = false;
    m_changed.notify_all();
}

// Reads one frame and leaves out its start and length octets, so frame[0] is the first control
// octet: 68 04 43 00 00 00 gives 43 00 00 00. False ends the connection.
bool CBench104Peer::ReadFrame(std::vector<std::uint8_t>& frame)
{
    const int fd = m_socket.load();
    auto readExactly = [&](std::uint8_t* out, std::size_t count) {
        std::size_t got = 0;
        while (got < count) {
            pollfd wait{fd, POLLIN, 0};
            // The short timeout serves two ends: m_stop is seen soon, and a quiet line triggers
            // the acknowledgement. While data keeps coming, OnFrame acknowledges by count instead.
            const int ready = ::poll(&wait, 1, kIdleMs);
            if (m_stop) return false;
            if (ready == 0) {
                // Idle: acknowledge what came since the last acknowledgement (our T2).
                std::lock_guard lock(m_lock);
                if (m_receivedSinceAck) SendSLocked();
                continue;
            }
            if (ready < 0 && errno == EINTR) continue;
            const ssize_t n = ::recv(fd, out + got, count - got, 0);
            if (n <= 0) return false;
            got += static_cast<std::size_t>(n);
        }
        return true;
    };
    std::uint8_t head[2];
    // The length counts the four control octets and the ASDU, so less than 4 cannot be a frame.
    // OnFrame relies on this when it reads frame[0] to frame[3].
    if (!readExactly(head, 2) || head[0] != kStart || head[1] < 4) return false;
    frame.resize(head[1]);
    return readExactly(frame.data(), frame.size());
}

void CBench104Peer::OnFrame(const std::vector<std::uint8_t>& frame)
{
    const std::uint8_t c1 = frame[0];
    // Held for the whole frame, so OnIFrame and the answers below can use the Locked methods
    // directly.
    std::lock_guard lock(m_lock);
    if ((c1 & 0x01) == 0 || (c1 & 0x03) == 0x01) {
        // I- or S-format: the acknowledgement of our frames.
        const std::uint16_t nr = static_cast<std::uint16_t>((frame[2] >> 1) | (frame[3] << 7));
        // The received number is the next one the other side expects. With m_acked 10 and 3 frames
        // open, 12 frees two and leaves one; 9 gives a distance of 32767, more than are open, and
        // is ignored.
        const std::uint16_t freed = Distance(nr, m_acked);
        if (freed <= m_unacknowledged) {
            m_unacknowledged = static_cast<std::uint16_t>(m_unacknowledged - freed);
            m_acked = nr;
        }
        if ((c1 & 0x01) == 0) {
            // Counted before OnIFrame, because an answer sent there carries m_vr as its
            // acknowledgement and sets m_receivedSinceAck to 0. The test after it then sends no
            // needless S frame.
            m_vr = Next(m_vr);
            ++m_receivedSinceAck;
            ++m_receivedIFrames;
            OnIFrame(frame.data() + 4, frame.size() - 4);
            if (m_receivedSinceAck >= kW) SendSLocked();
        }
        m_changed.notify_all();
        return;
    }
    switch (c1) {
    case kStartDtAct:
        SendULocked(kStartDtCon);
        m_started = true;
        break;
    case kStartDtCon:
        m_started = true;
        break;
    case kStopDtAct:
        SendULocked(kStopDtCon);
        m_started = false;
        break;
    case kTestFrAct:
        SendULocked(kTestFrCon);
        break;
    case kTestFrCon:
        if (m_testPending) {
            m_testRoundTripMs =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_testSent).count();
            m_testPending = false;
        }
        break;
    default:
        break;
    }
    m_changed.notify_all();
}

void CBench104Peer::OnIFrame(const std::uint8_t* asdu, std::size_t size)
{
    if (size < kHeaderOctets) return;
    // The low seven bits are the number of objects, the top bit the sequence flag: 0x9E counts 30.
    // Control ASDUs are counted too, which InterrogationMs corrects for.
    m_receivedObjects += asdu[1] & 0x7F;
    if (asdu[0] == kInterrogation && m_interrogationPending) {
        const std::uint8_t cot = asdu[2] & 0x3F;
        if (cot == kCotConfirmation) m_interrogationConfirmed = true;
        // The bit 0x40 marks a negative answer. A refused request gets no termination, so it ends
        // the wait as well.
        if (cot == kCotTermination || (asdu[2] & 0x40) != 0) m_interrogationPending = false;
        return;
    }
    if (asdu[0] == kSingleCommand && (asdu[2] & 0x3F) == kCotActivation) {
        // Echoes the command twice, as confirmation and as termination, keeping the two top bits
        // of the cause: 06 becomes 07, then 0A. Both go out under the lock OnFrame holds, so no
        // other frame comes between them.
        std::vector<std::uint8_t> answer(asdu, asdu + size);
        answer[2] = static_cast<std::uint8_t>((answer[2] & 0xC0) | kCotConfirmation);
        SendILocked(answer.data(), answer.size());
        answer[2] = static_cast<std::uint8_t>((answer[2] & 0xC0) | kCotTermination);
        SendILocked(answer.data(), answer.size());
        ++m_commandsAnswered;
    }
}

// Repeats after a partial write until all octets are out. MSG_NOSIGNAL turns a broken link into an
// error return where the process would otherwise get SIGPIPE. Without a connection the result is
// false.
bool CBench104Peer::WriteLocked(const std::uint8_t* octets, std::size_t size)
{
    const int fd = m_socket.load();
    std::size_t done = 0;
    while (fd >= 0 && done < size) {
        const ssize_t n = ::send(fd, octets + done, size - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return fd >= 0;
}

bool CBench104Peer::SendULocked(std::uint8_t code)
{
    const std::uint8_t frame[] = {kStart, 4, code, 0, 0, 0};
    return WriteLocked(frame, sizeof frame);
}

bool CBench104Peer::SendSLocked()
{
    // m_vr is the next number expected and sits above a clear lowest bit: 133 goes out as 0A 01.
    // It acknowledges every frame received so far, so the count restarts.
    const std::uint8_t frame[] = {kStart, 4, 0x01, 0, static_cast<std::uint8_t>((m_vr << 1) & 0xFE),
                                  static_cast<std::uint8_t>(m_vr >> 7)};
    m_receivedSinceAck = 0;
    return WriteLocked(frame, sizeof frame);
}

bool CBench104Peer::SendILocked(const std::uint8_t* asdu, std::size_t size)
{
    // The length octet allows 253, of which four are control octets, leaving 249 for the ASDU.
    if (size > 249) return false;
    std::vector<std::uint8_t> frame = {kStart,
                                       static_cast<std::uint8_t>(4 + size),
                                       static_cast<std::uint8_t>((m_vs << 1) & 0xFE),
                                       static_cast<std::uint8_t>(m_vs >> 7),
                                       static_cast<std::uint8_t>((m_vr << 1) & 0xFE),
                                       static_cast<std::uint8_t>(m_vr >> 7)};
    frame.insert(frame.end(), asdu, asdu + size);
    // Number and open count advance even if the write fails; a new connection resets both.
    m_vs = Next(m_vs);
    ++m_unacknowledged;
    m_receivedSinceAck = 0;
    return WriteLocked(frame.data(), frame.size());
}
