/*
 * Runs the socket class against real loopback sockets, with the test playing the remote station
 * through plain socket handles. Octets go out through Send and come back through Read or
 * ReceivePending, while the spy counts them and the recording logger keeps the lines that the
 * tests compare. A socket is initialised first, then connected, or set to listen and accept,
 * before data flows. Notifications arrive in the message queue of the thread that connects or
 * listens, so tests that wait for them also pump that queue. Helper threads supply what must
 * happen during a blocking call, such as an abort, a slow sender or an echo.
 */
#include "kit/channels/CSocket.h"

#include "platform/CFdNotifier.h"
#include "platform/CMessageQueue.h"
#include "platform/CSocketHandle.h"
#include "platform/Wait.h"
#include "tests/kit/channels/CSocketTestFixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::CSocketAddress;
using platform::CSocketHandle;
using EIo = platform::CSocketHandle::EIo;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Milliseconds granted to steps that are expected to succeed. A passing run does not use them up,
// so a large value costs nothing but makes slow machines tolerable.
constexpr std::uint32_t kGenerous = 5000;

// Port 0 leaves the choice to the system when the address is bound; the caller then reads the real
// port back with GetLocalAddress.
CSocketAddress Loopback(std::uint16_t port = 0, bool ipv6 = false)
{
    CSocketAddress address;
    EXPECT_TRUE(CSocketAddress::FromNumeric(ipv6 ? "::1" : "127.0.0.1", ipv6, port, address));
    return address;
}

// A port that nobody uses right now (bound and released at once).
std::uint16_t FreePort(bool datagram)
{
    // The datagram flag matters because TCP and UDP ports are separate: a number free for one may
    // be taken for the other.
    CSocketHandle probe;
    EXPECT_TRUE(probe.Create(AF_INET, datagram));
    EXPECT_TRUE(probe.Bind(Loopback()));
    CSocketAddress bound;
    EXPECT_TRUE(probe.GetLocalAddress(bound));
    return bound.Port();
}

// A plain TCP listener that plays the remote station.
struct SPeerListener {
    CSocketHandle listener;
    std::uint16_t port = 0;

    explicit SPeerListener(bool ipv6 = false, int receiveBuffer = 0)
    {
        EXPECT_TRUE(listener.Create(ipv6 ? AF_INET6 : AF_INET, false));
        // The size has to be set before Listen, because accepted connections inherit it and the
        // TCP window is negotiated during the handshake.
        if (receiveBuffer > 0) {
            EXPECT_TRUE(listener.SetReceiveBufferSize(receiveBuffer));
        }
        EXPECT_TRUE(listener.Bind(Loopback(0, ipv6)));
        EXPECT_TRUE(listener.Listen(4));
        // The bind asked for port 0, so the number clients must use is known only now.
        CSocketAddress bound;
        EXPECT_TRUE(listener.GetLocalAddress(bound));
        port = bound.Port();
    }
    // Polls first, so that a client that never comes gives false after the bound instead of an
    // accept with nothing to take.
    bool Accept(CSocketHandle& peer)
    {
        return listener.PollReadable(kGenerous) == 1 && listener.Accept(peer, nullptr) == EIo::Done;
    }
};

// Collects octets until count is reached, since TCP may deliver one send in several pieces. On
// silence, an error or the end of the stream it returns the shorter text, and the caller's
// comparison then fails. The time bound applies to each piece, not to the whole.
std::string ReceiveExactly(CSocketHandle& peer, std::size_t count)
{
    std::string text;
    char buffer[4096];
    while (text.size() < count) {
        if (peer.PollReadable(kGenerous) != 1) break;
        std::size_t received = 0;
        // The minimum keeps octets beyond count in the socket. Zero octets mean the end of a TCP
        // stream, and without the break the loop would spin on a closed peer.
        if (peer.Receive(buffer, std::min(sizeof(buffer), count - text.size()), received) != EIo::Done || received == 0) {
            break;
        }
        text.append(buffer, received);
    }
    return text;
}

// Sends as the remote station. An unconnected UDP peer needs the destination in to. A failed
// ASSERT leaves just this helper; the calling test goes on.
void SendText(CSocketHandle& peer, const std::string& text, const CSocketAddress* to = nullptr)
{
    std::size_t sent = 0;
    ASSERT_EQ(peer.Send(text.data(), text.size(), sent, to), EIo::Done);
    ASSERT_EQ(sent, text.size());
}

// Sends through the socket under test and hands back its result unchecked, because several tests
// expect the send to fail.
HRESULT SendText(CSocket& socket, const std::string& text)
{
    return socket.Send(reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<std::uint32_t>(text.size()));
}

// The returned text is always count characters long, with zeros where nothing was written. A test
// that expects a short read must therefore compare just the front: a read of 5 that got "ab" still
// returns 5 characters.
std::string ReadText(CSocket& socket, std::uint32_t count, HRESULT& result)
{
    std::string text(count, '\0');
    result = socket.Read(reinterpret_cast<std::uint8_t*>(text.data()), count);
    return text;
}

// Waits until the socket has data (the connection thread's check), within the generous bound.
bool WaitForData(CSocket& socket)
{
    const auto deadline = Clock::now() + milliseconds(kGenerous);
    while (Clock::now() < deadline) {
        if (socket.HasData()) return true;
        // The wait ends with a message or after 20 ms, so HasData is asked again even when no
        // notification comes. Pumping then takes out the pending messages, which would otherwise
        // end the next wait early.
        platform::WaitForMessage(20);
        if (auto* queue = platform::CMessageQueue::ForCurrentThread()) queue->PumpPending();
    }
    return false;
}

// Opens peer as a UDP socket of the test's own on a free loopback port.
void BindUdpPeer(CSocketHandle& peer)
{
    // A failed ASSERT returns from this helper only, so callers wrap it in ASSERT_NO_FATAL_FAILURE
    // to stop the test as well.
    ASSERT_TRUE(peer.Create(AF_INET, true));
    ASSERT_TRUE(peer.Bind(Loopback()));
}

// Initialises socket for TCP with the time-out, connects it to remote and accepts the peer's end.
void ConnectTcp(CSocket& socket, std::uint32_t timeoutMs, SPeerListener& remote, CSocketHandle& peer)
{
    // The flags after the time-out select UDP, broadcast and IPv6, in this order.
    ASSERT_EQ(socket.Initialize(timeoutMs, false, false, false), S_OK);
    // Connecting before accepting works on one thread because the system finishes the handshake
    // for a listening socket on its own.
    ASSERT_EQ(socket.Connect("127.0.0.1", remote.port), S_OK);
    ASSERT_TRUE(remote.Accept(peer));
}

class CSocketIntegrationTest : public CSocketTestBase {
protected:
    // Runs after the test body, when the test's local sockets are already destroyed, so messages
    // from their closing are caught too.
    void TearDown() override
    {
        // Notification messages of closed sockets must not leak into the next test's waits.
        if (auto* queue = platform::CMessageQueue::ForCurrentThread()) queue->PumpPending();
    }
};

TEST_F(CSocketIntegrationTest, TcpClientConnectsSendsAndReads)
{
    SPeerListener remote;
    CSocket socket(m_owner, &m_spy);
    ASSERT_EQ(socket.Initialize(1000, false, false, false), S_OK);
    ASSERT_EQ(socket.Connect("127.0.0.1", remote.port, -1), S_OK) << socket.GetLastErrorText();
    // No local port was requested, so the system chose one. It is read back here to build the
    // expected success line.
    std::uint16_t local = 0;
    ASSERT_EQ(socket.GetLocalPort(local), S_OK);
    EXPECT_NE(local, 0);
    EXPECT_TRUE(Logged("connecting socket to '127.0.0.1' on port " + std::to_string(remote.port) + "..."));
    // Any local port: the success line shows the port actually bound.
    EXPECT_TRUE(Logged("socket connected to '127.0.0.1' on port " + std::to_string(remote.port) + " (local port " +
                       std::to_string(local) + ")!"));

    CSocketHandle peer;
    ASSERT_TRUE(remote.Accept(peer));
    ASSERT_EQ(SendText(socket, "hello"), S_OK);
    EXPECT_EQ(ReceiveExactly(peer, 5), "hello");
    EXPECT_EQ(m_spy.Sent(), 5u);

    SendText(peer, "world!");
    // Starts with the opposite of the expected value, so that S_OK must really come from the read.
    HRESULT result = E_FAIL;
    EXPECT_EQ(ReadText(socket, 6, result), "world!");
    EXPECT_EQ(result, S_OK);
    EXPECT_EQ(m_spy.Received(), 6u);
    EXPECT_EQ(m_spy.Data(), "world!");

    SSocketAddress me, them;
    ASSERT_EQ(socket.GetLocalAddress(me), S_OK);
    ASSERT_EQ(socket.GetPeerAddress(them), S_OK);
    EXPECT_EQ(me.isIPv6, 0);
    EXPECT_EQ(me.ipv4[0], 127);
    EXPECT_EQ(me.ipv4[3], 1);
    EXPECT_EQ(me.port, local);
    EXPECT_EQ(them.port, remote.port);

    // A second connect while connected is refused.
    EXPECT_EQ(socket.Connect("127.0.0.1", remote.port), E_FAIL);
    // The refusal replaces the error text but must leave the existing connection alone.
    EXPECT_EQ(socket.GetLastErrorText(), "tried to connect socket twice");
    EXPECT_TRUE(socket.IsConnected());
}

TEST_F(CSocketIntegrationTest, TcpClientFromAFixedLocalPort)
{
    SPeerListener remote;
    const std::uint16_t local = FreePort(false);
    CSocket socket(m_owner, &m_spy);
    ASSERT_EQ(socket.Initialize(1000, false, false, false), S_OK);
    ASSERT_EQ(socket.Connect("127.0.0.1", remote.port, local), S_OK) << socket.GetLastErrorText();
    SSocketAddress me;
    ASSERT_EQ(socket.GetLocalAddress(me), S_OK);
    EXPECT_EQ(me.port, local);
    // With a fixed local port, the line logged before the attempt already names it. With any port,
    // that line leaves it out because it is not known yet.
    EXPECT_TRUE(Logged("connecting socket to '127.0.0.1' on port " + std::to_string(remote.port) + " (local port " +
                       std::to_string(local) + ")..."));
}

TEST_F(CSocketIntegrationTest, RefusedConnectKeepsTheReasonAndLeavesNoSocket)
{
    // The port was free a moment ago, so nobody listens on it and the loopback refuses the
    // connection at once instead of letting it time out.
    const std::uint16_t port = FreePort(false);
    CSocket socket(m_owner, &m_spy);
    ASSERT_EQ(socket.Initialize(1000, false, false, false), S_OK);
    EXPECT_EQ(socket.Connect("127.0.0.1", port), E_FAIL);
    // The text is read after the failed attempt has been cleaned up, so the clean-up must not
    // overwrite the reason.
    EXPECT_EQ(socket.GetLastErrorText(), "socket error WSAECONNREFUSED(10061) calling connect()");
    EXPECT_TRUE(Logged("connect() returned error WSAECONNREFUSED (10061)"));
    EXPECT_TRUE(Logged("failed to connect socket to '127.0.0.1' on port " + std::to_string(port) + "!"));
    EXPECT_FALSE(socket.IsConnected());
    // The next attempt starts afresh (no "tried to connect socket twice").
    SPeerListener remote;
    EXPECT_EQ(socket.Connect("127.0.0.1", remote.port), S_OK) << socket.GetLastErrorText();
}

TEST_F(CSocketIntegrationTest, AbortEndsAConnectThatHangs)
{
    // Backlog 0 holds one finished handshake; the SYNs of the next peer are dropped.
    CSocketHandle listener;
    ASSERT_TRUE(listener.Create(AF_INET, false));
    ASSERT_TRUE(listener.Bind(Loopback()));
    ASSERT_TRUE(listener.Listen(0));
    CSocketAddress bound;
    ASSERT_TRUE(listener.GetLocalAddress(bound));
    CSocketHandle first;
    ASSERT_TRUE(first.Create(AF_INET, false));
    // This connection is never accepted. It occupies the queue for the whole test, which is what
    // makes the next connect hang.
    ASSERT_TRUE(first.Connect(bound, nullptr, kGenerous));
    ASSERT_EQ(listener.PollReadable(kGenerous), 1);  // the handshake is in the queue

    CSocket socket(m_owner, &m_spy);
    ASSERT_EQ(socket.Initialize(1000, false, false, false), S_OK);
    // The 300 ms give the main thread time to get into Connect, so the abort meets a connect in
    // progress.
    std::thread stopper([&]() {
        std::this_thread::sleep_for(milliseconds(300));
        socket.AbortIO();
    });
    const auto start = Clock::now();
    EXPECT_EQ(socket.Connect("127.0.0.1", bound.Port()), E_FAIL);
    stopper.join();
    // Ending before the socket's own connect limit shows that the abort ended the call and not
    // that limit.
    EXPECT_LT(Clock::now() - start, milliseconds(CSocket::kConnectTimeoutMs));
    EXPECT_EQ(socket.GetLastErrorText(), "socket error WSAEINTR(10004) calling connect()");
    EXPECT_FALSE(socket.IsConnected());
}

TEST_F(CSocketIntegrationTest, UnknownHostFailsTheConnect)
{
    CSocket socket(m_owner, &m_spy);
    ASSERT_EQ(socket.Initialize(1000, false, false, false), S_OK);
    // An IPv6 text in IPv4 mode: no address, and no name server asked.
    EXPECT_EQ(socket.Connect("::1", 2404), E_FAIL);
    // Checks which call failed but not its error code, so the test does not depend on the
    // resolver's exact answer.
    EXPECT_NE(socket.GetLastErrorText().find("calling getaddrinfo()"), std::string::npos) << socket.GetLastErrorText();
    EXPECT_FALSE(socket.IsConnected());
}

TEST_F(CSocketIntegrationTest, TcpListenAcceptsOnePeerAfterAnother)
{
    CSocket socket(m_owner, &m_spy);
    ASSERT_EQ(socket.Initialize(1000, false, false, false), S_OK);
    ASSERT_EQ(socket.Listen("127.0.0.1", 0, true), S_OK) << socket.GetLastErrorText();
    std::uint16_t port = 0;
    // The socket was asked for port 0. This returns the port the system chose, while the log lines
    // below still show the requested 0.
    ASSERT_EQ(socket.GetListenPort(port), S_OK);
    EXPECT_TRUE(Logged("creating socket to listen on port 0 on interface 127.0.0.1..."));
    EXPECT_TRUE(Logged("Port is being shared"));
    EXPECT_TRUE(Logged("listening on port 0 on interface 127.0.0.1!"));
    EXPECT_TRUE(socket.IsListening());
    EXPECT_FALSE(socket.IsConnected());

    // Nobody there yet: E_FAIL without a line.
    const auto before = Lines().size();
    // An accept without a waiting peer is the normal result of asking, so it must not fill the
    // log. The line count before and after proves that.
    EXPECT_EQ(socket.Accept(), E_FAIL);
    EXPECT_EQ(Lines().size(), before);

    // The second round shows that closing the data socket leaves the listener able to take another
    // peer.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        CSocketHandle peer;
        ASSERT_TRUE(peer.Create(AF_INET, false));
        ASSERT_TRUE(peer.Connect(Loopback(port), nullptr, kGenerous));
        // The accept notification wakes this (the listening) thread.
        ASSERT_TRUE(platform::WaitForMessage(kGenerous));
        // Removes the notification of this connection, so the wait in the next round has to be
        // ended by a new one.
        if (auto* queue = platform::CMessageQueue::ForCurrentThread()) queue->PumpPending();
        ASSERT_EQ(socket.Accept(), S_OK) << socket.GetLastErrorText();
        // The peer's local address is what the listener sees as the remote one, so its port must
        // appear in the log line.
        CSocketAddress peerLocal;
        ASSERT_TRUE(peer.GetLocalAddress(peerLocal));
        EXPECT_TRUE(Logged("accepted socket connection from 127.0.0.1:" + std::to_string(peerLocal.Port()) + "!"));
        // One peer at a time.
        EXPECT_EQ(socket.Accept(), E_FAIL);

        SendText(peer, "ping");
        HRESULT result = E_FAIL;
        EXPECT_EQ(ReadText(socket, 4, result), "ping");
        EXPECT_EQ(result, S_OK);
        ASSERT_EQ(SendText(socket, "pong"), S_OK);
        EXPECT_EQ(ReceiveExactly(peer, 4), "pong");
        EXPECT_TRUE(socket.CloseDataSocket());
        EXPECT_TRUE(socket.IsListening());
    }
    EXPECT_TRUE(socket.CloseListenSocket());
    EXPECT_TRUE(Logged("listen socket closed"));
}

TEST_F(CSocketIntegrationTest, PeerThatCannotBeSetUpIsDroppedAndTheNextIsAccepted)
{
    CSocket socket(m_owner, &m_spy);
    ASSERT_EQ(socket.Initialize(1000, false, false, false), S_OK);
    ASSERT_EQ(socket.Listen("127.0.0.1", 0, false), S_OK) << socket.GetLastErrorText();
    std::uint16_t port = 0;
    ASSERT_EQ(socket.GetListenPort(port), S_OK);
    CSocketHandle first;
    ASSERT_TRUE(first.Create(AF_INET, false));
    // The connection is complete but waits in the listen queue until the thread below accepts it.
    ASSERT_TRUE(first.Connect(Loopback(port), nullptr, kGenerous));

    // A thread whose notifications cannot be set up: its queue exists, but the process has exactly one
    // descriptor left, which the accepted socket takes, so the queue's poller cannot be made.
    HRESULT starved = S_OK;
    // The three results start with the opposite of what is expected. If an ASSERT ends the thread
    // early, the checks after the join fail instead of passing unnoticed.
    bool leftOpen = true;
    HRESULT later = E_FAIL;
    // Accepts on a fresh thread, because the notifications of an accepted socket belong to the
    // queue of the accepting thread, and this one has no poller yet.
    std::thread acceptor([&]() {
        ASSERT_NE(platform::CMessageQueue::ForCurrentThread(), nullptr);
        rlimit saved{};
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
        rlimit lowered = saved;
        // Caps the soft limit at 4096 so that using up the descriptors stays quick on systems that
        // allow very many. The limit holds for the whole process, so it must be restored below.
        lowered.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 4096);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
        std::vector<int> fillers;
        // Opens descriptors until the system refuses, which leaves none free whatever was open
        // before.
        for (int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0; fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) {
            fillers.push_back(fd);
        }
        // Gives back exactly one descriptor: accepting needs it, and setting up the notifications
        // then finds none.
        if (!fillers.empty()) {
            ::close(fillers.back());
            fillers.pop_back();
        }
        starved = socket.Accept();
        leftOpen = socket.IsConnected();
        // The fillers are closed and the limit restored before the second peer is created, which
        // needs descriptors of its own.
        for (int fd : fillers) ::close(fd);
        setrlimit(RLIMIT_NOFILE, &saved);

        // Descriptors are back: the channel takes its next peer.
        CSocketHandle second;
        ASSERT_TRUE(second.Create(AF_INET, false));
        ASSERT_TRUE(second.Connect(Loopback(port), nullptr, kGenerous));
        // Tries up to 100 times with pauses of 20 ms, about two seconds in all, because Accept
        // returns E_FAIL at once when no connection is ready.
        for (int i = 0; i < 100 && Failed(later); ++i) {
            later = socket.Accept();
            if (Failed(later)) std::this_thread::sleep_for(milliseconds(20));
        }
        // Cleans up on the accepting thread while that thread and its queue still exist.
        socket.Cleanup();
    });
    acceptor.join();
    // The join comes first, so the values written by the thread can be read without a lock.
    EXPECT_EQ(starved, E_FAIL);
    EXPECT_FALSE(leftOpen);
    EXPECT_EQ(later, S_OK) << socket.GetLastErrorText();
    // The dropped peer sees the close.
    EXPECT_EQ(first.PollReadable(kGenerous), 1);
    char octet = 0;
    // Starts at 1 so that the 0 expected below must have been set by Receive. The result may be an
    // orderly end or a reset; it just must not be WouldBlock, which would mean the connection is
    // still open.
    std::size_t received = 1;
    EXPECT_NE(first.Receive(&octet, 1, received), EIo::WouldBlock);
    EXPECT_EQ(received, 0u);
}

TEST_F(CSocketIntegrationTest, ListenOnABusyPortFails)
{
    SPeerListener other;
    CSocket socket(m_owner, &m_spy);
    ASSERT_EQ(socket.Initialize(1000, false, false, false), S_OK);
    // Even with sharing asked for: SO_REUSEADDR never lets two listeners take one port.
    EXPECT_EQ(socket.Listen("127.0.0.1", other.port, true), E_FAIL);
    // The failure shows up in bind() and not in listen(), and the text must name that call.
    EXPECT_EQ(socket.GetLastErrorText(), "socket error WSAEADDRINUSE(10048) calling bind()");
    const std::string where = "port " + std::to_string(other.port) + " on interface 127.0.0.1";
    EXPECT_TRUE(Logged("failed to create listen socket on " + where + "!"));
    EXPECT_FALSE(socket.IsListening());
    EXPECT_FALSE(socket.IsConnected());
}

TEST_F(CSocketIntegrationTest, ListenerBindsItsPortAgainWhileItsLastConnectionLingers)
{
    // A restarted listener (drvStopComm, drvStartComm) whose last peer it closed itself: that connection
    // waits in TIME_WAIT on the listen port, which must not keep the port from being bound again.
    for (const bool share : {false, true}) {
        SCOPED_TRACE(share ? "shared" : "not shared");
        // The shared line is counted at the end of each round, so lines of the previous round must
        // be gone.
        m_logger->Clear();
        std::uint16_t port = 0;
        {
            CSocket first(m_owner, &m_spy);
            ASSERT_EQ(first.Initialize(1000, false, false, false), S_OK);
            // The first listener takes any free port; the second must then bind that same number,
            // which is the point of the test.
            ASSERT_EQ(first.Listen("127.0.0.1", 0, share), S_OK) << first.GetLastErrorText();
            ASSERT_EQ(first.GetListenPort(port), S_OK);
            CSocketHandle peer;
            ASSERT_TRUE(peer.Create(AF_INET, false));
            ASSERT_TRUE(peer.Connect(Loopback(port), nullptr, kGenerous));
            ASSERT_TRUE(platform::WaitForMessage(kGenerous));
            if (auto* queue = platform::CMessageQueue::ForCurrentThread()) queue->PumpPending();
            ASSERT_EQ(first.Accept(), S_OK) << first.GetLastErrorText();
            // The listener's side closes first; the peer sees the end and closes too.
            EXPECT_TRUE(first.CloseDataSocket());
            // The peer becomes readable without data because the other side has closed. Waiting
            // for this fixes the order: the side that closes first is the one whose connection
            // lingers.
            EXPECT_EQ(peer.PollReadable(kGenerous), 1);
            peer.Close();
            EXPECT_TRUE(first.CloseListenSocket());
        }

        CSocket second(m_owner, &m_spy);
        ASSERT_EQ(second.Initialize(1000, false, false, false), S_OK);
        // The second listener never asks for sharing, in either round, so reuse of the address
        // must not depend on that flag.
        EXPECT_EQ(second.Listen("127.0.0.1", port, false), S_OK) << second.GetLastErrorText();
        EXPECT_TRUE(second.IsListening());
        // Reusing the address is not sharing the port: only the shared listener said so.
        const std::vector<std::string> lines = Lines();
        // Only the first listener can have logged the line: once in the round with share set, not
        // at all in the other.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "Port is being shared"), share ? 1 : 0);
    }
}

TEST_F(CSocketIntegrationTest, IPv6LoopbackWhereAvailable)
{
    CSocketHandle probe;
    // Creating an IPv6 socket can succeed on a machine without the address ::1, so the probe binds
    // to it as well before the test goes on.
    if (!probe.Create(AF_INET6, false) || !probe.Bind(Loopback(0, true))) GTEST_SKIP() << "no ::1 on this machine";
    probe.Close();
    SPeerListener remote(true);
    CSocket socket(m_owner, &m_spy);
    ASSERT_EQ(socket.Initialize(1000, false, false, true), S_OK);
    ASSERT_EQ(socket.Connect("::1", remote.port), S_OK) << socket.GetLastErrorText();
    CSocketHandle peer;
    ASSERT_TRUE(remote.Accept(peer));
    ASSERT_EQ(SendText(socket, "v6"), S_OK);
    EXPECT_EQ(ReceiveExactly(peer, 2), "v6");
    SSocketAddress me;
    ASSERT_EQ(socket.GetLocalAddress(me), S_OK);
    EXPECT_EQ(me.isIPv6, 1);
    // Index 7 is the last of the eight 16-bit groups. They are kept in network order, hence
    // htons(1) and not a plain 1.
    EXPECT_EQ(me.ipv6[7], htons(1));  // ::1, the groups as they stand in the address
}

TEST_F(CSocketIntegrationTest, ReadTimesOutCountingFromTheLastOctet)
{
    SPeerListener remote;
    CSocket socket(m_owner, &m_spy);
    constexpr std::uint32_t kTimeout = 1000;
    CSocketHandle peer;
    ASSERT_NO_FATAL_FAILURE(ConnectTcp(socket, kTimeout, remote, peer));

    // Ten octets, one every 150 ms: 1350 ms in all, more than the time-out, but never a second of
    // silence (the gap leaves a loaded machine room to be late).
    const std::string octets = "abcdefghij";
    // While this thread runs, it alone uses the peer; the main thread is inside the read and
    // touches just the socket.
    std::thread trickle([&]() {
        for (char c : octets) {
            std::size_t sent = 0;
            // The result is not checked here, since a lost octet shows up in the comparison of the
            // whole text.
            peer.Send(&c, 1, sent);
            std::this_thread::sleep_for(milliseconds(150));
        }
    });
    const auto start = Clock::now();
    HRESULT result = E_FAIL;
    const std::string text = ReadText(socket, static_cast<std::uint32_t>(octets.size()), result);
    const auto elapsed = Clock::now() - start;
    trickle.join();
    EXPECT_EQ(result, S_OK);
    EXPECT_EQ(text, octets);
    // The last octet leaves after nine pauses of 150 ms, about 1350 ms. A time-out counted from
    // the start of the read would have ended it at 1000 ms with part of the text.
    EXPECT_GE(elapsed, milliseconds(kTimeout));

    // Silence: the read ends after the time-out with " TIMEOUT".
    const auto silentStart = Clock::now();
    ReadText(socket, 1, result);
    EXPECT_EQ(result, kIOErrTimeout);
    EXPECT_GE(Clock::now() - silentStart, milliseconds(kTimeout));
    EXPECT_TRUE(Logged(" TIMEOUT", ELogCategory::IoRx));
    // A time-out says nothing about the connection, so the socket stays open, unlike after a close
    // by the peer.
    EXPECT_TRUE(socket.IsConnected());
}

TEST_F(CSocketIntegrationTest, PeerThatClosesEndsTheReadWithWhatCame)
{
    SPeerListener remote;
    CSocket socket(m_owner, &m_spy);
    CSocketHandle peer;
    ASSERT_NO_FATAL_FAILURE(ConnectTcp(socket, 3000, remote, peer));
    SendText(peer, "ab");
    // Data and close are both under way before the read starts. The read must deliver the two
    // octets first and notice the end after them.
    peer.Close();
    const auto start = Clock::now();
    HRESULT result = S_OK;
    const std::string text = ReadText(socket, 5, result);
    EXPECT_EQ(result, kIOErrTimeout);
    // The text is always five characters long here, so only the part that arrived is compared.
    EXPECT_EQ(text.substr(0, 2), "ab");
    EXPECT_LT(Clock::now() - start, milliseconds(2500));  // the close ends it, not the time-out
    EXPECT_TRUE(Logged("socket gracefully closed by the remote partner"));
    EXPECT_TRUE(Logged("socket closed"));
    EXPECT_FALSE(socket.IsConnected());
    EXPECT_EQ(m_spy.Received(), 2u);
}

TEST_F(CSocketIntegrationTest, SendToAPeerThatNeverReadsGivesUpAfterTheTimeout)
{
    SPeerListener remote(false, 4096);  // a small receive window on the peer
    CSocket socket(m_owner, &m_spy);
    constexpr std::uint32_t kTimeout = 300;
    CSocketHandle peer;
    ASSERT_NO_FATAL_FAILURE(ConnectTcp(socket, kTimeout, remote, peer));

    // Far more than both socket buffers hold.
    const std::vector<std::uint8_t> block(32u << 20, 0x55);
    const auto start = Clock::now();
    EXPECT_EQ(socket.Send(block.data(), static_cast<std::uint32_t>(block.size())), E_FAIL);
    EXPECT_GE(Clock::now() - start, milliseconds(kTimeout));
    // Ends well within a minute: moving the 32 MiB is slow under the sanitizers on a loaded machine.
    EXPECT_LT(Clock::now() - start, milliseconds(12 * kGenerous));
    EXPECT_EQ(socket.GetLastErrorText(), "socket error WSAEWOULDBLOCK(10035) calling send()");
    EXPECT_TRUE(Logged("send() returned error WSAEWOULDBLOCK (10035)"));
    EXPECT_FALSE(socket.IsConnected());
    bool wouldBlockLine = false;
    // rfind with position 0 tests whether the line begins with "send(". Just one such line with
    // WOULDBLOCK is needed, as the number of partial sends depends on the system's buffers.
    for (const auto& line : Lines()) wouldBlockLine |= line.rfind("send(", 0) == 0 && line.find("return WOULDBLOCK") != std::string::npos;
    EXPECT_TRUE(wouldBlockLine);
    // What went out before is counted.
    EXPECT_GT(m_spy.Sent(), 0u);
    // Part of the block left before the peer's window closed, so the count lies strictly between
    // nothing and everything.
    EXPECT_LT(m_spy.Sent(), block.size());
}

TEST_F(CSocketIntegrationTest, AbortEndsAReadAndClosesTheSocket)
{
    SPeerListener remote;
    CSocket socket(m_owner, &m_spy);
    CSocketHandle peer;
    // The time-out of 20 seconds is far above the 5 seconds allowed below, so a read that ends in
    // time was ended by the abort and not by the time-out.
    ASSERT_NO_FATAL_FAILURE(ConnectTcp(socket, 20000, remote, peer));
    std::thread stopper([&]() {
        std::this_thread::sleep_for(milliseconds(200));
        socket.AbortIO();
    });
    const auto start = Clock::now();
    HRESULT result = S_OK;
    ReadText(socket, 10, result);
    stopper.join();
    // An aborted read returns the same code as a time-out. A caller can tell them apart by the
    // connection, which is closed after an abort.
    EXPECT_EQ(result, kIOErrTimeout);
    EXPECT_LT(Clock::now() - start, milliseconds(kGenerous));
    EXPECT_FALSE(socket.IsConnected());
    EXPECT_TRUE(Logged("socket closed"));
}

TEST_F(CSocketIntegrationTest, ReadNotificationWakesTheConnectingThreadOnce)
{
    SPeerListener remote;
    CSocket socket(m_owner, &m_spy);
    CSocketHandle peer;
    ASSERT_NO_FATAL_FAILURE(ConnectTcp(socket, 1000, remote, peer));
    auto* queue = platform::CMessageQueue::ForCurrentThread();
    // Empties the queue of whatever connecting left there, so the next wait can only be ended by
    // the arrival of the "1".
    queue->PumpPending();
    SendText(peer, "1");
    ASSERT_TRUE(platform::WaitForMessage(kGenerous));
    platform::SMessage message;
    // The true takes the message out of the queue. If it stayed, the wait below would end at once
    // and the test would fail.
    ASSERT_TRUE(queue->Peek(message, true));
    EXPECT_EQ(message.code, CSocket::kNotificationMessage);
    // Unread input wakes nobody again (no busy loop while the host reads nothing).
    SendText(peer, "2");
    EXPECT_FALSE(platform::WaitForMessage(200));
    EXPECT_TRUE(socket.HasData());
    HRESULT result = E_FAIL;
    // Both octets arrive in one read although just the first was announced: HasData and Read look
    // at the socket and do not rely on a notification.
    EXPECT_EQ(ReadText(socket, 2, result), "12");
    EXPECT_FALSE(socket.HasData());
}

TEST_F(CSocketIntegrationTest, WatchThatClosesTheSocketInsideTheSpyStopsTheReceive)
{
    SPeerListener remote;
    CSocket socket(m_owner, &m_spy);
    CSocketHandle peer;
    ASSERT_NO_FATAL_FAILURE(ConnectTcp(socket, 1000, remote, peer));
    // Closes the socket from inside its own receive, at the moment the spy is shown the data. The
    // receive must notice this when the callback returns and not go on with the closed socket.
    m_spy.SetOnData([&]() { socket.CloseDataSocket(); });
    SendText(peer, "NO CARRIER");
    ASSERT_TRUE(WaitForData(socket));
    // All ten octets of the text fit in the limit of 100. The call reports success although the
    // socket is closed by the time it returns.
    EXPECT_EQ(socket.ReceivePending(100), S_OK);
    EXPECT_FALSE(socket.IsConnected());
    EXPECT_EQ(socket.GetQueuedCount(), 10u);  // what arrived is kept, nothing more is received
    // The callback refers to the local socket, while the spy belongs to the fixture and outlives
    // it, so it must be removed before the test returns.
    m_spy.SetOnData(nullptr);
}

// UDP --------------------------------------------------------------------------------------------

TEST_F(CSocketIntegrationTest, UdpClientExchangesDatagramsAndIgnoresEmptyOnes)
{
    CSocketHandle remote;
    ASSERT_NO_FATAL_FAILURE(BindUdpPeer(remote));
    CSocketAddress remoteAddress;
    ASSERT_TRUE(remote.GetLocalAddress(remoteAddress));

    CSocket socket(m_owner, &m_spy);
    ASSERT_EQ(socket.Initialize(500, true, false, false), S_OK);
    ASSERT_EQ(socket.Connect("127.0.0.1", remoteAddress.Port()), S_OK) << socket.GetLastErrorText();
    ASSERT_EQ(SendText(socket, "query"), S_OK);
    char buffer[64];
    std::size_t received = 0;
    CSocketAddress from;
    ASSERT_EQ(remote.PollReadable(kGenerous), 1);
    // Keeps the sender's address, since the remote socket is not connected and needs a destination
    // for its replies.
    ASSERT_EQ(remote.Receive(buffer, sizeof(buffer), received, &from), EIo::Done);
    EXPECT_EQ(std::string(buffer, received), "query");

    // An empty datagram, then a real one: the empty one closes nothing.
    SendText(remote, "", &from);
    SendText(remote, "answer", &from);
    HRESULT result = E_FAIL;
    EXPECT_EQ(ReadText(socket, 6, result), "answer");
    EXPECT_EQ(result, S_OK);
    EXPECT_TRUE(socket.IsConnected());
    SendText(remote, "", &from);
    // An empty datagram also counts as something to receive, so HasData becomes true although no
    // octet will be queued.
    ASSERT_TRUE(WaitForData(socket));
    EXPECT_EQ(socket.ReceivePending(10), S_OK);
    EXPECT_TRUE(socket.IsConnected());
    EXPECT_EQ(socket.GetQueuedCount(), 0u);
    // Each empty datagram is dropped input, and counted as such.
    EXPECT_EQ(socket.GetDroppedInput().EmptyDatagrams, 2u);
    EXPECT_EQ(socket.GetDroppedInput().ForeignDatagrams, 0u);
}

TEST_F(CSocketIntegrationTest, RestOfALargeDatagramIsReadAtOnce)
{
    CSocketHandle remote;
    ASSERT_NO_FATAL_FAILURE(BindUdpPeer(remote));
    CSocketAddress remoteAddress;
    ASSERT_TRUE(remote.GetLocalAddress(remoteAddress));
    CSocket socket(m_owner, &m_spy);
    ASSERT_EQ(socket.Initialize(500, true, false, false), S_OK);
    ASSERT_EQ(socket.Connect("127.0.0.1", remoteAddress.Port()), S_OK);
    CSocketAddress me;
    {
        SSocketAddress local;
        ASSERT_EQ(socket.GetLocalAddress(local), S_OK);
        // Takes just the port from the socket and pairs it with the loopback address, where the
        // remote station can reach it.
        me = Loopback(local.port);
    }
    std::string datagram(6000, 'x');
    // Repeats the alphabet, so octet 26 is 'a' again. Lost or shifted octets then show up in the
    // comparison, which a constant fill would hide.
    for (std::size_t i = 0; i < datagram.size(); ++i) datagram[i] = static_cast<char>('a' + i % 26);
    SendText(remote, datagram, &me);
    HRESULT result = E_FAIL;
    EXPECT_TRUE(ReadText(socket, 100, result) == datagram.substr(0, 100));
    EXPECT_EQ(result, S_OK);
    // The socket is empty now, but the queue holds the rest of the datagram.
    EXPECT_TRUE(socket.HasData());
    // The read took 100 of the 6000 octets. A datagram is received whole or loses its rest, so the
    // other 5900 must already be in the queue.
    EXPECT_EQ(socket.GetQueuedCount(), 5900u);
    EXPECT_TRUE(ReadText(socket, 5900, result) == datagram.substr(100));
    EXPECT_EQ(result, S_OK);
    EXPECT_FALSE(socket.HasData());
    EXPECT_FALSE(Logged("warning: recv returned WSAEMSGSIZE"));

    // Beyond the largest chunk a datagram is cut, with a warning.
    const std::string huge(CSocket::kMaxChunk + 100, 'h');
    // The datagram is 100 octets longer than the largest chunk. Those 100 are lost and must not
    // turn up in the queue later.
    SendText(remote, huge, &me);
    EXPECT_TRUE(ReadText(socket, CSocket::kMaxChunk, result) == huge.substr(0, CSocket::kMaxChunk));
    EXPECT_EQ(result, S_OK);
    EXPECT_TRUE(Logged("warning: recv returned WSAEMSGSIZE"));
    EXPECT_EQ(socket.GetQueuedCount(), 0u);
}

TEST_F(CSocketIntegrationTest, UdpListenAnswersTheLastSenderAndIsBoundAnewAfterALoss)
{
    CSocket socket(m_owner, &m_spy);
    ASSERT_EQ(socket.Initialize(500, true, false, false), S_OK);
    // The port has to be known in advance: the peers send to it, and it must stay the same when
    // the socket is bound again.
    const std::uint16_t port = FreePort(true);
    ASSERT_EQ(socket.Listen("127.0.0.1", port, false), S_OK) << socket.GetLastErrorText();
    EXPECT_TRUE(Logged("Listening on UDP socket on port " + std::to_string(port) + " on interface 127.0.0.1!"));
    // UDP has no connection to wait for, so the accept succeeds before anyone has sent.
    ASSERT_EQ(socket.Accept(), S_OK);
    EXPECT_TRUE(Logged("accepted UPD socket connection (by default)!"));

    // Nobody has sent yet: the send fails, the channel stays.
    EXPECT_EQ(SendText(socket, "early"), E_FAIL);
    EXPECT_TRUE(socket.IsConnected());
    EXPECT_EQ(socket.GetLastErrorText(), "socket error WSAEDESTADDRREQ(10039) calling send()");

    // Each round uses a new master on another port. The second round only works if closing the
    // data socket also forgets the first master.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        CSocketHandle master;
        ASSERT_NO_FATAL_FAILURE(BindUdpPeer(master));
        const CSocketAddress listener = Loopback(port);
        SendText(master, "request", &listener);
        HRESULT result = E_FAIL;
        EXPECT_EQ(ReadText(socket, 7, result), "request");
        EXPECT_EQ(result, S_OK);
        // The socket was never given a destination; the response goes to the sender of the
        // datagram just read.
        ASSERT_EQ(SendText(socket, "response"), S_OK) << socket.GetLastErrorText();
        char buffer[64];
        std::size_t received = 0;
        ASSERT_EQ(master.PollReadable(kGenerous), 1);
        ASSERT_EQ(master.Receive(buffer, sizeof(buffer), received), EIo::Done);
        EXPECT_EQ(std::string(buffer, received), "response");
        SSocketAddress peer;
        ASSERT_EQ(socket.GetPeerAddress(peer), S_OK);
        CSocketAddress masterAddress;
        ASSERT_TRUE(master.GetLocalAddress(masterAddress));
        EXPECT_EQ(peer.port, masterAddress.Port());

        // A loss (the owner's disconnect): the next accept binds the port again.
        EXPECT_TRUE(socket.CloseDataSocket());
        ASSERT_EQ(socket.Accept(), S_OK) << socket.GetLastErrorText();
        EXPECT_TRUE(socket.IsConnected());
    }
}

TEST_F(CSocketIntegrationTest, UdpListenKeepsTheFirstSenderUntilTheLinkIsLost)
{
    CSocket socket(m_owner, &m_spy);
    ASSERT_EQ(socket.Initialize(300, true, false, false), S_OK);
    const std::uint16_t port = FreePort(true);
    ASSERT_EQ(socket.Listen("127.0.0.1", port, false), S_OK) << socket.GetLastErrorText();
    ASSERT_EQ(socket.Accept(), S_OK);
    const CSocketAddress listener = Loopback(port);
    CSocketHandle master, stranger;
    ASSERT_NO_FATAL_FAILURE(BindUdpPeer(master));
    ASSERT_NO_FATAL_FAILURE(BindUdpPeer(stranger));
    CSocketAddress masterAddress, strangerAddress;
    ASSERT_TRUE(master.GetLocalAddress(masterAddress));
    ASSERT_TRUE(stranger.GetLocalAddress(strangerAddress));

    SendText(master, "first", &listener);
    HRESULT result = E_FAIL;
    EXPECT_EQ(ReadText(socket, 5, result), "first");
    // The first datagram decides who owns the link, and the address is kept with its port, because
    // here both senders share the same IP address.
    EXPECT_TRUE(socket.GetUdpPeer() == masterAddress);
    EXPECT_TRUE(Logged("UDP peer " + FormatSocketAddress(masterAddress) + " taken: datagrams of other senders are dropped"));

    // The stranger's datagrams feed nothing and take no answer; they count, and one line names it.
    SendText(stranger, "evil", &listener);
    SendText(stranger, "evil!", &listener);
    SendText(master, "second", &listener);
    // The two foreign datagrams were sent before this one, so the read has to pass over them and
    // go on waiting for the master.
    EXPECT_EQ(ReadText(socket, 6, result), "second");
    EXPECT_EQ(result, S_OK);
    EXPECT_EQ(socket.GetQueuedCount(), 0u);
    EXPECT_EQ(socket.GetDroppedInput().ForeignDatagrams, 2u);
    // "evil" has 4 octets and "evil!" has 5, which makes 9.
    EXPECT_EQ(socket.GetDroppedInput().ForeignOctets, 9u);
    const std::string dropped = "datagram from " + FormatSocketAddress(strangerAddress) + " dropped: the UDP link belongs to " +
                                FormatSocketAddress(masterAddress);
    const auto lines = Lines();
    // Two datagrams were dropped but one line is expected, so a persistent foreign sender cannot
    // flood the log.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), dropped), 1);
    ASSERT_EQ(SendText(socket, "answer"), S_OK);
    EXPECT_EQ(ReceiveExactly(master, 6), "answer");
    EXPECT_EQ(stranger.PollReadable(100), 0) << "the stranger got an answer";

    // The link is lost (the owner's disconnect): the next sender takes it.
    EXPECT_TRUE(socket.CloseDataSocket());
    // Closing the data socket must clear the owner; otherwise the next sender would still be
    // treated as foreign.
    EXPECT_FALSE(socket.GetUdpPeer().IsValid());
    ASSERT_EQ(socket.Accept(), S_OK);
    SendText(stranger, "now me", &listener);
    EXPECT_EQ(ReadText(socket, 6, result), "now me");
    EXPECT_TRUE(socket.GetUdpPeer() == strangerAddress);
    ASSERT_EQ(SendText(socket, "hello"), S_OK);
    EXPECT_EQ(ReceiveExactly(stranger, 5), "hello");
}

TEST_F(CSocketIntegrationTest, BroadcastDatagramsReachTheReaderWithoutRecordHeaders)
{
    const std::uint16_t port = FreePort(true);
    CSocket socket(m_owner, &m_spy);
    ASSERT_EQ(socket.Initialize(500, true, true, false), S_OK);
    // Broadcast: binds the remote port locally, does not connect.
    ASSERT_EQ(socket.Connect("127.0.0.1", port), S_OK) << socket.GetLastErrorText();
    EXPECT_TRUE(Logged("Broadcast enabled for UDP socket"));
    // Both numbers are the same port: it is the destination of each send and also the local port
    // on which answers are received.
    EXPECT_TRUE(Logged("socket connected to '127.0.0.1' on port " + std::to_string(port) + " (local port " +
                       std::to_string(port) + ")!"));
    SSocketAddress peer;
    EXPECT_EQ(socket.GetPeerAddress(peer), E_FAIL);  // not connected to anyone

    CSocketHandle station;
    ASSERT_NO_FATAL_FAILURE(BindUdpPeer(station));
    const CSocketAddress destination = Loopback(port);
    // 0x10 is a frame start octet: a sender header in front of it would be taken for a frame.
    const std::string frame("\x10\x49\x01\x4A\x16", 5);
    SendText(station, frame, &destination);
    HRESULT result = E_FAIL;
    EXPECT_EQ(ReadText(socket, 5, result), frame);
    EXPECT_EQ(result, S_OK);
    // An empty queue after exactly five octets shows that nothing was stored besides the frame.
    EXPECT_EQ(socket.GetQueuedCount(), 0u);
    CSocketAddress stationAddress;
    ASSERT_TRUE(station.GetLocalAddress(stationAddress));
    // The sender's address is available here, apart from the data, so the reader does not need it
    // in the stream.
    EXPECT_EQ(socket.GetLastSender().Port(), stationAddress.Port());

    // Each send goes to the broadcast destination (here: this very port, so it comes back).
    ASSERT_EQ(SendText(socket, "all"), S_OK);
    // The destination is the socket's own port, so reading the text back proves both the sending
    // and where it went.
    EXPECT_EQ(ReadText(socket, 3, result), "all");
    EXPECT_EQ(result, S_OK);
}

TEST_F(CSocketIntegrationTest, EchoSuppressionReadsBackWhatWasSent)
{
    // A peer that echoes every octet, as some line converters do.
    SPeerListener remote;
    CSocket socket(m_owner, &m_spy);
    ASSERT_EQ(socket.Initialize(1000, false, false, false), S_OK);
    // Set before connecting, so that it already holds for the first send.
    socket.SetEchoSuppression(true);
    ASSERT_EQ(socket.Connect("127.0.0.1", remote.port), S_OK);
    CSocketHandle peer;
    ASSERT_TRUE(remote.Accept(peer));
    // The echo needs its own thread because the send below does not return until it has read the
    // echo back.
    std::thread echo([&]() {
        const std::string got = ReceiveExactly(peer, 3);
        // Returns "ABZ" for "ABC": the first two octets match, and the third is 'Z' (5A) where 'C'
        // (43) was sent. The wrong octet comes last, so the message must name byte 3 of 3.
        SendText(peer, got.substr(0, 2) + "Z");
    });
    // All three octets went out, but the send still fails because the echo does not match.
    EXPECT_EQ(SendText(socket, "ABC"), E_FAIL);
    echo.join();
    EXPECT_TRUE(Logged("ERROR receiving echo for byte 3 of 3 (received '5A' instead of '43')", ELogCategory::IoRx));
    // The echo is not counted as received data.
    EXPECT_EQ(m_spy.Received(), 0u);
}

}  // namespace
