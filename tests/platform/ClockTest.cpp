/*
 * Drives the platform clock through free functions such as TickCount, UtcNow and SetLocalTime,
 * which read whichever clock is current. A CScopedClock makes a manual clock current until its
 * scope ends, so a test creates the clock first and the guard second. Monotonic time and wall time
 * are checked separately, because setting the wall time must leave tick counts alone. Conversions
 * to and from local time follow the TZ variable, so tests that expect particular local values pin
 * it with CScopedTimeZone before converting anything. Many cases reuse the same few instants, such
 * as 1425729600 seconds, which is 2015-03-07 12:00 UTC.
 */
#include "platform/Clock.h"

#include "platform/CManualClock.h"
#include "platform/CSystemClock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace platform {
namespace {

TEST(ClockTest, ManualClockDrivesEveryReadingAndIsRemovedAtScopeEnd)
{
    CManualClock clock;
    {
        // The clock lives in the outer block because it has to outlive the guard that makes it
        // current. The inner block ends the guard early, so that the last check can see the system
        // clock instance back in place.
        CScopedClock use(clock);
        EXPECT_EQ(&CurrentClock(), &clock);
        EXPECT_EQ(TickCount(), CManualClock::kStartTick);
        EXPECT_EQ(MultimediaTime(), CManualClock::kStartTick);
        // The start tick counts milliseconds and the performance counter microseconds. Widening to
        // 64 bits before multiplying keeps the product from wrapping at 32 bits.
        EXPECT_EQ(PerformanceCounter(), std::uint64_t{CManualClock::kStartTick} * 1000u);
        EXPECT_EQ(UtcMicroseconds(), CManualClock::kStartUtcMicroseconds);

        // 1500 microseconds is one and a half ticks, so TickCount gains 1 while the performance
        // counter gains the full 1500. The single millisecond expected of UtcMilliseconds also
        // requires the start time to lie less than 500 microseconds past a whole millisecond.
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
    // 0xFFFFFF00 + 0x200 is 0x100000100, of which a 32-bit tick keeps 0x100. Subtracting the start
    // modulo 2^32 yields 0x200 again, so any interval shorter than 2^32 milliseconds (about 49.7
    // days) survives one wrap.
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
    // The test never fills in when.dayOfWeek, so the 6 read back has to come from the date itself.
    // Weekdays count from Sunday as 0.
    EXPECT_EQ(now.dayOfWeek, 6);  // a Saturday
    EXPECT_EQ(now.millisecond, 999);
    // 23:59:58.999 plus 1.001 seconds is exactly midnight, which carries through every field and,
    // 2020 being a leap year, from 29 February to 1 March.
    clock.AdvanceMs(1001);
    now = UtcNow();
    EXPECT_EQ(now.month, 3);
    EXPECT_EQ(now.day, 1);
    EXPECT_EQ(now.hour, 0);
    EXPECT_EQ(now.second, 0);
    EXPECT_EQ(now.millisecond, 0);

    SDateTime invalid = when;
    // Day 30 does not exist in February even in a leap year, so the clock has to refuse it rather
    // than roll over into March.
    invalid.day = 30;
    EXPECT_FALSE(clock.SetUtc(invalid));
}

TEST(ClockTest, RealClockMovesForward)
{
    const std::uint64_t a = CSystemClock::Instance().MonotonicMicroseconds();
    const std::uint64_t b = CSystemClock::Instance().MonotonicMicroseconds();
    // Two readings may fall within the same microsecond, so equality is allowed; only a step
    // backwards fails.
    EXPECT_LE(a, b);
    // The bound is 2015-03-07 12:00 UTC in microseconds. The test reads the machine's real wall
    // clock, so it fails on a machine set to an earlier date.
    EXPECT_GT(CSystemClock::Instance().UtcMicroseconds(), std::int64_t{1425729600} * 1000000);
}

// One instant and its UTC fields, used in both directions: micros to expected, then expected back
// to micros.
struct SUtcCase {
    std::int64_t micros;
    SDateTime expected;
};

TEST(ClockTest, UtcBreakdownsRoundTripAroundTheEpoch)
{
    // Takes plain ints so that the table needs no casts. The day of the week comes before the day
    // of the month, so {…, 1, 4, 1, …} in the first row means January, Thursday, the 1st.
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
    // The rows cover zero, negative values, the leap day of 2000 (a century year divisible by 400)
    // and a second count above the signed 32-bit range. For -1000, flooring gives the last
    // millisecond of the previous day, 23:59:59.999; truncating towards zero would produce
    // negative fields.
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
        // A failed conversion ends the test here, so the comparison below never runs on the
        // initial 0.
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
    // The unmodified base has to be valid, otherwise the rejections below would prove nothing
    // about the field each row changes.
    ASSERT_TRUE(IsValidDateTime(base));
    struct SCase {
        const char* what;
        // The lambdas in the table capture nothing, which is what lets them convert to this plain
        // function pointer.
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
        // Each row starts from a fresh copy, so one row's bad field cannot cause the next row's
        // rejection.
        SDateTime value = base;
        c.change(value);
        EXPECT_FALSE(IsValidDateTime(value));
        // The 7 is a marker: both conversions must leave the output untouched when they fail, and
        // the same variable is checked after the two calls.
        std::int64_t micros = 7;
        EXPECT_FALSE(MicrosecondsFromUtc(value, micros));
        EXPECT_FALSE(MicrosecondsFromLocal(value, micros));
        EXPECT_EQ(micros, 7);
    }
    // 2000 is a leap year because it is divisible by 400, while 1900 in the table above is
    // divisible by 100 only. Together they pin the century rule.
    SDateTime leap = base;
    leap.year = 2000;
    leap.month = 2;
    leap.day = 29;
    EXPECT_TRUE(IsValidDateTime(leap));
}

// Pins TZ for one test and puts the previous value back.
class CScopedTimeZone {
public:
    // The environment and the C library's zone state belong to the whole process, so no other
    // thread should use local time while an instance is created or destroyed. Each change of TZ is
    // followed by tzset so that the library picks it up.
    explicit CScopedTimeZone(const char* zone)
    {
        const char* previous = std::getenv("TZ");
        m_had = previous != nullptr;
        if (m_had) {
            // The text is copied because the pointer from getenv may no longer be valid once
            // setenv replaces the variable.
            m_previous = previous;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~CScopedTimeZone()
    {
        // A variable that was not set before has to be removed again: an unset TZ selects the
        // system's default zone, which an empty value does not.
        if (m_had) {
            ::setenv("TZ", m_previous.c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    // Tells an unset TZ from one set to an empty string; m_previous is empty in both cases.
    bool m_had = false;
    std::string m_previous;
};

TEST(ClockTest, LocalTimeFollowsTheProcessTimeZone)
{
    // A POSIX rule needs no time zone files: CET/CEST with the EU change dates.
    CScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");

    // 2015-03-07 12:00:00.250 UTC is 13:00:00.250 CET.
    SDateTime local = LocalFromMicroseconds(1425729600250000);
    // The POSIX rule counts its offset westwards, so CET-1 means one hour ahead of UTC: 12:00 UTC
    // becomes 13:00 and utcOffsetMinutes is +60.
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
    // Noon on 1 July exists only in summer time, so the conversion still subtracts two hours and
    // arrives at 10:00 UTC.
    ASSERT_TRUE(MicrosecondsFromLocal(local, back));
    EXPECT_EQ(back, 1435744800000000);

    // 2015-10-25 02:30 occurs twice: the hint picks the occurrence, an hour apart.
    SDateTime twice;
    twice.year = 2015;
    twice.month = 10;
    twice.day = 25;
    twice.hour = 2;
    twice.minute = 30;
    // With summer time, 02:30 is two hours ahead of UTC, giving 00:30 UTC; with winter time it is
    // one hour ahead, giving 01:30 UTC. Only the hint differs between the two calls.
    twice.daylightSaving = true;
    std::int64_t summer = 0;
    ASSERT_TRUE(MicrosecondsFromLocal(twice, summer));
    twice.daylightSaving = false;
    std::int64_t winter = 0;
    ASSERT_TRUE(MicrosecondsFromLocal(twice, winter));
    EXPECT_EQ(winter - summer, std::int64_t{3600} * 1000000);
    EXPECT_EQ(summer, 1445733000000000);  // 00:30 UTC
}

// A local time as a received clock synchronisation carries it: no day of week (0), the summer time bit.
SDateTime Local(int y, int mo, int d, int h, int mi, int s, int ms, bool summer)
{
    // Out-of-range values such as month 13 pass through unchanged, which the refusal rows rely on.
    // utcOffsetMinutes keeps its default, which the read-back comparison in the SetLocalTime test
    // takes to be 0.
    SDateTime v;
    v.year = static_cast<std::uint16_t>(y);
    v.month = static_cast<std::uint16_t>(mo);
    v.dayOfWeek = 0;
    v.day = static_cast<std::uint16_t>(d);
    v.hour = static_cast<std::uint16_t>(h);
    v.minute = static_cast<std::uint16_t>(mi);
    v.second = static_cast<std::uint16_t>(s);
    v.millisecond = static_cast<std::uint16_t>(ms);
    v.daylightSaving = summer;
    return v;
}

// One request to SetLocalTime. The summer bit inside local is the hint sent, which may be wrong,
// while summerAfter is what the zone rules really give. Rows with an errno in result leave utc and
// summerAfter unread.
struct SSetLocalCase {
    const char* what;
    SDateTime local;
    int result;            // 0 or the errno
    std::int64_t utc;      // the time set, when result is 0
    bool summerAfter;      // LocalNow().daylightSaving once set
};

TEST(ClockTest, SetLocalTimeSetsTheClockOnlyToATimeThatExists)
{
    // The zone every test runs in (CTest sets it); pinned here too so that the test also holds when the
    // program is run by hand. Summer time 2015: from 29 March 02:00 (to 03:00) until 25 October 03:00
    // (back to 02:00), so 29 March 02:00-02:59 does not exist and 25 October 02:00-02:59 occurs twice.
    CScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    // Around the spring gap, 01:59:59.999 and 03:00:00.000 local are one millisecond apart in UTC
    // (1427590799.999 and 1427590800), so everything between is refused with either bit. In
    // autumn, 02:00 maps to 1445731200 with the bit and 1445734800 without it, and the summer pass
    // ends one millisecond before the winter pass begins.
    const SSetLocalCase cases[] = {
        {"winter", Local(2015, 3, 7, 13, 0, 0, 250, false), 0, 1425729600250000, false},
        {"summer", Local(2015, 7, 1, 12, 0, 0, 0, true), 0, 1435744800000000, true},
        {"summer sent without the summer bit", Local(2015, 7, 1, 12, 0, 0, 0, false), 0, 1435744800000000, true},
        {"winter sent with the summer bit", Local(2015, 3, 7, 13, 0, 0, 250, true), 0, 1425729600250000, false},
        {"leap day", Local(2016, 2, 29, 23, 59, 59, 999, false), 0, 1456786799999000, false},
        {"last moment of 2099", Local(2099, 12, 31, 23, 59, 59, 999, false), 0, 4102441199999000, false},
        {"new year 2000", Local(2000, 1, 1, 0, 0, 0, 0, false), 0, 946681200000000, false},
        // The spring change.
        {"just before the gap", Local(2015, 3, 29, 1, 59, 59, 999, false), 0, 1427590799999000, false},
        {"gap start", Local(2015, 3, 29, 2, 0, 0, 0, false), EINVAL, 0, false},
        {"gap start, summer bit", Local(2015, 3, 29, 2, 0, 0, 0, true), EINVAL, 0, false},
        {"in the gap", Local(2015, 3, 29, 2, 30, 0, 0, false), EINVAL, 0, false},
        {"in the gap, summer bit", Local(2015, 3, 29, 2, 30, 0, 0, true), EINVAL, 0, false},
        {"gap end", Local(2015, 3, 29, 2, 59, 59, 999, false), EINVAL, 0, false},
        {"just after the gap", Local(2015, 3, 29, 3, 0, 0, 0, true), 0, 1427590800000000, true},
        {"just after the gap, no summer bit", Local(2015, 3, 29, 3, 0, 0, 0, false), 0, 1427590800000000, true},
        // The autumn change: the summer bit picks the occurrence of the repeated hour.
        {"before the repeated hour", Local(2015, 10, 25, 1, 59, 59, 0, true), 0, 1445731199000000, true},
        {"repeated hour start, summer", Local(2015, 10, 25, 2, 0, 0, 0, true), 0, 1445731200000000, true},
        {"repeated hour start, winter", Local(2015, 10, 25, 2, 0, 0, 0, false), 0, 1445734800000000, false},
        {"repeated hour, summer", Local(2015, 10, 25, 2, 30, 0, 0, true), 0, 1445733000000000, true},
        {"repeated hour, winter", Local(2015, 10, 25, 2, 30, 0, 0, false), 0, 1445736600000000, false},
        {"repeated hour end, summer", Local(2015, 10, 25, 2, 59, 59, 999, true), 0, 1445734799999000, true},
        {"repeated hour end, winter", Local(2015, 10, 25, 2, 59, 59, 999, false), 0, 1445738399999000, false},
        {"after the repeated hour", Local(2015, 10, 25, 3, 0, 0, 0, false), 0, 1445738400000000, false},
        {"after the repeated hour, summer bit", Local(2015, 10, 25, 3, 0, 0, 0, true), 0, 1445738400000000, false},
        // Impossible fields: refused, never carried over into the next day or month.
        {"31 February", Local(2015, 2, 31, 12, 0, 0, 0, false), EINVAL, 0, false},
        {"29 February 2015", Local(2015, 2, 29, 12, 0, 0, 0, false), EINVAL, 0, false},
        {"29 February 2100", Local(2100, 2, 29, 12, 0, 0, 0, false), EINVAL, 0, false},
        {"31 April", Local(2015, 4, 31, 12, 0, 0, 0, false), EINVAL, 0, false},
        {"day 0", Local(2015, 3, 0, 12, 0, 0, 0, false), EINVAL, 0, false},
        {"day 32", Local(2015, 1, 32, 12, 0, 0, 0, false), EINVAL, 0, false},
        {"month 0", Local(2015, 0, 7, 12, 0, 0, 0, false), EINVAL, 0, false},
        {"month 13", Local(2015, 13, 7, 12, 0, 0, 0, false), EINVAL, 0, false},
        {"hour 24", Local(2015, 3, 7, 24, 0, 0, 0, false), EINVAL, 0, false},
        {"minute 60", Local(2015, 3, 7, 12, 60, 0, 0, false), EINVAL, 0, false},
        {"second 60", Local(2015, 3, 7, 12, 0, 60, 0, false), EINVAL, 0, false},
        {"millisecond 1000", Local(2015, 3, 7, 12, 0, 0, 1000, false), EINVAL, 0, false},
    };
    for (const SSetLocalCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new clock for each row keeps the recorded requests to that row's call and starts the
        // wall time from the known constant.
        CManualClock clock;
        CScopedClock use(clock);
        const std::uint64_t monotonic = clock.MonotonicMicroseconds();
        EXPECT_EQ(SetLocalTime(c.local), c.result);
        EXPECT_EQ(clock.MonotonicMicroseconds(), monotonic);
        if (c.result != 0) {
            // A bad local time has to be caught before the clock is asked at all, hence no
            // recorded request as well as an unchanged wall time.
            EXPECT_TRUE(clock.SystemTimeRequests().empty());
            EXPECT_EQ(UtcMicroseconds(), CManualClock::kStartUtcMicroseconds);
            continue;
        }
        // Exactly one request is expected, carrying the converted UTC time.
        EXPECT_EQ(clock.SystemTimeRequests(), std::vector<std::int64_t>{c.utc});
        EXPECT_EQ(UtcMicroseconds(), c.utc);
        // The local time read back is the one set, in the occurrence asked for.
        SDateTime now = LocalNow();
        EXPECT_EQ(now.daylightSaving, c.summerAfter);
        EXPECT_EQ(now.utcOffsetMinutes, c.summerAfter ? 120 : 60);
        // Local() supplies neither weekday nor offset, and some rows send a wrong summer bit on
        // purpose. These three fields are levelled out, the last two after being checked above, so
        // that the final comparison covers the date and time fields.
        now.dayOfWeek = 0;
        now.utcOffsetMinutes = 0;
        now.daylightSaving = c.local.daylightSaving;
        EXPECT_EQ(now, c.local);
    }
}

TEST(ClockTest, SetLocalTimeReportsTheClocksRefusal)
{
    CScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    // The local time itself is valid, so any error in this test has to come from the clock and not
    // from the conversion.
    const SDateTime when = Local(2015, 7, 1, 12, 0, 0, 0, true);

    // A clock that only reads time refuses to be set.
    struct SReadOnlyClock final : IClock {
        // Overriding just the two readings leaves setting to the behaviour of IClock, which
        // answers EPERM. The distinct values 1 and 2 show which reading a free function used.
        std::uint64_t MonotonicMicroseconds() override { return 1; }
        std::int64_t UtcMicroseconds() override { return 2; }
    } readOnly;
    {
        CScopedClock use(readOnly);
        EXPECT_EQ(SetLocalTime(when), EPERM);
        EXPECT_EQ(UtcMicroseconds(), 2);
    }

    // The manual clock fails with the errno the test chose, records the call and keeps its time.
    CManualClock clock;
    CScopedClock use(clock);
    // The failure has to be armed before the call. The request is still recorded, as 12:00 CEST
    // converted to 10:00 UTC, which shows that the conversion ran before the clock refused.
    clock.FailSystemTime(EPERM);
    EXPECT_EQ(SetLocalTime(when), EPERM);
    EXPECT_EQ(UtcMicroseconds(), CManualClock::kStartUtcMicroseconds);
    EXPECT_EQ(clock.SystemTimeRequests(), std::vector<std::int64_t>{1435744800000000});
}

}  // namespace
}  // namespace platform
