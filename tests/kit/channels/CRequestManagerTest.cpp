// The hand-off of transactions to the connection thread. The test thread plays the connection thread;
// callers run on helper threads and are followed through the events they set (bounded waits, no sleeps).

#include "kit/channels/CRequestManager.h"

#include "kit/CIOGlobals.h"
#include "tests/kit/CRecordingLogger.h"
#include "tests/support/PlatformTestWait.h"
#include "tests/support/TestGlobals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Longest wait in milliseconds for something that should happen. A passing test goes on as soon as
// the event is set.
constexpr std::uint32_t kBoundMs = 10000;

class CRequestManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_logger = TComPtr<CRecordingLogger>::Attach(new CRecordingLogger);
        // A failure here leaves SetUp before the manager is built, and gtest then skips the test
        // body, so no test runs with a null m_manager.
        ASSERT_EQ(CreateTestGlobals(m_logger.Get(), m_globals), S_OK);
        m_manager = std::make_unique<CRequestManager>(TIOApi<CIOGlobals>(m_globals.Get()));
    }

    std::vector<std::string> Lines()
    {
        std::vector<std::string> lines;
        for (const CRecordingLogger::SLine& line : m_logger->Lines()) lines.push_back(line.text);
        return lines;
    }

    // Posts request on a new thread; the future gives PostRequest's result.
    std::future<HRESULT> PostAsync(STransactRequest& request)
    {
        // The async policy forces a separate thread; a deferred call would not run before get(),
        // and WaitPosted would wait in vain. The request is held by reference and must outlive the
        // call, so the tests declare it before the future, whose destructor waits for the call to
        // end.
        return std::async(std::launch::async, [this, &request] { return m_manager->PostRequest(request); });
    }

    // The connection thread's wait for the posted event.
    bool WaitPosted() { return m_manager->PostedEvent().Wait(kBoundMs); }

    TComPtr<CRecordingLogger> m_logger;
    CIOGlobalsPtr m_globals;
    // Declared last and so destroyed first, while the fixture still holds the globals and the
    // logger.
    std::unique_ptr<CRequestManager> m_manager;
};

TEST_F(CRequestManagerTest, RefusedAtOnceWhileDisabled)
{
    ASSERT_TRUE(m_manager->HasEvents());
    STransactRequest request;
    // Preset to success, so the E_FAIL found afterwards must have been written by PostRequest.
    request.Result = S_OK;
    EXPECT_EQ(m_manager->PostRequest(request), E_FAIL);
    EXPECT_EQ(request.Result, E_FAIL);
    EXPECT_EQ(request.Counters.SendFailures, 1u);
    EXPECT_FALSE(m_manager->IsPending());
    EXPECT_FALSE(m_manager->PostedEvent().IsSet());
}

TEST_F(CRequestManagerTest, TakenRequestIsBusyUntilCompleted)
{
    m_manager->Enable();
    STransactRequest request;
    // A leftover count: reading 0 after the take shows that the counters are cleared on the way
    // from the caller to the connection thread.
    request.Counters.FramesSent = 9;
    std::future<HRESULT> result = PostAsync(request);
    ASSERT_TRUE(WaitPosted());
    EXPECT_TRUE(m_manager->IsPending());

    STransactRequest* taken = m_manager->TakeRequest();
    ASSERT_EQ(taken, &request);
    EXPECT_TRUE(taken->Busy);
    // Until it is completed, the request stands as failed.
    EXPECT_EQ(taken->Result, E_FAIL);
    EXPECT_EQ(taken->Counters.FramesSent, 0u);
    // Taken once: a second take finds nothing to start, and a cancel leaves the running request alone.
    EXPECT_EQ(m_manager->TakeRequest(), nullptr);
    m_manager->CancelRequest();
    EXPECT_TRUE(m_manager->IsPending());
    // A wait of zero only polls: the caller must still be blocked, since neither the second take
    // nor the cancel ended its request.
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    // Written between take and completion, this count must reach the caller unchanged.
    taken->Counters.FramesSent = 1;
    m_manager->CompleteRequest(taken, S_OK);
    ASSERT_EQ(result.wait_for(std::chrono::milliseconds(kBoundMs)), std::future_status::ready);
    EXPECT_EQ(result.get(), S_OK);
    EXPECT_FALSE(request.Busy);
    EXPECT_EQ(request.Counters.FramesSent, 1u);
    EXPECT_FALSE(m_manager->IsPending());
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Request handler enabled"}));
}

TEST_F(CRequestManagerTest, CancelWakesTheCallerWithASendFailure)
{
    m_manager->Enable();
    STransactRequest request;
    std::future<HRESULT> result = PostAsync(request);
    // The cancel must not come before the post: it would find nothing pending, and the caller
    // would stay blocked.
    ASSERT_TRUE(WaitPosted());

    // The request is posted but not taken, so the cancel may end it; once taken, it would be left
    // alone.
    m_manager->CancelRequest();
    ASSERT_EQ(result.wait_for(std::chrono::milliseconds(kBoundMs)), std::future_status::ready);
    EXPECT_EQ(result.get(), E_FAIL);
    EXPECT_EQ(request.Counters.SendFailures, 1u);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Request handler enabled", "Pending request canceled!"}));

    // Nothing pending: a second cancel logs nothing.
    m_manager->CancelRequest();
    EXPECT_EQ(Lines().size(), 2u);
}

TEST_F(CRequestManagerTest, DisableCancelsThePendingRequestAndRefusesLaterOnes)
{
    m_manager->Enable();
    STransactRequest request;
    std::future<HRESULT> result = PostAsync(request);
    ASSERT_TRUE(WaitPosted());

    m_manager->Disable();
    ASSERT_EQ(result.wait_for(std::chrono::milliseconds(kBoundMs)), std::future_status::ready);
    EXPECT_EQ(result.get(), E_FAIL);
    EXPECT_FALSE(m_manager->IsEnabled());
    // The comparison covers the order too: the handler is reported disabled before the request is
    // reported canceled.
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Request handler enabled", "Request handler disabled",
                                                 "Pending request canceled!"}));

    // A fresh request, so its one send failure comes from the refusal alone.
    STransactRequest later;
    EXPECT_EQ(m_manager->PostRequest(later), E_FAIL);
    EXPECT_EQ(later.Counters.SendFailures, 1u);
}

TEST_F(CRequestManagerTest, ForeignCallersQueueOneAtATime)
{
    m_manager->Enable();
    STransactRequest first;
    STransactRequest second;
    std::future<HRESULT> firstResult = PostAsync(first);
    ASSERT_TRUE(WaitPosted());
    // The second caller waits for the caller lock instead of being refused.
    std::atomic<bool> secondStarted{false};
    std::future<HRESULT> secondResult = std::async(std::launch::async, [&] {
        // Set before the call, so the flag tells that the thread runs, not that PostRequest has
        // reached the lock. The checks after the wait hold in both states.
        secondStarted = true;
        return m_manager->PostRequest(second);
    });
    ASSERT_TRUE(platform::test::WaitUntil([&] { return secondStarted.load(); }, kBoundMs));
    // WaitPosted used up the first signal. A set event here would mean that the second request was
    // posted while the first was still pending.
    EXPECT_FALSE(m_manager->PostedEvent().IsSet());
    EXPECT_EQ(secondResult.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    STransactRequest* taken = m_manager->TakeRequest();
    ASSERT_EQ(taken, &first);
    // Completion lets the first caller return and give up the caller lock; only then can the
    // second request be posted, which the next WaitPosted sees.
    m_manager->CompleteRequest(taken, S_OK);
    EXPECT_EQ(firstResult.get(), S_OK);

    ASSERT_TRUE(WaitPosted());
    taken = m_manager->TakeRequest();
    ASSERT_EQ(taken, &second);
    // A code other than S_OK and E_FAIL shows that the result is handed to the caller as it was
    // given.
    m_manager->CompleteRequest(taken, static_cast<HRESULT>(kIOErrTimeout));
    EXPECT_EQ(secondResult.get(), kIOErrTimeout);
}

TEST_F(CRequestManagerTest, CompletingAnotherRequestChangesNothing)
{
    m_manager->Enable();
    STransactRequest request;
    std::future<HRESULT> result = PostAsync(request);
    ASSERT_TRUE(WaitPosted());
    // The pending request is posted but not yet taken. Neither a different request nor null may
    // wake its caller.
    STransactRequest stranger;
    m_manager->CompleteRequest(&stranger, S_OK);
    m_manager->CompleteRequest(nullptr, S_OK);
    EXPECT_TRUE(m_manager->IsPending());
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    // The real request can still be taken and completed after the two ignored calls.
    STransactRequest* taken = m_manager->TakeRequest();
    ASSERT_EQ(taken, &request);
    m_manager->CompleteRequest(taken, S_OK);
    EXPECT_EQ(result.get(), S_OK);
}

} // namespace
