/*
 * Checks when an operation scheduler runs its primitives, how long it then waits, and how clearing
 * and stopping behave while its thread is alive. The timing tests install a manual clock and call
 * RunPass themselves, so each expected wait is an exact number of milliseconds. The remaining
 * tests keep the real clock, because they are about the thread itself. Tests that expect runs
 * register the primitive, set the station's active flag, then call OnStationActive to trigger what
 * is registered. RunPass returns the time left until the next due run, 0 when one is already due
 * and kInfinite when nothing limits the wait.
 */
#include "iec/app/CTagAppLayerThread.h"

#include "iec/CStation.h"
#include "platform/CManualClock.h"
#include "platform/Clock.h"
#include "tests/iec/IECHostFixture.h"
#include "tests/iec/StationTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

namespace {

using CTagAppLayerThreadTest = CIECHostFixture;

// A scheduled primitive that counts its runs; its Execute may advance the manual clock (a run that
// takes long) or call a hook.
class CCountingPrimitive : public CTagPrimitive {
public:
    // Without a clock no start ticks are recorded and m_takesMs has no effect.
    CCountingPrimitive(CStation& station, platform::CManualClock* clock = nullptr) : CTagPrimitive(station), m_clock(clock) {}
    void Execute() override
    {
        // Count and start tick are taken before the clock moves, so m_runTicks holds the moment a
        // run began even if the run takes 150 s. The hook comes last because it may clear this
        // very primitive.
        m_runs.fetch_add(1);
        if (m_clock) m_runTicks.push_back(platform::TickCount());
        if (m_clock && m_takesMs != 0) m_clock->AdvanceMs(m_takesMs);
        if (m_hook) m_hook();
    }
    // Atomic because the scheduler's thread may count while the test thread reads.
    std::atomic<int> m_runs{0};
    std::vector<std::uint32_t> m_runTicks;
    std::uint32_t m_takesMs = 0;
    std::function<void()> m_hook;

private:
    platform::CManualClock* m_clock;
};

// Changes the flag under the activation lock, which is released on return. Tests call
// OnStationActive only afterwards, when the flag is in place and the lock is free again.
void SetActive(CStation& station, bool on)
{
    CActivationControl::CLockControl guard(station.GetActivation());
    if (on) {
        guard.Set(EActivationFlags::Active);
    } else {
        guard.Clear(EActivationFlags::Active);
    }
}

// The scheduler is driven pass by pass here; its thread would run the same passes, so these tests
// make the operations without starting it (the record, then the walk).
class CPassScheduler : public CTagAppLayerThread {
public:
    using CTagAppLayerThread::CTagAppLayerThread;
    // The comma drops AddOperation's result and the lookup decides instead, so true means that a
    // record for the primitive exists, not that a thread was started. It would also be true for a
    // primitive registered earlier.
    bool Add(CTagPrimitive* primitive, bool repeat, std::uint32_t periodMs)
    {
        // StartThread refuses after Stop, so the record is made without a thread.
        Stop();
        return AddOperation(primitive, repeat, periodMs), FindOperation(primitive) >= 0;
    }
};

TEST_F(CTagAppLayerThreadTest, ALongRunDoesNotCatchUpAndAShortLateRunAdvancesByOnePeriod)
{
    Configure({});
    CIEC* host = MakeHost();
    ASSERT_NE(host, nullptr);
    platform::CManualClock clock;
    platform::CScopedClock use(clock);
    TComPtr<CProbeStation> station = MakeProbeStation(*host, 5);
    CPassScheduler scheduler(*station);
    CCountingPrimitive primitive(*station, &clock);
    ASSERT_TRUE(scheduler.Add(&primitive, true, 60000));
    SetActive(*station, true);
    scheduler.OnStationActive();

    // First run (the activation's trigger) takes 150 s.
    primitive.m_takesMs = 150000;
    const std::uint32_t t0 = platform::TickCount();
    // The run began at t0 and ended at t0 + 150000, but the next was due at t0 + 60000, so no wait
    // is left.
    EXPECT_EQ(scheduler.RunPass(), 0u) << "its period is over already";
    primitive.m_takesMs = 0;
    EXPECT_EQ(primitive.m_runs.load(), 1);
    // This run is 90 s late, more than a period. Advancing the last run by one period, to t0 +
    // 60000, would leave another run due at once; taking the present moment drops the missed one.
    EXPECT_EQ(scheduler.RunPass(), 60000u) << "ran once more at once, last run = that moment";
    EXPECT_EQ(primitive.m_runs.load(), 2);
    EXPECT_EQ(primitive.m_runTicks[1], t0 + 150000);
    EXPECT_EQ(scheduler.RunPass(), 60000u);
    EXPECT_EQ(primitive.m_runs.load(), 2) << "no second run to catch up";

    // A run of 70 s: the next follows 50 s after it began.
    clock.AdvanceMs(60000);
    primitive.m_takesMs = 70000;
    EXPECT_EQ(scheduler.RunPass(), 0u);
    primitive.m_takesMs = 0;
    const std::uint32_t began = primitive.m_runTicks[2];
    // Due at began + 60000 and run at began + 70000, it is booked as if it ran on time. The next
    // is therefore due at began + 120000, which is 50000 ms away.
    EXPECT_EQ(scheduler.RunPass(), 50000u) << "the next run follows 50 s after this one began";
    EXPECT_EQ(primitive.m_runs.load(), 4);
    EXPECT_EQ(primitive.m_runTicks[3], began + 70000) << "late by less than a period: last run += period";
}

TEST_F(CTagAppLayerThreadTest, DisconnectedNonRepeatingRequestAndWrap)
{
    Configure({});
    CIEC* host = MakeHost();
    ASSERT_NE(host, nullptr);
    platform::CManualClock clock;
    platform::CScopedClock use(clock);
    // Leaves 5001 ms until the tick count wraps to 0, so the 10000 ms period started below ends on
    // the far side of the wrap.
    clock.SetTickCount(0xFFFFFFFFu - 5000u);
    TComPtr<CProbeStation> station = MakeProbeStation(*host, 5);
    CPassScheduler scheduler(*station);
    CCountingPrimitive repeating(*station, &clock);
    CCountingPrimitive once(*station, &clock);
    ASSERT_TRUE(scheduler.Add(&repeating, true, 10000));
    ASSERT_TRUE(scheduler.Add(&once, false, 0));
    EXPECT_FALSE(scheduler.AddOperation(&repeating, false, 5)) << "a second operation for the same primitive";
    EXPECT_EQ(scheduler.GetOperations()[0].periodMs, 10000u) << "the first stays as it was";

    // Added while disconnected: nothing runs, the wait has no limit.
    EXPECT_EQ(scheduler.RunPass(), CTagAppLayerThread::kInfinite);
    EXPECT_EQ(repeating.m_runs.load() + once.m_runs.load(), 0);
    // Activation triggers both.
    SetActive(*station, true);
    scheduler.OnStationActive();
    // The wait comes from the repeating operation alone; the non-repeating one sets no limit once
    // it has run.
    EXPECT_EQ(scheduler.RunPass(), 10000u);
    EXPECT_EQ(repeating.m_runs.load(), 1);
    EXPECT_EQ(once.m_runs.load(), 1);
    // Across the 32-bit wrap the period still counts.
    clock.AdvanceMs(9999);
    // The tick count now reads 4998, less than at the last run. Unsigned subtraction still gives
    // 9999 elapsed, which leaves 1 ms.
    EXPECT_EQ(scheduler.RunPass(), 1u);
    clock.AdvanceMs(1);
    EXPECT_EQ(scheduler.RunPass(), 10000u);
    EXPECT_EQ(repeating.m_runs.load(), 2);
    EXPECT_EQ(once.m_runs.load(), 1) << "a non-repeating operation runs only on activation or request";
    // The request flag runs it at the next pass.
    once.RequestRun();
    scheduler.RunPass();
    EXPECT_EQ(once.m_runs.load(), 2);
    EXPECT_FALSE(once.TakeRunRequest()) << "taken by the scheduler";
}

TEST_F(CTagAppLayerThreadTest, AStoppedTriggeredOperationDoesNotSpin)
{
    Configure({});
    CIEC* host = MakeHost();
    ASSERT_NE(host, nullptr);
    TComPtr<CProbeStation> station = MakeProbeStation(*host, 5);
    CTagAppLayerThread scheduler(*station);
    CCountingPrimitive primitive(*station);
    ASSERT_TRUE(scheduler.AddOperation(&primitive, false, 0));
    ASSERT_TRUE(scheduler.IsThreadRunning());
    // Clearing before the activation means the trigger finds no primitive to run. A pass that
    // answered 0 here would keep the thread looping without a pause.
    scheduler.ClearOperation(&primitive);
    SetActive(*station, true);
    scheduler.OnStationActive();
    EXPECT_EQ(scheduler.RunPass(), CTagAppLayerThread::kInfinite);
    const std::uint32_t passes = scheduler.GetPassCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // A few passes are tolerated, since the thread may still be reacting to the activation when
    // the count is first read.
    EXPECT_LE(scheduler.GetPassCount() - passes, 3u) << "the thread waits instead of spinning";
    EXPECT_EQ(primitive.m_runs.load(), 0);
    scheduler.Stop();
    scheduler.Stop();
    EXPECT_FALSE(scheduler.IsThreadRunning());
}

TEST_F(CTagAppLayerThreadTest, ClearingWaitsForARunningExecuteButNotOnTheSchedulerThread)
{
    Configure({});
    CIEC* host = MakeHost();
    ASSERT_NE(host, nullptr);
    TComPtr<CProbeStation> station = MakeProbeStation(*host, 5);
    CTagAppLayerThread scheduler(*station);
    CCountingPrimitive slow(*station);
    CCountingPrimitive self(*station);
    platform::CEvent inside(platform::CEvent::EReset::Manual);
    std::atomic<bool> leaving{false};
    slow.m_hook = [&] {
        inside.Set();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        leaving = true;
    };
    // Waiting here for the running Execute to end would deadlock, because the call is made from
    // inside that Execute.
    self.m_hook = [&] { scheduler.ClearOperation(&self); };
    // self goes in ahead of slow because the check of its run count below needs it to have run by
    // the time slow is cleared.
    ASSERT_TRUE(scheduler.AddOperation(&self, false, 0));
    ASSERT_TRUE(scheduler.AddOperation(&slow, false, 0));
    SetActive(*station, true);
    scheduler.OnStationActive();
    // Makes sure slow is inside Execute before it is cleared; otherwise the clearing could come
    // first and would have nothing to wait for.
    ASSERT_TRUE(inside.Wait(5000));
    scheduler.ClearOperation(&slow);
    EXPECT_TRUE(leaving.load()) << "returned only after Execute";
    EXPECT_EQ(self.m_runs.load(), 1) << "cleared itself from inside Execute without waiting";
    EXPECT_EQ(scheduler.FindOperation(&self), -1);
    // Ends the thread while the primitives still exist: they are declared after the scheduler and
    // so are destroyed before it.
    scheduler.Stop();
}

TEST_F(CTagAppLayerThreadTest, StopOfANeverStartedSchedulerReturnsAtOnce)
{
    Configure({});
    CIEC* host = MakeHost();
    ASSERT_NE(host, nullptr);
    TComPtr<CProbeStation> station = MakeProbeStation(*host, 5);
    CTagAppLayerThread scheduler(*station);
    // No operation was added, so there is no thread whose end Stop could wait for.
    scheduler.Stop();
    EXPECT_FALSE(scheduler.IsThreadRunning());
}

} // namespace
