/*
 * Drives CFdNotifier with real sockets: a TCP connection over loopback, a refused connect, and a
 * socket pair served by a second thread. Select ties a descriptor to the calling thread, and
 * readiness then arrives as messages in that thread's queue. After a message its event stays quiet
 * until Rearm, so the order is to take the message, do the socket call and then re-arm.
 */
#include "platform/CFdNotifier.h"

#include "platform/CMessageQueue.h"
#include "platform/CThread.h"
#include "platform/Wait.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace platform {
namespace {

constexpr std::uint32_t kGenerous = 10000;

// Owns one descriptor and closes it at the end of the scope, so an ASSERT that leaves a test early
// does not leak it. A negative value means that none is held. Copying is deleted because two
// owners would close the same number twice.
class CSocketFd {
public:
    explicit CSocketFd(int fd = -1) : m_fd(fd) {}
    ~CSocketFd() { Close(); }
    CSocketFd(const CSocketFd&) = delete;
    CSocketFd& operator=(const CSocketFd&) = delete;
    int Get() const { return m_fd; }
    // Closes the descriptor held before it takes over the new one, so fd must not be the one
    // already in here.
    void Reset(int fd)
    {
        Close();
        m_fd = fd;
    }
    void Close()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
            // Going back to -1 makes a second Close, such as the one from the destructor, do
            // nothing.
            m_fd = -1;
        }
    }

private:
    int m_fd;
};

// Opens a non-blocking listener on loopback and returns its descriptor, which the caller owns, or
// -1 if a step fails. The port is left at 0, so the system picks a free one, and getsockname
// writes it back into address for the client to connect to.
int Listener(sockaddr_in& address)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 1) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return -1;
    }
    return fd;
}

// Waits for the next notification message on this thread.
bool NextNotification(SMessage& out)
{
    // With both lists empty, only a message or the time-out can end this wait.
    if (WaitAny({}, {}, kGenerous, true).status != EWaitStatus::Message) {
        return false;
    }
    // WaitAny leaves the message in the queue. Peek with true takes it out, so the next call sees
    // the one after it.
    return CMessageQueue::ForCurrentThread()->Peek(out, true);
}

// Empties the queue without waiting and returns the event bits in the order they were queued.
// Tests also call it first to drop messages that an earlier test left on the same thread, which
// would otherwise be taken for their own.
std::vector<std::uint32_t> DueEventsNow()
{
    std::vector<std::uint32_t> events;
    SMessage message;
    while (CMessageQueue::ForCurrentThread()->Peek(message, true)) {
        events.push_back(CFdNotifier::EventOf(message));
    }
    return events;
}

TEST(CFdNotifierIntegrationTest, TcpConnectAcceptReadAndCloseAreOneShot)
{
    DueEventsNow();
    sockaddr_in address{};
    CSocketFd listener(Listener(address));
    ASSERT_GE(listener.Get(), 0);
    CFdNotifier listenNotifier;
    ASSERT_TRUE(listenNotifier.Select(listener.Get(), CFdNotifier::kAccept));

    CSocketFd client(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    CFdNotifier clientNotifier;
    // Selected before connect, so the registration is in place whenever the connection completes.
    ASSERT_TRUE(clientNotifier.Select(client.Get(), CFdNotifier::kConnect | CFdNotifier::kRead | CFdNotifier::kClose));
    const int rc = ::connect(client.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address));
    // A non-blocking connect usually returns -1 with EINPROGRESS and finishes later, but on
    // loopback it may also succeed at once.
    ASSERT_TRUE(rc == 0 || errno == EINPROGRESS);

    // Accept and Connect each come once, in either order.
    bool sawAccept = false;
    bool sawConnect = false;
    for (int i = 0; i < 2; ++i) {
        SMessage message;
        ASSERT_TRUE(NextNotification(message));
        // Both notifiers post to the same queue, so the descriptor has to match as well as the
        // event. The |= keeps a hit from the first round.
        sawAccept |= CFdNotifier::FdOf(message) == listener.Get() && CFdNotifier::EventOf(message) == CFdNotifier::kAccept;
        sawConnect |= CFdNotifier::FdOf(message) == client.Get() && CFdNotifier::EventOf(message) == CFdNotifier::kConnect;
        EXPECT_FALSE(CFdNotifier::IsFailed(message));
    }
    EXPECT_TRUE(sawAccept);
    EXPECT_TRUE(sawConnect);

    CSocketFd server(::accept4(listener.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    ASSERT_GE(server.Get(), 0);
    // Re-armed only after accept4 has taken the connection. One still pending would keep the
    // listener ready and make Accept due again.
    ASSERT_TRUE(listenNotifier.Rearm(CFdNotifier::kAccept));
    EXPECT_TRUE(DueEventsNow().empty());  // no second peer: nothing due

    // The peer sends twice before the owner reads: one notification.
    ASSERT_EQ(::send(server.Get(), "ab", 2, MSG_NOSIGNAL), 2);
    SMessage message;
    ASSERT_TRUE(NextNotification(message));
    EXPECT_EQ(CFdNotifier::EventOf(message), CFdNotifier::kRead);
    ASSERT_EQ(::send(server.Get(), "cd", 2, MSG_NOSIGNAL), 2);
    // The notification for "ab" is used up and nothing has been read, so "cd" must bring no
    // message. The 30 ms give a wrong one time to show.
    EXPECT_EQ(WaitAny({}, {}, 30, true).status, EWaitStatus::Timeout);

    char buffer[16];
    EXPECT_EQ(::recv(client.Get(), buffer, sizeof(buffer), 0), 4);
    // The read took all 2 + 2 octets, so the re-arm finds nothing due.
    ASSERT_TRUE(clientNotifier.Rearm(CFdNotifier::kRead));
    EXPECT_TRUE(DueEventsNow().empty());

    // Graceful close by the peer: Read (the end of stream is readable) and Close.
    server.Close();
    ASSERT_TRUE(NextNotification(message));
    // Read and Close may become due together or one after the other. The first is waited for, the
    // rest is drained, and Read must come before Close.
    std::vector<std::uint32_t> events{CFdNotifier::EventOf(message)};
    for (std::uint32_t e : DueEventsNow()) {
        events.push_back(e);
    }
    EXPECT_EQ(events, (std::vector<std::uint32_t>{CFdNotifier::kRead, CFdNotifier::kClose}));
    EXPECT_EQ(::recv(client.Get(), buffer, sizeof(buffer), 0), 0);
    // Cancelled while the sockets are still open, so no registration outlives its descriptor.
    clientNotifier.Cancel();
    listenNotifier.Cancel();
}

TEST(CFdNotifierIntegrationTest, RefusedConnectReportsConnectWithTheFailedFlag)
{
    DueEventsNow();
    sockaddr_in address{};
    int port = 0;
    {
        CSocketFd probe(Listener(address));  // a port that was free a moment ago and now is closed
        ASSERT_GE(probe.Get(), 0);
        port = ntohs(address.sin_port);
    }
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    CSocketFd client(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    CFdNotifier notifier;
    ASSERT_TRUE(notifier.Select(client.Get(), CFdNotifier::kConnect | CFdNotifier::kClose));
    const int rc = ::connect(client.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address));
    // Holds both for a connect still in progress and for one refused on the spot.
    ASSERT_TRUE(rc != 0);
    SMessage message;
    ASSERT_TRUE(NextNotification(message));
    EXPECT_EQ(CFdNotifier::EventOf(message), CFdNotifier::kConnect);
    EXPECT_TRUE(CFdNotifier::IsFailed(message));
    // The pending error is still there for the owner to read.
    int error = 0;
    socklen_t length = sizeof(error);
    // Reading SO_ERROR also clears it, so finding ECONNREFUSED here shows that the notifier did
    // not read it first.
    ASSERT_EQ(::getsockopt(client.Get(), SOL_SOCKET, SO_ERROR, &error, &length), 0);
    EXPECT_EQ(error, ECONNREFUSED);
    notifier.Cancel();
    DueEventsNow();
}

TEST(CFdNotifierIntegrationTest, DataWakesAConnectionThreadThatWaitsForEventsAndMessages)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair), 0);
    CSocketFd mine(pair[0]);
    CSocketFd peer(pair[1]);
    CEvent ready;
    CEvent stop;
    CThread connection;
    ASSERT_TRUE(connection.Start([&]() -> std::uint32_t {
        // Created inside the thread because the messages go to the queue of the thread that calls
        // Select.
        CFdNotifier notifier;
        if (!notifier.Select(mine.Get(), CFdNotifier::kRead)) {
            return 1;
        }
        ready.Set();
        CEvent* events[] = {&stop};
        std::uint32_t reads = 0;
        for (;;) {
            const SWaitResult result = WaitAny(events, {}, kGenerous, true);
            if (result.IsEvent(0)) {
                // The exit code tells what went wrong: 1 is a failed Select, 2 a time-out, and 10
                // plus the count a wrong number of reads, such as 12 for two.
                return reads == 1 ? 0 : 10 + reads;
            }
            if (result.status != EWaitStatus::Message) {
                return 2;
            }
            SMessage message;
            while (CMessageQueue::ForCurrentThread()->Peek(message, true)) {
                if (CFdNotifier::EventOf(message) == CFdNotifier::kRead) {
                    char buffer[8];
                    if (::recv(mine.Get(), buffer, sizeof(buffer), 0) == 3) {
                        ++reads;
                    }
                    // Re-armed after recv has emptied the socket; before it, the same octets would
                    // be reported again.
                    notifier.Rearm(CFdNotifier::kRead);
                }
            }
            if (reads == 1) {
                // The thread sets its own stop event, so its next WaitAny has to end through the
                // event list. One loop thus proves both ways of waking.
                stop.Set();
            }
        }
    }));
    ASSERT_TRUE(ready.Wait(kGenerous));
    ASSERT_EQ(::send(peer.Get(), "xyz", 3, MSG_NOSIGNAL), 3);
    ASSERT_TRUE(connection.Join(kGenerous));
    EXPECT_EQ(connection.ExitCode(), 0u);
}

}  // namespace
}  // namespace platform
