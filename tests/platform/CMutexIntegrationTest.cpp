/*
 * Tests the mutex between running threads: first a timed lock that runs out while another thread
 * holds the mutex, then a plain counter that several threads raise under it. In the first test two
 * events fix the order of the steps, so the result does not hang on how fast a thread starts.
 */
#include "platform/CMutex.h"

#include "platform/CEvent.h"
#include "platform/CMutexLock.h"
#include "platform/CThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace platform {
namespace {

// Milliseconds allowed for waits that should succeed. It bounds a hanging test and is not a delay
// in a passing one.
constexpr std::uint32_t kGenerous = 10000;

TEST(CMutexIntegrationTest, TimedLockGivesUpAfterItsTimeOutAndSucceedsOnceReleased)
{
    CMutex mutex;
    CEvent held;
    CEvent release;
    CThread owner;
    ASSERT_TRUE(owner.Start([&]() -> std::uint32_t {
        CMutexLock lock(mutex);
        held.Set();
        release.Wait(kGenerous);
        return 0;
    }));
    // Without this wait the main thread could take the mutex before the owner does, and the timed
    // lock below would succeed.
    ASSERT_TRUE(held.Wait(kGenerous));

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(mutex.Lock(60));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
    EXPECT_EQ(mutex.OwnerThreadId(), owner.Id());

    release.Set();
    EXPECT_TRUE(mutex.Lock(kGenerous));  // waits for the release
    EXPECT_TRUE(mutex.IsOwnedByCurrentThread());
    EXPECT_TRUE(mutex.Unlock());
    ASSERT_TRUE(owner.Join(kGenerous));
}

TEST(CMutexIntegrationTest, MutualExclusionUnderContention)
{
    CMutex mutex;
    int counter = 0;  // guarded by mutex; TSan checks that it really is
    constexpr int kThreads = 4;
    constexpr int kRounds = 5000;
    std::vector<std::unique_ptr<CThread>> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.push_back(std::make_unique<CThread>());
        ASSERT_TRUE(threads.back()->Start([&]() -> std::uint32_t {
            for (int i = 0; i < kRounds; ++i) {
                CMutexLock outer(mutex);
                CMutexLock inner(mutex);  // recursion on the owner
                ++counter;
            }
            return 0;
        }));
    }
    for (auto& thread : threads) {
        ASSERT_TRUE(thread->Join(kGenerous));
    }
    // 4 x 5000 = 20000; an increment lost between threads would leave less.
    EXPECT_EQ(counter, kThreads * kRounds);
    EXPECT_EQ(mutex.OwnerThreadId(), 0u);
}

}  // namespace
}  // namespace platform
