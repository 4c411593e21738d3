/*
 * Posts messages to the test's own thread and reads them back by peeking, getting, pumping or
 * discarding, so no second thread is involved. The queue belongs to the thread and not to a test,
 * so the fixture fetches it and empties it before each test. Make builds a message whose arg1
 * serves as a mark, and CRecordingHandler collects the marks, which shows what was delivered and
 * in what order.
 */
#include "platform/CMessageQueue.h"

#include "platform/IMessageHandler.h"
#include "platform/ThisThread.h"

#include <gtest/gtest.h>

#include <vector>

namespace platform {
namespace {

// A message carries a plain pointer to its handler, so a handler local to a test must have no
// message left in the queue when the test ends.
class CRecordingHandler : public IMessageHandler {
public:
    void OnMessage(const SMessage& message) override { received.push_back(message.arg1); }
    std::vector<std::uint64_t> received;
};

class CMessageQueueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_queue = CMessageQueue::ForCurrentThread();
        ASSERT_NE(m_queue, nullptr);
        SMessage message;
        // Peek with true removes what it returns, so the loop ends when the queue is empty and
        // Peek gives false.
        while (m_queue->Peek(message, true)) {
        }
    }

    static SMessage Make(std::uint64_t arg1, IMessageHandler* handler = nullptr)
    {
        SMessage message;
        message.code = kMessageUser + 1;
        message.arg1 = arg1;
        message.handler = handler;
        return message;
    }

    CMessageQueue* m_queue = nullptr;
};

TEST_F(CMessageQueueTest, QueueIsCreatedOnceForTheThread)
{
    EXPECT_EQ(CMessageQueue::ForCurrentThread(), m_queue);
    EXPECT_EQ(m_queue->ThreadId(), CurrentThreadId());
    EXPECT_TRUE(CMessageQueue::Exists(CurrentThreadId()));
    EXPECT_GE(m_queue->MessageFd(), 0);
}

TEST_F(CMessageQueueTest, PeekWithoutRemoveLeavesTheMessageAndOrderIsKept)
{
    ASSERT_TRUE(CMessageQueue::Post(CurrentThreadId(), Make(1)));
    ASSERT_TRUE(CMessageQueue::Post(CurrentThreadId(), Make(2)));
    EXPECT_EQ(m_queue->Size(), 2u);

    SMessage message;
    ASSERT_TRUE(m_queue->Peek(message, false));
    EXPECT_EQ(message.arg1, 1u);
    EXPECT_EQ(m_queue->Size(), 2u);
    ASSERT_TRUE(m_queue->Get(message, 0));
    EXPECT_EQ(message.arg1, 1u);
    ASSERT_TRUE(m_queue->Get(message, 0));
    EXPECT_EQ(message.arg1, 2u);
    // Both messages are gone by now. With time-out 0, Get reports the empty queue by returning
    // false.
    EXPECT_FALSE(m_queue->Get(message, 0));
    EXPECT_FALSE(m_queue->Peek(message, false));
}

TEST_F(CMessageQueueTest, DispatchCallsTheHandlerOrTheCall)
{
    CRecordingHandler handler;
    int calls = 0;
    SMessage withCall = Make(7);
    withCall.call = [&calls] { ++calls; };
    ASSERT_TRUE(CMessageQueue::Post(CurrentThreadId(), Make(5, &handler)));
    ASSERT_TRUE(CMessageQueue::Post(CurrentThreadId(), std::move(withCall)));
    ASSERT_TRUE(CMessageQueue::Post(CurrentThreadId(), Make(9)));  // neither: only wakes

    // True means that no quit message was met. The message with mark 9 has neither handler nor
    // call, yet it is taken out too, which is why the size is 0 afterwards.
    EXPECT_TRUE(m_queue->PumpPending());
    EXPECT_EQ(handler.received, std::vector<std::uint64_t>{5});
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(m_queue->Size(), 0u);
}

TEST_F(CMessageQueueTest, QuitEndsThePumpAndLeavesLaterMessages)
{
    CRecordingHandler handler;
    ASSERT_TRUE(CMessageQueue::Post(CurrentThreadId(), Make(1, &handler)));
    ASSERT_TRUE(CMessageQueue::PostQuit(CurrentThreadId(), 3));
    ASSERT_TRUE(CMessageQueue::Post(CurrentThreadId(), Make(2, &handler)));

    // The pump delivers 1, takes the quit message out, stops there and returns false. Message 2
    // stays behind it, hence size 1, and the next pump delivers it.
    EXPECT_FALSE(m_queue->PumpPending());
    EXPECT_EQ(handler.received, std::vector<std::uint64_t>{1});
    EXPECT_EQ(m_queue->Size(), 1u);
    EXPECT_TRUE(m_queue->PumpPending());
    EXPECT_EQ(handler.received, (std::vector<std::uint64_t>{1, 2}));

    ASSERT_TRUE(CMessageQueue::PostQuit(CurrentThreadId(), -4));
    SMessage quit;
    ASSERT_TRUE(m_queue->Get(quit, 0));
    EXPECT_TRUE(quit.IsQuit());
    // The exit code travels in arg2 and keeps its sign.
    EXPECT_EQ(quit.arg2, -4);
    CMessageQueue::Dispatch(quit);  // a quit message has nobody to go to
}

TEST_F(CMessageQueueTest, DiscardForRemovesOnlyThatHandlersMessages)
{
    CRecordingHandler gone;
    CRecordingHandler kept;
    ASSERT_TRUE(CMessageQueue::Post(CurrentThreadId(), Make(1, &gone)));
    ASSERT_TRUE(CMessageQueue::Post(CurrentThreadId(), Make(2, &kept)));
    ASSERT_TRUE(CMessageQueue::Post(CurrentThreadId(), Make(3, &gone)));
    m_queue->DiscardFor(&gone);
    EXPECT_EQ(m_queue->Size(), 1u);
    m_queue->PumpPending();
    EXPECT_TRUE(gone.received.empty());
    EXPECT_EQ(kept.received, std::vector<std::uint64_t>{2});
    EXPECT_FALSE(WaitForMessage(0));  // the readiness descriptor follows the emptied queue
}

TEST_F(CMessageQueueTest, PostToAThreadWithoutQueueFails)
{
    // Thread id 0 never exists; a huge id cannot be a live thread of this process.
    EXPECT_FALSE(CMessageQueue::Post(0, Make(1)));
    EXPECT_FALSE(CMessageQueue::PostQuit(0x7FFFFFF0u));
    EXPECT_FALSE(CMessageQueue::Exists(0));
}

}  // namespace
}  // namespace platform
