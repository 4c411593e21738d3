/*
 * Exercises the socket handle on real loopback sockets, with both ends in this process. Helpers
 * build a listener, a connected pair or a listener whose queue is full, and the tests then drive
 * one end and watch the other. Notifications arrive as messages in the calling thread's queue, and
 * each is sent once until the matching receive or accept arms it again, so the tests empty that
 * queue between steps. The remaining tests cover how connects end, broken connections, port
 * sharing, datagrams, interrupted calls and IPv6.
 */
#include "platform/CSocketHandle.h"

#include "platform/CEvent.h"
#include "platform/CFdNotifier.h"
#include "platform/CMessageQueue.h"
#include "platform/SocketErrors.h"
#include "platform/Wait.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace {

using platform::CEvent;
using platform::CFdNotifier;
using platform::CMessageQueue;
using platform::CSocketAddress;
using platform::CSocketHandle;
using platform::SMessage;
using EIo = platform::CSocketHandle::EIo;
using Clock = std::chrono::steady_clock;

// Upper limit in milliseconds for things that should happen soon; a passing test rarely waits that
// long, so a slow machine costs time but not a failure.
constexpr std::uint32_t kGenerous = 5000;

// Port 0 lets the kernel choose a free port on Bind, so tests do not collide with each other or
// with other programs; GetLocalAddress then tells which one it chose.
CSocketAddress Loopback(std::uint16_t port = 0, bool ipv6 = false)
{
    CSocketAddress address;
    EXPECT_TRUE(CSocketAddress::FromNumeric(ipv6 ? "::1" : "127.0.0.1", ipv6, port, address));
    return address;
}

// A TCP listener on an ephemeral loopback port.
void MakeListener(CSocketHandle& listener, int backlog, CSocketAddress& bound)
{
    // A failed ASSERT leaves only this helper, not the test that called it. A caller that must not
    // go on has to wrap the call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(listener.Create(AF_INET, false));
    ASSERT_TRUE(listener.SetReuseAddress(true));
    ASSERT_TRUE(listener.Bind(Loopback()));
    ASSERT_TRUE(listener.Listen(backlog));
    ASSERT_TRUE(listener.GetLocalAddress(bound));
}

// A listener of backlog 0 that holds one finished handshake (first's): the kernel drops the SYNs of
// the next peer.
void MakeFullListener(CSocketHandle& listener, CSocketAddress& bound, CSocketHandle& first)
{
    ASSERT_NO_FATAL_FAILURE(MakeListener(listener, 0, bound));
    ASSERT_TRUE(first.Create(AF_INET, false));
    // Nobody accepts this connection: the kernel completes the handshake by itself and keeps it in
    // the queue, which is what fills the listener.
    ASSERT_TRUE(first.Connect(bound, nullptr, kGenerous));
    // The handshake has landed in the queue once the listener reads as readable.
    ASSERT_EQ(listener.PollReadable(kGenerous), 1);
}

// A connected pair: client connected to a server socket accepted from a listener.
void MakePair(CSocketHandle& client, CSocketHandle& server)
{
    // The listener lives only for this call. The accepted connection is a socket of its own and
    // goes on working after the listener is gone.
    CSocketHandle listener;
    CSocketAddress bound;
    MakeListener(listener, 1, bound);
    ASSERT_TRUE(client.Create(AF_INET, false));
    ASSERT_TRUE(client.Connect(bound, nullptr, kGenerous)) << client.LastError();
    ASSERT_EQ(listener.Accept(server, nullptr), EIo::Done);
}

// Takes every waiting message; returns how many were read notifications for fd.
int DrainReadNotifications(int fd)
{
    // The queue belongs to the calling thread, so this must run on the thread that selected the
    // notifications.
    CMessageQueue* queue = CMessageQueue::ForCurrentThread();
    int count = 0;
    SMessage message;
    while (queue->Peek(message, true)) {
        // Messages for other descriptors or other events are removed as well, but not counted. The
        // event is tested as a bit, since one message may carry several.
        if (message.code == platform::kMessageFdNotify && CFdNotifier::FdOf(message) == fd &&
            (CFdNotifier::EventOf(message) & CFdNotifier::kRead) != 0) {
            ++count;
        }
    }
    return count;
}

// Expects one Send to take the whole text, which holds for the few octets used here on a fresh
// connection.
void SendAll(CSocketHandle& socket, const std::string& text)
{
    std::size_t sent = 0;
    ASSERT_EQ(socket.Send(text.data(), text.size(), sent), EIo::Done);
    ASSERT_EQ(sent, text.size());
}

// Follows one armed notification through its life: an arrival uses it up, later arrivals stay
// silent, and a receive arms it again. If octets remain after that receive, the next message comes
// at once; if not, it comes with the next arrival.
TEST(CSocketHandleIntegrationTest, ReadNotificationIsReArmedOnlyByTheNextReceive)
{
    CSocketHandle client, server;
    MakePair(client, server);
    ASSERT_TRUE(server.SetNonBlocking(true));
    ASSERT_TRUE(server.SelectNotifications(CFdNotifier::kRead | CFdNotifier::kClose));
    // Starts from an empty queue, so that the counts below come only from the sends of this test.
    DrainReadNotifications(server.Fd());

    SendAll(client, "abc");
    ASSERT_TRUE(platform::WaitForMessage(kGenerous));
    EXPECT_EQ(DrainReadNotifications(server.Fd()), 1);

    // More octets while the owner has not received: no new message (no spin on unread input).
    SendAll(client, "def");
    EXPECT_FALSE(platform::WaitForMessage(200));
    EXPECT_EQ(DrainReadNotifications(server.Fd()), 0);

    // A partial receive re-arms while octets remain: one message at once.
    char buffer[16] = {};
    std::size_t received = 0;
    // Takes "ab" of the waiting "abcdef". The four octets left over are what triggers the
    // immediate message below.
    ASSERT_EQ(server.Receive(buffer, 2, received), EIo::Done);
    EXPECT_EQ(received, 2u);
    ASSERT_TRUE(platform::WaitForMessage(kGenerous));
    EXPECT_EQ(DrainReadNotifications(server.Fd()), 1);

    // Receiving everything re-arms on an empty socket: quiet until the next octets.
    ASSERT_EQ(server.Receive(buffer, sizeof(buffer), received), EIo::Done);
    EXPECT_EQ(std::string(buffer, received), "cdef");
    EXPECT_EQ(server.Receive(buffer, sizeof(buffer), received), EIo::WouldBlock);
    EXPECT_EQ(server.LastError(), platform::kWsaEWouldBlock);
    // The receive that found nothing must not produce a message either; only new octets do.
    EXPECT_FALSE(platform::WaitForMessage(100));
    SendAll(client, "g");
    ASSERT_TRUE(platform::WaitForMessage(kGenerous));
    EXPECT_EQ(DrainReadNotifications(server.Fd()), 1);
    server.Close();
    EXPECT_FALSE(server.IsOpen());
    EXPECT_FALSE(server.HasNotifications());
    // No descriptor is -2, so nothing is counted: the call just empties the queue, so that no
    // message is left for a later test on this thread.
    DrainReadNotifications(-2);
}

// The same rule for a listener: one message for the first waiting peer, silence for the second,
// and a new message once Accept has been called while a peer still waits.
TEST(CSocketHandleIntegrationTest, AcceptNotificationIsReArmedByTheNextAccept)
{
    CSocketHandle listener;
    CSocketAddress bound;
    MakeListener(listener, 4, bound);
    ASSERT_TRUE(listener.SetNonBlocking(true));
    ASSERT_TRUE(listener.SelectNotifications(CFdNotifier::kAccept));
    CSocketHandle a, b, peer;
    ASSERT_TRUE(a.Create(AF_INET, false));
    // The connect succeeds although nothing has been accepted yet, because the listener's queue
    // has room for 4 peers.
    ASSERT_TRUE(a.Connect(bound, nullptr, kGenerous));
    ASSERT_TRUE(platform::WaitForMessage(kGenerous));
    CMessageQueue* queue = CMessageQueue::ForCurrentThread();
    SMessage message;
    ASSERT_TRUE(queue->Peek(message, true));
    EXPECT_EQ(CFdNotifier::EventOf(message) & CFdNotifier::kAccept, CFdNotifier::kAccept);
    ASSERT_TRUE(b.Create(AF_INET, false));
    ASSERT_TRUE(b.Connect(bound, nullptr, kGenerous));
    EXPECT_FALSE(platform::WaitForMessage(200));  // not re-armed yet
    CSocketAddress from;
    ASSERT_EQ(listener.Accept(peer, &from), EIo::Done);
    EXPECT_EQ(from.HostText(), "127.0.0.1");
    ASSERT_TRUE(platform::WaitForMessage(kGenerous));  // the second peer still waits
    // Empties the queue; the accepts below are called directly and need no message.
    while (queue->Peek(message, true)) {
    }
    ASSERT_EQ(listener.Accept(peer, nullptr), EIo::Done);
    EXPECT_EQ(listener.Accept(peer, nullptr), EIo::WouldBlock);
    // The handle still held the second connection before this call, so an accept that finds no
    // peer also leaves the handle closed.
    EXPECT_FALSE(peer.IsOpen());
}

TEST(CSocketHandleIntegrationTest, ConnectToAFullBacklogIsAbortedByTheAbortEvent)
{
    // The next peer's connect would hang for minutes if nothing ended it.
    CSocketHandle listener;
    CSocketAddress bound;
    CSocketHandle first;
    ASSERT_NO_FATAL_FAILURE(MakeFullListener(listener, bound, first));

    CEvent abort(CEvent::EReset::Automatic);
    CSocketHandle second;
    ASSERT_TRUE(second.Create(AF_INET, false));
    // Sets the event from another thread, since this one is blocked in Connect. The delay lets the
    // connect begin first, so that the abort meets a wait in progress.
    std::thread stopper([&]() {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        abort.Set();
    });
    const auto start = Clock::now();
    // The limit of 60 s lies far above the 20 s allowed below, so an end within that time comes
    // from the event and not from the timeout.
    const bool connected = second.Connect(bound, &abort, 60000);
    const auto elapsed = Clock::now() - start;
    stopper.join();
    EXPECT_FALSE(connected);
    EXPECT_EQ(second.LastError(), platform::kWsaEIntr);
    // Less than the full 300 ms is asked for, because the stopper may have begun its sleep shortly
    // before start was taken.
    EXPECT_GE(elapsed, std::chrono::milliseconds(250));
    EXPECT_LT(elapsed, std::chrono::seconds(20));
    EXPECT_FALSE(abort.IsSet());  // the abort was consumed by the connect
}

TEST(CSocketHandleIntegrationTest, ConnectToAFullBacklogTimesOut)
{
    CSocketHandle listener;
    CSocketAddress bound;
    CSocketHandle first;
    ASSERT_NO_FATAL_FAILURE(MakeFullListener(listener, bound, first));
    CSocketHandle second;
    ASSERT_TRUE(second.Create(AF_INET, false));
    const auto start = Clock::now();
    EXPECT_FALSE(second.Connect(bound, nullptr, 300));
    EXPECT_EQ(second.LastError(), platform::kWsaETimedOut);
    // Allows 10 ms less than the timeout, so that rounding in the timers does not fail the test.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(290));
}

TEST(CSocketHandleIntegrationTest, ConnectToAClosedPortIsRefused)
{
    CSocketAddress port;
    {
        // Borrows a port the kernel just handed out and gives it back at the end of the block,
        // which makes it very likely that nobody is listening there.
        CSocketHandle probe;
        CSocketAddress bound;
        MakeListener(probe, 1, bound);
        port = bound;
    }  // closed: nobody listens there now
    CSocketHandle client;
    ASSERT_TRUE(client.Create(AF_INET, false));
    EXPECT_FALSE(client.Connect(port, nullptr, kGenerous));
    EXPECT_EQ(client.LastError(), platform::kWsaEConnRefused);
}

TEST(CSocketHandleIntegrationTest, SendToAPeerThatWentAwayFailsWithoutSignal)
{
    CSocketHandle client, server;
    MakePair(client, server);
    server.Close();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The first send draws the peer's reset, a later one meets the broken pipe: without MSG_NOSIGNAL
    // SIGPIPE would end this test program.
    std::size_t sent = 0;
    EIo result = EIo::Done;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kGenerous);
    // How many sends still succeed depends on when the peer's reset arrives, so the loop repeats
    // until one fails. The deadline keeps it from running for ever if none does.
    while (result == EIo::Done && Clock::now() < deadline) {
        result = client.Send("x", 1, sent);
        if (result == EIo::Done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(result, EIo::Failed);
    EXPECT_NE(client.LastError(), 0);
}

TEST(CSocketHandleIntegrationTest, ReuseAddressNeverSharesAListeningPort)
{
    CSocketHandle first;
    CSocketAddress bound;
    MakeListener(first, 1, bound);
    // SO_REUSEADDR (unlike SO_REUSEPORT) lets nobody else listen on a port in use.
    CSocketHandle second;
    ASSERT_TRUE(second.Create(AF_INET, false));
    ASSERT_TRUE(second.SetReuseAddress(true));
    EXPECT_FALSE(second.Bind(bound));
    EXPECT_EQ(second.LastError(), platform::kWsaEAddrInUse);
    // Starts at -1, so that the 0 expected below must have been written by getsockopt.
    int reusePort = -1;
    socklen_t length = sizeof(reusePort);
    ASSERT_EQ(::getsockopt(first.Fd(), SOL_SOCKET, SO_REUSEPORT, &reusePort, &length), 0);
    EXPECT_EQ(reusePort, 0);
}

// Each receive takes exactly one datagram. Of the 100 octets sent first, 10 fit the buffer and the
// other 90 are dropped, so the second receive sees the empty datagram and not the rest of the
// first.
TEST(CSocketHandleIntegrationTest, DatagramTooBigIsTruncatedAndEmptyDatagramCounted)
{
    CSocketHandle receiver, sender;
    ASSERT_TRUE(receiver.Create(AF_INET, true));
    ASSERT_TRUE(receiver.Bind(Loopback()));
    CSocketAddress bound;
    ASSERT_TRUE(receiver.GetLocalAddress(bound));
    ASSERT_TRUE(sender.Create(AF_INET, true));
    const std::string big(100, 'a');
    std::size_t sent = 0;
    ASSERT_EQ(sender.Send(big.data(), big.size(), sent, &bound), EIo::Done);
    ASSERT_EQ(sender.Send("", 0, sent, &bound), EIo::Done);

    char buffer[10] = {};
    std::size_t received = 0;
    bool truncated = false;
    CSocketAddress from;
    ASSERT_EQ(receiver.PollReadable(kGenerous), 1);
    ASSERT_EQ(receiver.Receive(buffer, sizeof(buffer), received, &from, &truncated), EIo::Done);
    EXPECT_EQ(received, sizeof(buffer));
    EXPECT_TRUE(truncated);
    CSocketAddress senderAddress;
    // The sender was never bound explicitly; the kernel gave it a port on its first send, and the
    // receiver must report that same port.
    ASSERT_TRUE(sender.GetLocalAddress(senderAddress));
    EXPECT_EQ(from.Port(), senderAddress.Port());
    ASSERT_EQ(receiver.PollReadable(kGenerous), 1);
    ASSERT_EQ(receiver.Receive(buffer, sizeof(buffer), received, &from, &truncated), EIo::Done);
    // On a stream 0 octets would mean that the peer has closed, but a datagram may be empty, so
    // the result is still Done.
    EXPECT_EQ(received, 0u);  // an empty datagram, not a close
    EXPECT_FALSE(truncated);
    EXPECT_TRUE(receiver.IsOpen());
}

// Does nothing, but must be installed: the default action of SIGUSR1 ends the process.
void NoOp(int) {}

TEST(CSocketHandleIntegrationTest, InterruptedReceiveIsRepeated)
{
    struct sigaction action {};
    action.sa_handler = NoOp;  // no SA_RESTART: a blocked recv returns EINTR
    struct sigaction old {};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &old), 0);

    CSocketHandle client, server;
    MakePair(client, server);
    std::atomic<bool> started{false};
    std::atomic<bool> done{false};
    std::size_t received = 0;
    EIo result = EIo::Failed;
    char buffer[8] = {};
    // The reader writes plain variables; the test reads result, buffer and received only after the
    // join, which orders those accesses. Only the two flags are read earlier, so they are atomic.
    std::thread reader([&]() {
        started = true;
        result = server.Receive(buffer, sizeof(buffer), received);
        done = true;
    });
    while (!started) std::this_thread::yield();
    // The flag is set just before the receive, so the sleep gives the reader time to block in it.
    // Five signals make it likely that at least one interrupts the blocked call.
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::pthread_kill(reader.native_handle(), SIGUSR1);
    }
    // The receive must still be waiting after the signals; an interruption passed on to the caller
    // would have ended it by now.
    EXPECT_FALSE(done.load());
    SendAll(client, "ok");
    reader.join();
    EXPECT_EQ(result, EIo::Done);
    EXPECT_EQ(std::string(buffer, received), "ok");
    ::sigaction(SIGUSR1, &old, nullptr);
}

TEST(CSocketHandleIntegrationTest, IPv6LoopbackWhereAvailable)
{
    CSocketHandle listener;
    // A machine without IPv6 fails at the creation or at the bind; both skip the test instead of
    // failing it.
    if (!listener.Create(AF_INET6, false) || !listener.Bind(Loopback(0, true))) GTEST_SKIP() << "no ::1";
    ASSERT_TRUE(listener.Listen(1));
    CSocketAddress bound;
    ASSERT_TRUE(listener.GetLocalAddress(bound));
    CSocketHandle client, server;
    ASSERT_TRUE(client.Create(AF_INET6, false));
    ASSERT_TRUE(client.Connect(bound, nullptr, kGenerous));
    CSocketAddress peer;
    ASSERT_EQ(listener.Accept(server, &peer), EIo::Done);
    EXPECT_EQ(peer.HostText(), "::1");
    EXPECT_TRUE(peer.IsIPv6());
}

}  // namespace
