/*
 * Checks the contract of the thread class from start to exit code. A start returns once the thread
 * has its id and message queue, even if the body is held suspended, and the exit code then moves
 * from "still active" to the body's result or to a fixed code for an exception. Each object runs
 * one thread, which others may join repeatedly but which cannot join itself.
 */
#include "platform/CThread.h"

#include "platform/CMessageQueue.h"
#include "platform/ThisThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace platform {
namespace {

TEST(CThreadTest, StartReturnsOnceTheThreadRunsWithItsIdAndQueue)
{
    CEvent release;
    std::atomic<std::uint32_t> seenId{0};
    CThread thread;
    EXPECT_EQ(thread.Id(), 0u);
    EXPECT_EQ(thread.ExitCode(), 0u);
    ASSERT_TRUE(thread.Start(
        [&]() -> std::uint32_t {
            seenId = CurrentThreadId();
            // Holds the body, so that the checks for a running thread below cannot race its end.
            release.Wait(kInfinite);
            return 17;
        },
        "pelorin-test"));
    EXPECT_NE(thread.Id(), 0u);
    EXPECT_NE(thread.Id(), CurrentThreadId());
    EXPECT_FALSE(thread.IsCurrentThread());
    EXPECT_TRUE(thread.IsRunning());
    EXPECT_EQ(thread.ExitCode(), CThread::kExitCodeStillActive);
    EXPECT_TRUE(CMessageQueue::Exists(thread.Id()));  // a Post cannot race the queue's creation
    EXPECT_FALSE(thread.Start([]() -> std::uint32_t { return 0; }));  // one thread per object

    release.Set();
    ASSERT_TRUE(thread.Join());
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(thread.ExitCode(), 17u);
    // The id that the thread saw from inside is the one the object reports, and it stays readable
    // after the end.
    EXPECT_EQ(seenId.load(), thread.Id());
    EXPECT_TRUE(thread.EndedEvent()->IsSet());
    EXPECT_TRUE(thread.Join(0));  // joining again is harmless
}

TEST(CThreadTest, SuspendedThreadRunsItsBodyOnlyAfterResume)
{
    std::atomic<bool> ran{false};
    CThread thread;
    ASSERT_TRUE(thread.Start(
        [&]() -> std::uint32_t {
            ran = true;
            return 0;
        },
        nullptr, true));
    EXPECT_NE(thread.Id(), 0u);
    // A suspended thread already has an id but has not ended, so a join without waiting fails.
    EXPECT_FALSE(thread.Join(0));
    EXPECT_FALSE(ran.load());
    thread.Resume();
    ASSERT_TRUE(thread.Join());
    EXPECT_TRUE(ran.load());
}

TEST(CThreadTest, ExceptionStopsAtTheThreadEntry)
{
    CThread thread;
    // An exception leaving a thread's entry function would end the whole program; here it must
    // become an exit code.
    ASSERT_TRUE(thread.Start([]() -> std::uint32_t { throw std::runtime_error("boom"); }));
    ASSERT_TRUE(thread.Join());
    EXPECT_EQ(thread.ExitCode(), CThread::kExitCodeException);
}

TEST(CThreadTest, ThreadCanTellItIsCurrentAndCannotJoinItself)
{
    CThread thread;
    std::atomic<bool> isCurrent{false};
    // Starts as true, so that the expected false must come from the refused self-join.
    std::atomic<bool> selfJoin{true};
    CEvent go;
    ASSERT_TRUE(thread.Start([&]() -> std::uint32_t {
        // Keeps the body from using the thread object until Start has returned.
        go.Wait(kInfinite);
        isCurrent = thread.IsCurrentThread();
        selfJoin = thread.Join(0);
        return 0;
    }));
    go.Set();
    ASSERT_TRUE(thread.Join());
    EXPECT_TRUE(isCurrent.load());
    EXPECT_FALSE(selfJoin.load());
}

TEST(CThreadTest, EmptyBodyIsRefusedAndUnstartedJoinSucceeds)
{
    CThread thread;
    EXPECT_FALSE(thread.Start(CThread::Body()));
    // With no thread started there is nothing to wait for, so the join succeeds at once.
    EXPECT_TRUE(thread.Join(0));
    EXPECT_FALSE(thread.IsRunning());
}

TEST(CThreadTest, CurrentThreadIdIsStableAndNonZero)
{
    EXPECT_NE(CurrentThreadId(), 0u);
    EXPECT_EQ(CurrentThreadId(), CurrentThreadId());
    EXPECT_NE(CurrentProcessId(), 0u);
}

}  // namespace
}  // namespace platform
