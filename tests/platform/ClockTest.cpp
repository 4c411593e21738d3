#include "platform/Clock.h"

#include "platform/CManualClock.h"
#include "platform/CSystemClock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace platform {
namespace {

TEST(ClockTest, ManualClockDrivesEveryReadingAndIsRemovedAtScopeEnd)
{
    CManualClock clock;
    {
        CScopedClock use(clock);
        EXPECT_EQ(&CurrentClock(), &clock);
        EXPECT_EQ(TickCount(), CManualClock::kStartTick);
        EXPECT_EQ(MultimediaTime(), CManualClock::kStartTick);
        EXPECT_EQ(PerformanceCounter(), std::uint64_t{CManualClock::kStartTick} * 1000u);
        EXPECT_EQ(UtcMicroseconds(), CManualClock::kStartUtcMicroseconds);

        clock.AdvanceMicroseconds(1500);
        EXPECT_EQ(TickCount(), CManualClock::kStartTick + 1);  // whole milliseconds only
        EXPECT_EQ(PerformanceCounter(), std::uint64_t{CManualClock::kStartTick} * 1000u + 1500u);
        EXPECT_EQ(UtcMilliseconds(), CManualClock::kStartUtcMicroseconds / 1000 + 1);
    }
    EXPECT_EQ(&CurrentClock(), &CSystemClock::Instance());
}

TEST(ClockTest, TickCountWrapsAndElapsedSurvivesTheWrap)
{
    CManualClock clock;
    CScopedClock use(clock);
    clock.SetTickCount(0xFFFFFF00u);
    const std::uint32_t start = TickCount();
    EXPECT_EQ(start, 0xFFFFFF00u);
    clock.AdvanceMs(0x200);
    EXPECT_EQ(TickCount(), 0x100u);
    EXPECT_EQ(TickElapsed(start, TickCount()), 0x200u);
    EXPECT_EQ(TickCount() - start, 0x200u);  // the plain unsigned difference is what callers write
    // The performance counter does not wrap.
    EXPECT_EQ(PerformanceCounter(), (std::uint64_t{0xFFFFFF00u} + 0x200u) * 1000u);
}

TEST(ClockTest, SettingTheWallTimeDoesNotMoveTheMonotonicTime)
{
    CManualClock clock;
    CScopedClock use(clock);
    const std::uint32_t tick = TickCount();
    SDateTime when;
    when.year = 2020;
    when.month = 2;
    when.day = 29;
    when.hour = 23;
    when.minute = 59;
    when.second = 58;
    when.millisecond = 999;
    ASSERT_TRUE(clock.SetUtc(when));
    EXPECT_EQ(TickCount(), tick);
    SDateTime now = UtcNow();
    EXPECT_EQ(now.year, 2020);
    EXPECT_EQ(now.month, 2);
    EXPECT_EQ(now.day, 29);
    EXPECT_EQ(now.dayOfWeek, 6);  // a Saturday
    EXPECT_EQ(now.millisecond, 999);
    clock.AdvanceMs(1001);
    now = UtcNow();
    EXPECT_EQ(now.month, 3);
    EXPECT_EQ(now.day, 1);
    EXPECT_EQ(now.hour, 0);
    EXPECT_EQ(now.second, 0);
    EXPECT_EQ(now.millisecond, 0);

    SDateTime invalid = when;
    invalid.day = 30;
    EXPECT_FALSE(clock.SetUtc(invalid));
}

TEST(ClockTest, RealClockMovesForward)
{
    const std::uint64_t a = CSystemClock::Instance().MonotonicMicroseconds();
    const std::uint64_t b = CSystemClock::Instance().MonotonicMicroseconds();
    EXPECT_LE(a, b);
    EXPECT_GT(CSystemClock::Instance().UtcMicroseconds(), std::int64_t{1425729600} * 1000000);
}

struct SUtcCase {
    std::int64_t micros;
    SDateTime expected;
};

TEST(ClockTest, UtcBreakdownsRoundTripAroundTheEpoch)
{
    auto make = [](int y, int mo, int dow, int d, int h, int mi, int s, int ms) {
        SDateTime v;
        v.year = static_cast<std::uint16_t>(y);
        v.month = static_cast<std::uint16_t>(mo);
        v.dayOfWeek = static_cast<std::uint16_t>(dow);
        v.day = static_cast<std::uint16_t>(d);
        v.hour = static_cast<std::uint16_t>(h);
        v.minute = static_cast<std::uint16_t>(mi);
        v.second = static_cast<std::uint16_t>(s);
        v.millisecond = static_cast<std::uint16_t>(ms);
        return v;
    };
    const SUtcCase cases[] = {
        {0, make(1970, 1, 4, 1, 0, 0, 0, 0)},
        {-1000, make(1969, 12, 3, 31, 23, 59, 59, 999)},  // 1 ms before the epoch: floor, not truncation
        {-1000000, make(1969, 12, 3, 31, 23, 59, 59, 0)},
        {951782400000000, make(2000, 2, 2, 29, 0, 0, 0, 0)},
        {1425729600123000, make(2015, 3, 6, 7, 12, 0, 0, 123)},
        {4102444799999000, make(2099, 12, 4, 31, 23, 59, 59, 999)},
    };
    for (const SUtcCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.micros));
        EXPECT_EQ(UtcFromMicroseconds(c.micros), c.expected);
        std::int64_t back = 0;
        ASSERT_TRUE(MicrosecondsFromUtc(c.expected, back));
        EXPECT_EQ(back, c.micros);
    }
}

TEST(ClockTest, InvalidFieldsAreRejected)
{
    SDateTime base;
    base.year = 2015;
    base.month = 3;
    base.day = 7;
    ASSERT_TRUE(IsValidDateTime(base));
    struct SCase {
        const char* what;
        void (*change)(SDateTime&);
    };
    const SCase cases[] = {
        {"month 0", [](SDateTime& v) { v.month = 0; }},
        {"month 13", [](SDateTime& v) { v.month = 13; }},
        {"31 February", [](SDateTime& v) { v.month = 2, v.day = 31; }},
        {"29 February 2015", [](SDateTime& v) { v.month = 2, v.day = 29; }},
        {"29 February 1900", [](SDateTime& v) { v.year = 1900, v.month = 2, v.day = 29; }},
        {"31 April", [](SDateTime& v) { v.month = 4, v.day = 31; }},
        {"day 0", [](SDateTime& v) { v.day = 0; }},
        {"hour 24", [](SDateTime& v) { v.hour = 24; }},
        {"minute 60", [](SDateTime& v) { v.minute = 60; }},
        {"second 60", [](SDateTime& v) { v.second = 60; }},
        {"millisecond 1000", [](SDateTime& v) { v.millisecond = 1000; }},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        SDateTime value = base;
        c.change(value);
        EXPECT_FALSE(IsValidDateTime(value));
        std::int64_t micros = 7;
        EXPECT_FALSE(MicrosecondsFromUtc(value, micros));
        EXPECT_FALSE(MicrosecondsFromLocal(value, micros));
        EXPECT_EQ(micros, 7);
    }
    SDateTime leap = base;
    leap.year = 2000;
    leap.month = 2;
    leap.day = 29;
    EXPECT_TRUE(IsValidDateTime(leap));
}

// Pins TZ for one test and puts the previous value back.
class CScopedTimeZone {
public:
    explicit CScopedTimeZone(const char* zone)
    {
        const char* previous = std::getenv("TZ");
        m_had = previous != nullptr;
        if (m_had) {
            m_previous = previous;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~CScopedTimeZone()
    {
        if (m_had) {
            ::setenv("TZ", m_previous.c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    bool m_had = false;
    std::string m_previous;
};

TEST(ClockTest, LocalTimeFollowsTheProcessTimeZone)
{
    // A POSIX rule needs no time zone files: CET/CEST with the EU change dates.
    CScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");

    // 2015-03-07 12:00:00.250 UTC is 13:00:00.250 CET.
    SDateTime local = LocalFromMicroseconds(1425729600250000);
    EXPECT_EQ(local.hour, 13);
    EXPECT_EQ(local.millisecond, 250);
    EXPECT_EQ(local.utcOffsetMinutes, 60);
    EXPECT_FALSE(local.daylightSaving);
    std::int64_t back = 0;
    ASSERT_TRUE(MicrosecondsFromLocal(local, back));
    EXPECT_EQ(back, 1425729600250000);

    // Summer: 2015-07-01 10:00 UTC is 12:00 CEST.
    local = LocalFromMicroseconds(1435744800000000);
    EXPECT_EQ(local.hour, 12);
    EXPECT_EQ(local.utcOffsetMinutes, 120);
    EXPECT_TRUE(local.daylightSaving);
    ASSERT_TRUE(MicrosecondsFromLocal(local, back));
    EXPECT_EQ(back, 1435744800000000);

    // A wrong daylight-saving hint on a time that occurs once does not shift it.
    local.daylightSaving = false;
    ASSERT_TRUE(MicrosecondsFromLocal(local, back));
    EXPECT_EQ(back, 1435744800000000);

    // 2015-10-25 02:30 occurs twice: the hint picks the occurrence, an hour apart.
    SDateTime twice;
    twice.year = 2015;
    twice.month = 10;
    twice.day = 25;
    twice.hour = 2;
    twice.minute = 30;
    twice.daylightSaving = true;
    std::int64_t summer = 0;
    ASSERT_TRUE(MicrosecondsFromLocal(twice, summer));
    twice.daylightSaving = false;
    std::int64_t winter = 0;
    ASSERT_TRUE(MicrosecondsFromLocal(twice, winter));
    EXPECT_EQ(winter - summer, std::int64_t{3600} * 1000000);
    EXPECT_EQ(summer, 1445733000000000);  // 00:30 UTC
}

}  // namespace
}  // namespace platform
