/*
 * Runs real threads against CEvent to check that no wake-up is lost, that an automatic Set frees
 * one waiter and a manual Set all of them, and that a pulse reaches just the threads already
 * blocked. The tests with several waiters start their threads, hold back until the event counts
 * them as waiting, then signal and tally the successful waits in an atomic. Signalling before that
 * point would race with threads that have started but not yet reached Wait.
 */
#include "platform/CEvent.h"

#include "platform/CThread.h"
#include "platform/ThisThread.h"
#include "tests/support/PlatformTestWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

namespace platform {
namespace {

constexpr std::uint32_t kGenerous = 10000;  // ms; a bound that only a lost wake-up reaches

void WaitUntilWaiters(const CEvent& event, std::uint32_t count)
{
    ASSERT_TRUE(test::WaitUntil([&] { return event.WaiterCount() >= count; }));
}

TEST(CEventIntegrationTest, PingPongNeverLosesAWakeUp)
{
    // Two threads hand a token back and forth; a single lost Set would stall one of them for kGenerous.
    CEvent ping;
    CEvent pong;
    constexpr int kRounds = 5000;
    std::atomic<int> lost{0};
    CThread partner;
    ASSERT_TRUE(partner.Start([&]() -> std::uint32_t {
        for (int i = 0; i < kRounds; ++i) {
            // The partner waits first and answers second, the mirror of the main loop. So at most
            // one of the two events is set at a time, and each Set is consumed before the next one
            // can merge with it.
            if (!ping.Wait(kGenerous)) {
                ++lost;
                return 1;
            }
            pong.Set();
        }
        return 0;
    }));
    // Checking lost ends the rounds once either side has timed out, as the hand-over can no longer
    // continue.
    for (int i = 0; i < kRounds && lost == 0; ++i) {
        ping.Set();
        if (!pong.Wait(kGenerous)) {
            ++lost;
        }
    }
    ASSERT_TRUE(partner.Join(kGenerous));
    EXPECT_EQ(lost.load(), 0);
    EXPECT_EQ(partner.ExitCode(), 0u);
}

TEST(CEventIntegrationTest, AutomaticSetReleasesExactlyOneOfSeveralWaiters)
{
    CEvent event;
    constexpr int kWaiters = 4;
    std::atomic<int> released{0};
    std::vector<std::unique_ptr<CThread>> threads;
    for (int i = 0; i < kWaiters; ++i) {
        threads.push_back(std::make_unique<CThread>());
        ASSERT_TRUE(threads.back()->Start([&]() -> std::uint32_t {
            // A wait that times out is not counted, so a thread that was never released shows up
            // as a missing count.
            if (event.Wait(kGenerous)) {
                ++released;
            }
            return 0;
        }));
    }
    WaitUntilWaiters(event, kWaiters);
    // The Sets go out one by one, since two Sets with no wait between them would free only one
    // thread. Round 1 expects 1 released and 3 still waiting, round 4 expects 4 and 0.
    for (int i = 1; i <= kWaiters; ++i) {
        event.Set();
        ASSERT_TRUE(test::WaitUntil([&] { return released.load() >= i; }));
        // Only one waiter left with this Set (the others still wait, counted by the event).
        EXPECT_TRUE(test::WaitUntil([&] { return event.WaiterCount() == static_cast<std::uint32_t>(kWaiters - i); }));
        // Compared again after the waiter count has settled: a second thread freed by the same Set
        // would make this i + 1.
        EXPECT_EQ(released.load(), i);
    }
    for (auto& thread : threads) {
        EXPECT_TRUE(thread->Join(kGenerous));
    }
    EXPECT_FALSE(event.IsSet());
}

TEST(CEventIntegrationTest, ManualSetReleasesEveryWaiter)
{
    CEvent event(CEvent::EReset::Manual);
    constexpr int kWaiters = 5;
    std::atomic<int> released{0};
    std::vector<std::unique_ptr<CThread>> threads;
    for (int i = 0; i < kWaiters; ++i) {
        threads.push_back(std::make_unique<CThread>());
        ASSERT_TRUE(threads.back()->Start([&]() -> std::uint32_t {
            released += event.Wait(kGenerous) ? 1 : 0;
            return 0;
        }));
    }
    WaitUntilWaiters(event, kWaiters);
    // One Set has to do for all five. The event stays signalled, so a thread that wakes late still
    // gets through.
    event.Set();
    for (auto& thread : threads) {
        EXPECT_TRUE(thread->Join(kGenerous));
    }
    EXPECT_EQ(released.load(), kWaiters);
    EXPECT_TRUE(event.IsSet());
}

TEST(CEventIntegrationTest, PulseReleasesTheThreadsWaitingAtThatMoment)
{
    for (CEvent::EReset reset : {CEvent::EReset::Manual, CEvent::EReset::Automatic}) {
        const bool manual = reset == CEvent::EReset::Manual;
        SCOPED_TRACE(manual ? "manual" : "automatic");
        CEvent event(reset);
        constexpr int kWaiters = 3;
        std::atomic<int> released{0};
        std::vector<std::unique_ptr<CThread>> threads;
        for (int i = 0; i < kWaiters; ++i) {
            threads.push_back(std::make_unique<CThread>());
            ASSERT_TRUE(threads.back()->Start([&]() -> std::uint32_t {
                // With automatic reset the pulse frees one thread of three and the other two must
                // run into their time-out, so that is kept to 300 ms. With manual reset all three
                // should be freed, and the long bound costs nothing.
                released += event.Wait(manual ? kGenerous : 300) ? 1 : 0;
                return 0;
            }));
        }
        WaitUntilWaiters(event, kWaiters);
        event.Pulse();
        // A thread that starts waiting after the pulse does not see it.
        EXPECT_FALSE(event.Wait(0));
        for (auto& thread : threads) {
            EXPECT_TRUE(thread->Join(kGenerous));
        }
        EXPECT_EQ(released.load(), manual ? kWaiters : 1);
        EXPECT_FALSE(event.IsSet());
        EXPECT_EQ(event.WaiterCount(), 0u);
    }
}

TEST(CEventIntegrationTest, TimedWaitLastsAtLeastItsTimeOut)
{
    CEvent event;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(event.Wait(50));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

TEST(CEventIntegrationTest, SetFromAnotherThreadEndsAnInfiniteWait)
{
    CEvent event;
    CThread setter;
    ASSERT_TRUE(setter.Start([&]() -> std::uint32_t {
        // The delay lets the main thread get into its infinite wait first. If it is late, the Set
        // is kept for it and the test still ends.
        SleepMs(20);
        event.Set();
        return 0;
    }));
    EXPECT_TRUE(event.Wait(kInfinite));
    EXPECT_TRUE(setter.Join(kGenerous));
}

}  // namespace
}  // namespace platform
