// Thread pool behaviour that takes real time: the bounded shutdown wait and abandoned jobs.

#include "kit/CThreadPool.h"

#include "kit/IIOJob.h"
#include "platform/CEvent.h"
#include "platform/CMessageQueue.h"
#include "platform/ThisThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace {

// Guards against a hang and is not an expected duration. It must stay well above the 8000 ms
// allowed for the shutdown below, or the stuck worker would free itself too early.
constexpr std::uint32_t kBoundMs = 20000;

void SetEvent(void* userData)
{
    static_cast<platform::CEvent*>(userData)->Set();
}

// Waits (polling, generous bound) until only the test holds the pool: every worker has ended.
bool WaitUntilOnlyHolder(ThreadPool::CThreadPool& pool)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
    // Each worker holds a reference to its pool, so a count of 1 leaves the test as the only
    // holder.
    while (pool.GetRefCount() != 1) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        platform::SleepMs(5);
    }
    return true;
}

} // namespace

TEST(CThreadPoolIntegrationTest, ShutdownWaitsAtMost2000MsForAStuckWorker)
{
    auto pool = TComPtr<ThreadPool::CThreadPool>::Attach(new ThreadPool::CThreadPool);
    platform::CEvent ran(platform::CEvent::EReset::Manual);
    TComPtr<IIOJob> job;
    ASSERT_EQ(pool->CreateJob(u"Stuck", SetEvent, &ran, false, job.Put()), S_OK);
    ASSERT_EQ(job->Wait(kBoundMs), kIOJobWaitDone);
    ASSERT_EQ(pool->GetIdleCount(), 1u);

    // The idle worker gets stuck in a message it dispatches.
    platform::CEvent inside(platform::CEvent::EReset::Manual);
    platform::CEvent release(platform::CEvent::EReset::Manual);
    platform::SMessage message;
    message.code = platform::kMessageUser;
    // Runs on the worker and captures both events by reference, so they must stay alive until it
    // has returned.
    message.call = [&] {
        inside.Set();
        release.Wait(kBoundMs);
    };
    ASSERT_TRUE(platform::CMessageQueue::Post(job->GetThreadId(), std::move(message)));
    // Without this wait, Detach could reach the worker before it is stuck and return early.
    ASSERT_TRUE(inside.Wait(kBoundMs));

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(pool->Detach(), S_OK);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // The lower limit leaves 100 ms for clock differences; the upper one leaves room for a slow
    // machine.
    EXPECT_GE(took.count(), 1900);
    EXPECT_LT(took.count(), 8000);

    // Let go of it: it ends by itself.
    release.Set();
    // Also keeps the events above alive until the worker has finished with them.
    EXPECT_TRUE(WaitUntilOnlyHolder(*pool));
}

TEST(CThreadPoolIntegrationTest, ShutdownOfIdleWorkersIsQuick)
{
    auto pool = TComPtr<ThreadPool::CThreadPool>::Attach(new ThreadPool::CThreadPool);
    platform::CEvent ran(platform::CEvent::EReset::Manual);
    platform::CEvent block(platform::CEvent::EReset::Manual);
    TComPtr<IIOJob> a;
    TComPtr<IIOJob> b;
    ASSERT_EQ(pool->CreateJob(u"A", SetEvent, &ran, false, a.Put()), S_OK);
    ASSERT_EQ(a->Wait(kBoundMs), kIOJobWaitDone);
    ASSERT_EQ(pool->CreateJob(u"B", SetEvent, &ran, false, b.Put()), S_OK);
    ASSERT_EQ(b->Wait(kBoundMs), kIOJobWaitDone);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(pool->Detach(), S_OK);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // Less than the lower limit of the stuck case, so the wait ended because the workers did and
    // not because time ran out.
    EXPECT_LT(took.count(), 1900);
    EXPECT_EQ(pool->GetRefCount(), 1u);  // the workers were waited for
}

TEST(CThreadPoolIntegrationTest, AbandonedSuspendedJobFreesItsWorker)
{
    auto pool = TComPtr<ThreadPool::CThreadPool>::Attach(new ThreadPool::CThreadPool);
    std::atomic<bool> called{false};
    {
        TComPtr<IIOJob> job;
        ASSERT_EQ(pool->CreateJob(
                      u"Abandoned", [](void* flag) { static_cast<std::atomic<bool>*>(flag)->store(true); }, &called,
                      true, job.Put()),
                  S_OK);
        // Released without Start: nobody can start it any more.
    }
    // An idle worker has let go of the job, so only after this does the flag prove that the
    // callback was skipped.
    EXPECT_TRUE(pool->WaitForIdleCount(1, kBoundMs));
    EXPECT_FALSE(called);
    pool->Detach();
    // Needs no polling, as Detach waits for an idle worker to end.
    EXPECT_EQ(pool->GetRefCount(), 1u);
}
