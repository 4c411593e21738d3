/*
 * Checks the timing of the thread class: a join that runs out, a wait on several threads' ended
 * events at once, and an object destroyed before its body is done. Events hold the bodies back, so
 * each test decides when a thread may end.
 */
#include "platform/CThread.h"

#include "platform/CEvent.h"
#include "platform/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace platform {
namespace {

constexpr std::uint32_t kGenerous = 10000;

TEST(CThreadIntegrationTest, JoinTimesOutWhileTheBodyRunsAndSucceedsAfter)
{
    CEvent release;
    CThread thread;
    ASSERT_TRUE(thread.Start([&]() -> std::uint32_t {
        // The bounded wait lets the body end by itself if the test leaves early and never sets the
        // event.
        release.Wait(kGenerous);
        return 5;
    }));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(thread.Join(50));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    EXPECT_TRUE(thread.IsRunning());
    release.Set();
    EXPECT_TRUE(thread.Join(kGenerous));
    EXPECT_EQ(thread.ExitCode(), 5u);
}

TEST(CThreadIntegrationTest, EndedEventsCombineInOneWait)
{
    CEvent releaseSecond;
    CThread first;
    CThread second;
    ASSERT_TRUE(second.Start([&]() -> std::uint32_t {
        releaseSecond.Wait(kGenerous);
        return 0;
    }));
    ASSERT_TRUE(first.Start([]() -> std::uint32_t { return 0; }));
    CEvent* ended[] = {second.EndedEvent(), first.EndedEvent()};
    // The second thread is still held back, so only the event at index 1, that of the first
    // thread, can end the wait.
    EXPECT_TRUE(WaitAny(ended, kGenerous).IsEvent(1));
    releaseSecond.Set();
    EXPECT_TRUE(first.Join(kGenerous));
    EXPECT_TRUE(second.Join(kGenerous));
}

TEST(CThreadIntegrationTest, DestroyingARunningThreadLetsItFinish)
{
    // Both are shared because the body outlives the thread object and perhaps the test; captured
    // by value, they live until the last user is gone.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto release = std::make_shared<CEvent>();
    {
        CThread thread;
        ASSERT_TRUE(thread.Start([finished, release]() -> std::uint32_t {
            release->Wait(kGenerous);
            *finished = true;
            return 0;
        }));
    }  // destroyed while the body waits: no wait, no kill
    release->Set();
    for (int i = 0; i < 10000 && !*finished; ++i) {
        // Nobody sets this temporary event, so the wait serves as a pause of 1 ms between looks at
        // the flag.
        CEvent().Wait(1);
    }
    EXPECT_TRUE(finished->load());
}

}  // namespace
}  // namespace platform
