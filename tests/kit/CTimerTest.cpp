/*
 * Drives CTimer on a clock that moves only when a test advances it, so the time that passes is
 * exact to the microsecond and no test sleeps. The fixture puts this manual clock in use for the
 * length of a test and builds an owner whose globals log into a recorder. Each test then starts,
 * advances or stops a timer made with that owner and checks the running state, the elapsed time
 * and the expiry. The last two tests read the recorder, because a timer writes log lines only when
 * it was given a name.
 */
#include "kit/CTimer.h"

#include "kit/CIOGlobals.h"
#include "platform/CManualClock.h"
#include "platform/Clock.h"
#include "tests/kit/CRecordingLogger.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

class CTimerTest : public testing::Test {
protected:
    CTimerTest()
        : m_logger(TComPtr<CRecordingLogger>::Attach(new CRecordingLogger)),
          m_globals(CIOGlobalsPtr::Attach(new CIOGlobals(nullptr, m_logger.Get()))), m_owner(m_globals.Get())
    {
    }

    // The order of these members matters: m_useClock is built on m_clock, m_globals on m_logger
    // and m_owner on m_globals. They are destroyed in reverse, so each one outlives those built on
    // it.
    platform::CManualClock m_clock;
    platform::CScopedClock m_useClock{m_clock};
    TComPtr<CRecordingLogger> m_logger;
    CIOGlobalsPtr m_globals;
    CSafeHVALUE m_owner;
};

// Prints with %p to get the same form as the address at the start of the timer's log lines.
std::string Address(const void* p)
{
    char text[32];
    std::snprintf(text, sizeof text, "%p", p);
    return text;
}

} // namespace

TEST_F(CTimerTest, NewTimerIsStoppedAndMeasuresFromConstruction)
{
    CTimer timer(m_owner);
    EXPECT_FALSE(timer.IsRunning());
    EXPECT_EQ(timer.GetDuration(), 0u);
    EXPECT_FALSE(timer.IsExpired());
    m_clock.AdvanceMs(250);
    EXPECT_DOUBLE_EQ(timer.Elapsed(), 250.0);
    EXPECT_FALSE(timer.IsExpired());  // not running
}

TEST_F(CTimerTest, ZeroDurationExpiresAtOnce)
{
    CTimer timer(m_owner);
    timer.Start(0);
    EXPECT_TRUE(timer.IsRunning());
    EXPECT_TRUE(timer.IsExpired());
}

TEST_F(CTimerTest, ExpiresWhenWholeMillisecondsReachTheDuration)
{
    CTimer timer(m_owner);
    timer.Start(100);
    // 99999 microseconds are 99.999 ms, which count as 99 whole milliseconds and stay below 100.
    // One microsecond more makes the hundredth.
    m_clock.AdvanceMicroseconds(99999);
    EXPECT_FALSE(timer.IsExpired());
    m_clock.AdvanceMicroseconds(1);
    EXPECT_TRUE(timer.IsExpired());
    // Expiry does not stop the timer, and the elapsed time keeps growing.
    EXPECT_TRUE(timer.IsRunning());
    m_clock.AdvanceMs(900);
    EXPECT_DOUBLE_EQ(timer.Elapsed(), 1000.0);
    EXPECT_TRUE(timer.IsExpired());
}

TEST_F(CTimerTest, RestartMeasuresFromTheNewStart)
{
    CTimer timer(m_owner);
    timer.Start(100);
    m_clock.AdvanceMs(150);
    ASSERT_TRUE(timer.IsExpired());
    timer.Start(100);
    EXPECT_FALSE(timer.IsExpired());
    EXPECT_DOUBLE_EQ(timer.Elapsed(), 0.0);
}

TEST_F(CTimerTest, StoppedTimerIsNeverExpired)
{
    CTimer timer(m_owner);
    timer.Start(10);
    m_clock.AdvanceMs(20);
    timer.Stop();
    EXPECT_FALSE(timer.IsExpired());
    m_clock.AdvanceMs(1000000);
    EXPECT_FALSE(timer.IsExpired());
    EXPECT_DOUBLE_EQ(timer.Elapsed(), 1000020.0);  // still measured
}

TEST_F(CTimerTest, ElapsedBeyond32BitsStaysExpired)
{
    CTimer timer(m_owner);
    timer.Start(1000);
    // 2^32 + 10 ms: truncated to 32 bits this would read as 10 ms.
    m_clock.AdvanceMs(0x100000000ull + 10);
    EXPECT_TRUE(timer.IsExpired());
}

TEST_F(CTimerTest, UnnamedTimerLogsNothing)
{
    CTimer timer(m_owner);
    timer.Start(0);
    EXPECT_TRUE(timer.IsExpired());
    timer.Stop();
    EXPECT_TRUE(m_logger->Lines().empty());
}

TEST_F(CTimerTest, NamedTimerLogsStartExpiryAndStop)
{
    CTimer timer(m_owner, "T1");
    timer.Start(50);
    m_clock.AdvanceMs(70);
    EXPECT_TRUE(timer.IsExpired());
    timer.Stop();
    timer.Stop();  // not running: no second line

    // The timer's address differs from run to run, so the expected lines have to be put together
    // here.
    const std::string at = Address(&timer);
    const auto lines = m_logger->Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "(" + at + ") Timer T1: started (expires after 50msec)!");
    EXPECT_EQ(lines[1].text, "(" + at + ") Timer T1: expired (70 >= 50)!");
    EXPECT_EQ(lines[2].text, "(" + at + ") Timer T1: stopped!");
    for (const auto& line : lines) EXPECT_EQ(line.category, ELogCategory::Driver);
}
