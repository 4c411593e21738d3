/*
 * Checks the rules of WaitAny within one thread. Nearly every call has timeout 0, so it reports
 * only what is already pending: a test prepares events, pipe data or messages and then reads the
 * status and index of the result. Together the tests fix the order events, descriptors, messages,
 * and show what a wait consumes and what it leaves. The message queue belongs to the thread and
 * outlasts a test, so tests that look at messages drain it first.
 */
#include "platform/Wait.h"

#include "platform/CEvent.h"
#include "platform/CMessageQueue.h"
#include "platform/ThisThread.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

namespace platform {
namespace {

// Owns both ends of a pipe, either of which can be closed early. The value -1 marks a closed end,
// so the destructor does not close the same number twice; by then it might belong to another
// descriptor.
class CPipe {
public:
    CPipe() { EXPECT_EQ(::pipe(m_fds), 0); }
    ~CPipe()
    {
        CloseRead();
        CloseWrite();
    }
    int ReadFd() const { return m_fds[0]; }
    int WriteFd() const { return m_fds[1]; }
    // A failed ASSERT returns from this function only, so the calling test goes on after it.
    void Write(const char* text) { ASSERT_GT(::write(m_fds[1], text, std::char_traits<char>::length(text)), 0); }
    // Reads once, up to 64 octets, which covers the short texts written here. Call it only when
    // data is waiting: on an empty pipe with its write end open the read would block.
    void Drain()
    {
        char buffer[64];
        (void)::read(m_fds[0], buffer, sizeof(buffer));
    }
    void CloseRead()
    {
        if (m_fds[0] >= 0) {
            ::close(m_fds[0]);
            m_fds[0] = -1;
        }
    }
    void CloseWrite()
    {
        if (m_fds[1] >= 0) {
            ::close(m_fds[1]);
            m_fds[1] = -1;
        }
    }

private:
    int m_fds[2] = {-1, -1};
};

// Peek with true removes the message it finds, so the loop ends once the queue is empty.
void DrainMessages()
{
    SMessage message;
    while (CMessageQueue::ForCurrentThread()->Peek(message, true)) {
    }
}

TEST(WaitTest, NothingReadyTimesOutAtOnce)
{
    DrainMessages();
    CEvent a;
    CEvent b(CEvent::EReset::Manual);
    CEvent* events[] = {&a, &b};
    CPipe pipe;
    SWaitFd fds[] = {{pipe.ReadFd(), POLLIN, 0}};
    EXPECT_EQ(WaitAny(events, fds, 0, true).status, EWaitStatus::Timeout);
}

TEST(WaitTest, LowestSignalledEventWinsAndOnlyItIsConsumed)
{
    CEvent first;
    CEvent second;
    CEvent third;
    // The position in this array decides, not the order of the Set calls: third is set first, yet
    // second, at index 1, ends the first wait.
    CEvent* events[] = {&first, &second, &third};
    third.Set();
    second.Set();

    SWaitResult result = WaitAny(events, 0);
    EXPECT_TRUE(result.IsEvent(1));
    EXPECT_FALSE(second.IsSet());
    EXPECT_TRUE(third.IsSet());  // not consumed by a wait that another event ended

    result = WaitAny(events, 0);
    EXPECT_TRUE(result.IsEvent(2));
    EXPECT_EQ(WaitAny(events, 0).status, EWaitStatus::Timeout);
}

TEST(WaitTest, ManualEventEndsEveryWaitUntilReset)
{
    CEvent manual(CEvent::EReset::Manual);
    CEvent* events[] = {&manual};
    manual.Set();
    EXPECT_TRUE(WaitAny(events, 0).IsEvent(0));
    EXPECT_TRUE(WaitAny(events, 0).IsEvent(0));
    manual.Reset();
    EXPECT_EQ(WaitAny(events, 0).status, EWaitStatus::Timeout);
}

TEST(WaitTest, EventsComeBeforeFdsAndFdsBeforeMessages)
{
    DrainMessages();
    CEvent event;
    CEvent* events[] = {&event};
    CPipe pipe;
    SWaitFd fds[] = {{-1, POLLIN, 0}, {pipe.ReadFd(), POLLIN, 0}};

    // All three sources are made ready before the first wait, so each result shows which one is
    // preferred among those still pending.
    pipe.Write("x");
    ASSERT_TRUE(CMessageQueue::Post(CurrentThreadId(), SMessage{kMessageUser, 1, 2, nullptr, nullptr}));
    event.Set();

    // This wait consumes the automatic event, which is why the same call next reaches the
    // descriptor.
    EXPECT_TRUE(WaitAny(events, fds, 0, true).IsEvent(0));

    SWaitResult result = WaitAny(events, fds, 0, true);
    EXPECT_EQ(result.status, EWaitStatus::Fd);
    EXPECT_EQ(result.index, 1u);  // the negative fd of slot 0 is ignored
    EXPECT_EQ(fds[0].revents, 0);
    EXPECT_NE(fds[1].revents & POLLIN, 0);

    // Waiting does not consume pipe data. Until it is read, the descriptor would keep hiding the
    // message.
    pipe.Drain();
    EXPECT_EQ(WaitAny(events, fds, 0, true).status, EWaitStatus::Message);
    // Without wakeOnMessage the waiting message does not count.
    EXPECT_EQ(WaitAny(events, fds, 0, false).status, EWaitStatus::Timeout);

    // The wait reported the message but left it in the queue, so it must be removed before the
    // last call can time out.
    DrainMessages();
    EXPECT_EQ(WaitAny(events, fds, 0, true).status, EWaitStatus::Timeout);
}

TEST(WaitTest, MessageAlreadyWaitingBeforeTheCallEndsTheWait)
{
    DrainMessages();
    ASSERT_TRUE(CMessageQueue::Post(CurrentThreadId(), SMessage{kMessageUser, 0, 0, nullptr, nullptr}));
    EXPECT_TRUE(WaitForMessage(0));
    EXPECT_TRUE(WaitForMessage(kInfinite));  // input available: still there, so no block
    DrainMessages();
    EXPECT_FALSE(WaitForMessage(0));
}

TEST(WaitTest, HangUpOfAnFdIsReported)
{
    CPipe pipe;
    SWaitFd fds[] = {{pipe.ReadFd(), POLLIN, 0}};
    pipe.CloseWrite();
    SWaitResult result = WaitAny({}, fds, 0, false);
    EXPECT_EQ(result.status, EWaitStatus::Fd);
    // Only POLLIN was requested; poll reports POLLHUP without being asked, and the wait has to
    // pass it on.
    EXPECT_NE(fds[0].revents & POLLHUP, 0);
}

TEST(WaitTest, NullEventFails)
{
    CEvent* events[] = {nullptr};
    // A null entry must give Failed and not Timeout, which a caller could take for a quiet wait.
    EXPECT_EQ(WaitAny(events, 0).status, EWaitStatus::Failed);
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

TEST(WaitTest, BracedListsOfEventsWork)
{
    CEvent a;
    CEvent b;
    b.Set();
    // The list exists only for the duration of the call, which is enough as WaitAny returns before
    // the statement ends. The wait consumes b, so the same list times out next.
    EXPECT_TRUE(WaitAny({&a, &b}, 0).IsEvent(1));
    EXPECT_EQ(WaitAny({&a, &b}, 0).status, EWaitStatus::Timeout);
    SWaitFd none[] = {{-1, 0, 0}};
    a.Set();
    EXPECT_TRUE(WaitAny({&a}, none, 0, false).IsEvent(0));
    // An empty list is a valid wait on nothing: it times out and does not fail.
    EXPECT_EQ(WaitAny({}, 0).status, EWaitStatus::Timeout);
}

}  // namespace
}  // namespace platform
