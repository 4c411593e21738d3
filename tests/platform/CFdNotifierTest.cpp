/*
 * Checks CFdNotifier step by step on one thread, using a pipe with its read end in m_fds[0] and
 * its write end in m_fds[1]. A test selects events on one end, changes the readiness by writing,
 * reading or closing, and then collects the messages that are due. Nothing here waits for another
 * thread, so the tests can compare exact message counts.
 */
#include "platform/CFdNotifier.h"

#include "platform/CMessageQueue.h"
#include "platform/IMessageHandler.h"
#include "platform/ThisThread.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <vector>

namespace platform {
namespace {

// A pipe stands in for a socket here: it has the same readiness (readable, writable, hang-up).
class CFdNotifierTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(::pipe2(m_fds, O_NONBLOCK | O_CLOEXEC), 0);
        m_queue = CMessageQueue::ForCurrentThread();
        ASSERT_NE(m_queue, nullptr);
        // The queue belongs to the thread and outlives a single test, so leftovers of an earlier
        // one are dropped here.
        Collect();
    }
    void TearDown() override
    {
        // Comes before the closes, so the registration goes while its descriptor is still open.
        // The notifier itself is destroyed only after TearDown.
        m_notifier.Cancel();
        for (int& fd : m_fds) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    // Every message that is due now.
    std::vector<SMessage> Collect()
    {
        std::vector<SMessage> messages;
        SMessage message;
        while (m_queue->Peek(message, true)) {
            messages.push_back(message);
        }
        return messages;
    }
    void WriteOctets(std::size_t count)
    {
        std::string data(count, 'x');
        ASSERT_EQ(::write(m_fds[1], data.data(), data.size()), static_cast<ssize_t>(count));
    }
    // Takes at most 256 octets per call. The result is 0 at the end of the stream and also when
    // read fails, as it does on an empty non-blocking pipe.
    std::size_t ReadOctets(std::size_t count)
    {
        char buffer[256];
        const ssize_t got = ::read(m_fds[0], buffer, count < sizeof(buffer) ? count : sizeof(buffer));
        return got < 0 ? 0 : static_cast<std::size_t>(got);
    }

    // -1 marks an end that is not open, which TearDown skips. This also covers a pipe2 that
    // failed.
    int m_fds[2] = {-1, -1};
    CMessageQueue* m_queue = nullptr;
    CFdNotifier m_notifier;
};

TEST_F(CFdNotifierTest, ReadIsDeliveredOnceUntilRearmed)
{
    ASSERT_TRUE(m_notifier.Select(m_fds[0], CFdNotifier::kRead, kMessageFdNotify));
    EXPECT_TRUE(m_notifier.IsRegistered());
    EXPECT_EQ(m_notifier.ThreadId(), CurrentThreadId());
    EXPECT_TRUE(Collect().empty());

    WriteOctets(3);
    std::vector<SMessage> messages = Collect();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].code, kMessageFdNotify);
    EXPECT_EQ(CFdNotifier::FdOf(messages[0]), m_fds[0]);
    EXPECT_EQ(CFdNotifier::EventOf(messages[0]), CFdNotifier::kRead);
    EXPECT_FALSE(CFdNotifier::IsFailed(messages[0]));

    // More data while nobody read: still quiet (one-shot), also for a waiting thread.
    WriteOctets(3);
    EXPECT_TRUE(Collect().empty());
    EXPECT_FALSE(WaitForMessage(0));

    // A partial read and the re-arm: octets are left, so a new notification comes at once.
    EXPECT_EQ(ReadOctets(2), 2u);
    ASSERT_TRUE(m_notifier.Rearm(CFdNotifier::kRead));
    // WaitForMessage only reports that something is due and leaves it in the queue, so Collect
    // still finds the one message.
    EXPECT_TRUE(WaitForMessage(0));
    EXPECT_EQ(Collect().size(), 1u);

    // Everything read, re-armed: quiet until new octets come.
    EXPECT_EQ(ReadOctets(100), 4u);
    // 3 + 3 octets were written and 2 + 4 read, so the re-arm meets an empty pipe.
    ASSERT_TRUE(m_notifier.Rearm(CFdNotifier::kRead));
    EXPECT_TRUE(Collect().empty());
    WriteOctets(1);
    EXPECT_EQ(Collect().size(), 1u);
}

TEST_F(CFdNotifierTest, WriteIsDeliveredOnceAndOnlyRearmedBitsCome)
{
    // An empty pipe can be written to at once, so Write is due without any further step. Close
    // would need a hang-up and stays silent.
    ASSERT_TRUE(m_notifier.Select(m_fds[1], CFdNotifier::kWrite | CFdNotifier::kClose));
    std::vector<SMessage> messages = Collect();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(CFdNotifier::EventOf(messages[0]), CFdNotifier::kWrite);
    EXPECT_TRUE(Collect().empty());
    // Bits outside the interest are ignored.
    ASSERT_TRUE(m_notifier.Rearm(CFdNotifier::kRead));
    EXPECT_TRUE(Collect().empty());
    // The pipe is still writable, so re-arming the right bit makes it due again immediately.
    ASSERT_TRUE(m_notifier.Rearm(CFdNotifier::kWrite));
    EXPECT_EQ(Collect().size(), 1u);
}

TEST_F(CFdNotifierTest, HangUpMakesEveryArmedBitDueWithTheFailedFlag)
{
    ASSERT_TRUE(m_notifier.Select(m_fds[0], CFdNotifier::kRead | CFdNotifier::kClose));
    ::close(m_fds[1]);
    // Keeps TearDown from closing this number a second time, when it may already belong to another
    // descriptor.
    m_fds[1] = -1;

    // Closing the only write end hangs up the read end. Read becomes due too, although no octet
    // was ever written.
    std::vector<SMessage> messages = Collect();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(CFdNotifier::EventOf(messages[0]), CFdNotifier::kRead);  // read first, then close
    EXPECT_EQ(CFdNotifier::EventOf(messages[1]), CFdNotifier::kClose);
    EXPECT_TRUE(CFdNotifier::IsFailed(messages[1]));
    // Close comes once; Read again only when re-armed.
    EXPECT_TRUE(Collect().empty());
    // A hang-up does not go away, so re-arming both bits brings both messages once more.
    ASSERT_TRUE(m_notifier.Rearm(CFdNotifier::kRead | CFdNotifier::kClose));
    messages = Collect();
    ASSERT_EQ(messages.size(), 2u);
}

// Records the event bits of the messages passed to it, so a test can see that the handler given to
// Select was really called.
class CCountingHandler : public IMessageHandler {
public:
    void OnMessage(const SMessage& message) override { events.push_back(CFdNotifier::EventOf(message)); }
    std::vector<std::uint32_t> events;
};

TEST_F(CFdNotifierTest, MessagesGoToTheHandlerWithTheChosenCode)
{
    CCountingHandler handler;
    ASSERT_TRUE(m_notifier.Select(m_fds[0], CFdNotifier::kRead, kMessageUser + 42, &handler));
    WriteOctets(1);
    SMessage message;
    ASSERT_TRUE(m_queue->Get(message, 0));
    EXPECT_EQ(message.code, kMessageUser + 42);
    // Get only takes the message from the queue. The handler runs in Dispatch, and events stays
    // empty until then.
    CMessageQueue::Dispatch(message);
    EXPECT_EQ(handler.events, std::vector<std::uint32_t>{CFdNotifier::kRead});
}

TEST_F(CFdNotifierTest, CancelStopsNotificationsAndSelectReplaces)
{
    ASSERT_TRUE(m_notifier.Select(m_fds[0], CFdNotifier::kRead));
    m_notifier.Cancel();
    EXPECT_FALSE(m_notifier.IsRegistered());
    // After Cancel there is no registration to re-arm, so the call reports false instead of
    // registering again.
    EXPECT_FALSE(m_notifier.Rearm(CFdNotifier::kRead));
    WriteOctets(1);
    EXPECT_TRUE(Collect().empty());

    // A new Select replaces the registration (here: the same fd again).
    ASSERT_TRUE(m_notifier.Select(m_fds[0], CFdNotifier::kRead));
    ASSERT_TRUE(m_notifier.Select(m_fds[0], CFdNotifier::kRead));
    // The octet written above is still unread, so Select finds the descriptor ready. One message
    // instead of two shows that the second Select replaced the first.
    EXPECT_EQ(Collect().size(), 1u);
}

TEST_F(CFdNotifierTest, BadArgumentsRegisterNothing)
{
    EXPECT_FALSE(m_notifier.Select(-1, CFdNotifier::kRead));
    EXPECT_FALSE(m_notifier.Select(m_fds[0], 0));
    EXPECT_FALSE(m_notifier.IsRegistered());
    // Uses the same thread as m_notifier, whose registration for this descriptor makes the second
    // Select fail.
    CFdNotifier second;
    ASSERT_TRUE(m_notifier.Select(m_fds[0], CFdNotifier::kRead));
    EXPECT_FALSE(second.Select(m_fds[0], CFdNotifier::kRead));  // one notifier per fd and thread
}

}  // namespace
}  // namespace platform
