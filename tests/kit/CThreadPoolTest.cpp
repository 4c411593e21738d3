#include "kit/CThreadPool.h"

#include "kit/IIOJob.h"
#include "platform/CEvent.h"
#include "platform/CManualClock.h"
#include "platform/CMessageQueue.h"
#include "platform/Clock.h"
#include "platform/ThisThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <utility>

namespace {

// Generous bound for waits on other threads; a passing test never comes near it.
constexpr std::uint32_t kBoundMs = 10000;

using platform::CEvent;

// What a job saw when it ran.
struct SJobRecord {
    std::atomic<int> runs{0};
    std::atomic<std::uint32_t> threadId{0};
    std::atomic<bool> wasCurrentThread{false};
    IIOJob* job = nullptr;  // set before the job starts
    CEvent ran{CEvent::EReset::Manual};
    CEvent* release = nullptr;  // when set, the job waits for it before it ends
};

void RecordJob(void* userData)
{
    auto* record = static_cast<SJobRecord*>(userData);
    record->threadId = platform::CurrentThreadId();
    if (record->job) record->wasCurrentThread = record->job->IsCurrentThread();
    ++record->runs;
    record->ran.Set();
    if (record->release) record->release->Wait(kBoundMs);
}

class CThreadPoolTest : public testing::Test {
protected:
    ~CThreadPoolTest() override
    {
        // The pool's last user leaves: its idle workers stop before the test ends.
        if (m_attached) m_pool->Detach();
    }

    TComPtr<IIOJob> NewJob(SJobRecord& record, bool suspended)
    {
        TComPtr<IIOJob> job;
        EXPECT_EQ(m_pool->CreateJob(u"TestJob", RecordJob, &record, suspended, job.Put()), S_OK);
        return job;
    }

    TComPtr<ThreadPool::CThreadPool> m_pool = TComPtr<ThreadPool::CThreadPool>::Attach(new ThreadPool::CThreadPool);
    bool m_attached = true;
};

} // namespace

TEST_F(CThreadPoolTest, JobRunsOnAWorkerThreadWithItsUserData)
{
    SJobRecord record;
    TComPtr<IIOJob> job;
    // Suspended, so that the record knows its job before the callback runs.
    ASSERT_EQ(m_pool->CreateJob(u"Worker", RecordJob, &record, true, job.Put()), S_OK);
    record.job = job.Get();
    job->Start();
    EXPECT_EQ(job->Wait(kBoundMs), kIOJobWaitDone);
    EXPECT_EQ(record.runs, 1);
    EXPECT_NE(record.threadId, 0u);
    EXPECT_NE(record.threadId, platform::CurrentThreadId());
    EXPECT_EQ(job->GetThreadId(), record.threadId);
    EXPECT_TRUE(record.wasCurrentThread);
    EXPECT_FALSE(job->IsCurrentThread());
}

TEST_F(CThreadPoolTest, WaitAfterCompletionReturnsAtOnceEveryTime)
{
    SJobRecord record;
    TComPtr<IIOJob> job = NewJob(record, false);
    ASSERT_EQ(job->Wait(kBoundMs), kIOJobWaitDone);
    EXPECT_EQ(job->Wait(0), kIOJobWaitDone);
    EXPECT_EQ(job->Wait(0), kIOJobWaitDone);
    EXPECT_EQ(job->Wait(kIOJobInfinite), kIOJobWaitDone);
}

TEST_F(CThreadPoolTest, SuspendedJobRunsOnlyAfterStart)
{
    SJobRecord record;
    TComPtr<IIOJob> job = NewJob(record, true);
    EXPECT_EQ(job->Wait(0), kIOJobWaitTimeout);
    EXPECT_FALSE(record.ran.IsSet());
    EXPECT_EQ(job->Start(), S_OK);
    EXPECT_EQ(job->Wait(kBoundMs), kIOJobWaitDone);
    EXPECT_EQ(record.runs, 1);
}

TEST_F(CThreadPoolTest, SuspendedJobStartedAndLetGoAtOnceStillRuns)
{
    SJobRecord record;
    {
        TComPtr<IIOJob> job = NewJob(record, true);
        EXPECT_EQ(job->Start(), S_OK);
    }  // only the worker holds the job now, but it was started: it is not abandoned
    ASSERT_TRUE(record.ran.Wait(kBoundMs));
    EXPECT_TRUE(m_pool->WaitForIdleCount(1, kBoundMs));  // the callback has returned
    EXPECT_EQ(record.runs, 1);
}

TEST_F(CThreadPoolTest, JobsReuseTheIdleWorker)
{
    SJobRecord first;
    TComPtr<IIOJob> job = NewJob(first, false);
    ASSERT_EQ(job->Wait(kBoundMs), kIOJobWaitDone);
    // The worker is back in the idle set before the job counts as done.
    EXPECT_EQ(m_pool->GetIdleCount(), 1u);

    SJobRecord second;
    TComPtr<IIOJob> next = NewJob(second, false);
    ASSERT_EQ(next->Wait(kBoundMs), kIOJobWaitDone);
    EXPECT_EQ(second.threadId, first.threadId);
    EXPECT_EQ(m_pool->GetIdleCount(), 1u);
}

TEST_F(CThreadPoolTest, BusyWorkerIsNotReusedForASecondJob)
{
    CEvent release(CEvent::EReset::Manual);
    SJobRecord busy;
    busy.release = &release;
    TComPtr<IIOJob> first = NewJob(busy, false);
    ASSERT_TRUE(busy.ran.Wait(kBoundMs));

    SJobRecord other;
    TComPtr<IIOJob> second = NewJob(other, false);
    ASSERT_EQ(second->Wait(kBoundMs), kIOJobWaitDone);
    EXPECT_NE(other.threadId, busy.threadId);

    release.Set();
    ASSERT_EQ(first->Wait(kBoundMs), kIOJobWaitDone);
    EXPECT_EQ(m_pool->GetIdleCount(), 2u);
}

TEST_F(CThreadPoolTest, BadArgumentsCreateNothing)
{
    TComPtr<IIOJob> job;
    SJobRecord record;
    EXPECT_EQ(m_pool->CreateJob(u"x", nullptr, &record, false, job.Put()), E_POINTER);
    EXPECT_FALSE(job);
    EXPECT_EQ(m_pool->CreateJob(u"x", RecordJob, &record, false, nullptr), E_POINTER);
    EXPECT_EQ(m_pool->GetIdleCount(), 0u);
    EXPECT_EQ(m_pool->GetRefCount(), 1u);  // no worker was made: each one holds its pool
    EXPECT_EQ(record.runs, 0);
}

TEST_F(CThreadPoolTest, AttachAndDetachCountUsers)
{
    EXPECT_EQ(m_pool->GetUserCount(), 1u);
    EXPECT_EQ(m_pool->Attach(), S_OK);
    EXPECT_EQ(m_pool->GetUserCount(), 2u);

    SJobRecord record;
    TComPtr<IIOJob> job = NewJob(record, false);
    ASSERT_EQ(job->Wait(kBoundMs), kIOJobWaitDone);
    ASSERT_EQ(m_pool->GetIdleCount(), 1u);

    EXPECT_EQ(m_pool->Detach(), S_OK);  // one user left: the pool keeps running
    EXPECT_EQ(m_pool->GetUserCount(), 1u);
    EXPECT_EQ(m_pool->GetIdleCount(), 1u);

    EXPECT_EQ(m_pool->Detach(), S_OK);  // the last one: idle workers are stopped
    m_attached = false;
    EXPECT_EQ(m_pool->GetUserCount(), 0u);
    EXPECT_EQ(m_pool->GetIdleCount(), 0u);
}

TEST_F(CThreadPoolTest, PoolWithoutUsersRunsAJobOnAThreadThatThenStops)
{
    ASSERT_EQ(m_pool->Detach(), S_OK);
    m_attached = false;

    SJobRecord record;
    TComPtr<IIOJob> job = NewJob(record, false);
    ASSERT_EQ(job->Wait(kBoundMs), kIOJobWaitDone);
    EXPECT_EQ(record.runs, 1);
    EXPECT_EQ(m_pool->GetIdleCount(), 0u);

    // Attached again, workers are kept once more.
    ASSERT_EQ(m_pool->Attach(), S_OK);
    m_attached = true;
    SJobRecord again;
    TComPtr<IIOJob> next = NewJob(again, false);
    ASSERT_EQ(next->Wait(kBoundMs), kIOJobWaitDone);
    EXPECT_EQ(m_pool->GetIdleCount(), 1u);
}

TEST_F(CThreadPoolTest, BusyWorkerFinishesItsJobAfterTheLastUserLeft)
{
    CEvent release(CEvent::EReset::Manual);
    SJobRecord busy;
    busy.release = &release;
    TComPtr<IIOJob> job = NewJob(busy, false);
    ASSERT_TRUE(busy.ran.Wait(kBoundMs));

    ASSERT_EQ(m_pool->Detach(), S_OK);  // nothing idle to wait for
    m_attached = false;
    release.Set();
    ASSERT_EQ(job->Wait(kBoundMs), kIOJobWaitDone);
    EXPECT_EQ(m_pool->GetIdleCount(), 0u);  // it did not go back into the idle set
}

TEST_F(CThreadPoolTest, IdleWorkerDispatchesItsThreadMessages)
{
    SJobRecord record;
    TComPtr<IIOJob> job = NewJob(record, false);
    ASSERT_EQ(job->Wait(kBoundMs), kIOJobWaitDone);

    CEvent dispatched(CEvent::EReset::Manual);
    std::atomic<std::uint32_t> dispatchThread{0};
    platform::SMessage message;
    message.code = platform::kMessageUser;
    message.call = [&] {
        dispatchThread = platform::CurrentThreadId();
        dispatched.Set();
    };
    ASSERT_TRUE(platform::CMessageQueue::Post(job->GetThreadId(), std::move(message)));
    ASSERT_TRUE(dispatched.Wait(kBoundMs));
    EXPECT_EQ(dispatchThread, record.threadId);
}

TEST_F(CThreadPoolTest, IdleWorkerRetiresAfterTheIdleTimeout)
{
    platform::CManualClock clock;
    platform::CScopedClock useClock(clock);

    SJobRecord record;
    TComPtr<IIOJob> job = NewJob(record, false);
    ASSERT_EQ(job->Wait(kBoundMs), kIOJobWaitDone);
    ASSERT_EQ(m_pool->GetIdleCount(), 1u);

    clock.AdvanceMs(ThreadPool::CThreadPool::kIdleTimeoutMs);
    // Any message wakes the worker, which then looks at its idle time.
    platform::SMessage wake;
    wake.code = platform::kMessageUser;
    ASSERT_TRUE(platform::CMessageQueue::Post(job->GetThreadId(), std::move(wake)));
    EXPECT_TRUE(m_pool->WaitForIdleCount(0, kBoundMs));

    // The next job gets a fresh worker, which stays.
    SJobRecord next;
    TComPtr<IIOJob> second = NewJob(next, false);
    ASSERT_EQ(second->Wait(kBoundMs), kIOJobWaitDone);
    EXPECT_EQ(m_pool->GetIdleCount(), 1u);
    // Stop the worker while the manual clock is still installed.
    m_pool->Detach();
    m_attached = false;
}

TEST_F(CThreadPoolTest, ManyJobsAtOnceAllRun)
{
    constexpr int kJobs = 16;
    SJobRecord records[kJobs];
    TComPtr<IIOJob> jobs[kJobs];
    for (int i = 0; i < kJobs; ++i) jobs[i] = NewJob(records[i], false);
    for (int i = 0; i < kJobs; ++i) {
        ASSERT_EQ(jobs[i]->Wait(kBoundMs), kIOJobWaitDone);
        EXPECT_EQ(records[i].runs, 1);
    }
    EXPECT_GE(m_pool->GetIdleCount(), 1u);
}
