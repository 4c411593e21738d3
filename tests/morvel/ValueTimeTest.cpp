// Timestamps, TIME and TIMEX, through pinned time zones.
#include "tests/morvel/ValueHolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// POSIX zone rules, so the tests need no time-zone database.
constexpr const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";
constexpr const char* kNewYork = "EST5EDT,M3.2.0,M11.1.0";
// Summer time here runs from October to April, across the turn of the year, so a date in November
// is at UTC+11.
constexpr const char* kSydney = "AEST-10AEDT,M10.1.0,M4.1.0/3";

// Pins the process time zone for one test and restores the previous one.
class CZone {
public:
    // The old value is copied into a string before setenv, which may invalidate the pointer from
    // getenv. The zone belongs to the whole process, so tests using this class must not run in
    // parallel threads.
    explicit CZone(const char* zone)
    {
        const char* previous = std::getenv("TZ");
        m_had = previous != nullptr;
        m_previous = previous != nullptr ? previous : "";
        setenv("TZ", zone, 1);
        // Makes the C library take up the changed variable; the destructor does the same after
        // restoring it.
        tzset();
    }
    // Runs on an early return from a failed ASSERT too, so the zone does not leak into the next
    // test.
    ~CZone()
    {
        if (m_had) {
            setenv("TZ", m_previous.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    // Tells a variable that was unset from one that was set but empty, since the two are restored
    // differently.
    bool m_had = false;
    std::string m_previous;
};

// Builds a TIMEX without checking the fields, so that the tests can pass impossible dates. The
// casts keep only the low bits: 24, 60 or 1000 fit their fields, but a month of 256 would turn
// into 0.
TIMEX X(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second,
        unsigned millisecond)
{
    TIMEX x;
    // Also zeroes the reserved bytes, which no argument sets.
    std::memset(&x, 0, sizeof(x));
    x.year = static_cast<uint16_t>(year);
    x.month = static_cast<uint8_t>(month);
    x.day = static_cast<uint8_t>(day);
    x.hour = static_cast<uint8_t>(hour);
    x.minute = static_cast<uint8_t>(minute);
    x.second = static_cast<uint8_t>(second);
    x.millisecond = static_cast<uint16_t>(millisecond);
    return x;
}

// Gives the form used in the expected strings, with fixed widths, so that one comparison covers
// all seven fields.
std::string Text(const TIMEX& x)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u:%02u.%03u", unsigned{x.year}, unsigned{x.month},
                  unsigned{x.day}, unsigned{x.hour}, unsigned{x.minute}, unsigned{x.second},
                  unsigned{x.millisecond});
    return text;
}

TEST(ValueTime, LayoutsOfTimeAndTimex)
{
    EXPECT_EQ(sizeof(TIME), 8u);
    EXPECT_EQ(sizeof(TIMEX), 12u);
    // Two bytes of year and five single bytes make 7, an odd offset that only a layout without
    // padding allows. Two bytes of milliseconds and three reserved ones then bring the size to 12.
    EXPECT_EQ(offsetof(TIMEX, millisecond), 7u);
    EXPECT_EQ(offsetof(TIME, milliseconds), 4u);
}

struct SZoneCase {
    const char* zone;
    uint32_t seconds;
    const char* local; // what hvTimeToX gives
};

TEST(ValueTime, TimeToXAndBackThroughTimeZones)
{
    const SZoneCase cases[] = {
        {"UTC0", 0, "1970-01-01 00:00:00.250"},
        {kNewYork, 0, "1969-12-31 19:00:00.250"},      // the epoch is still 1969 there
        {kBerlin, 0, "1970-01-01 01:00:00.250"},
        {kBerlin, 1711846799, "2024-03-31 01:59:59.250"}, // last second before summer time
        {kBerlin, 1711846800, "2024-03-31 03:00:00.250"}, // first second of summer time
        {kBerlin, 1729987200, "2024-10-27 02:00:00.250"}, // 00:00 UTC, still summer time
        {kBerlin, 1729990800, "2024-10-27 02:00:00.250"}, // the same local hour, winter time
        {kSydney, 1700000000, "2023-11-15 09:13:20.250"},
        {"UTC0", 4294967295u, "2106-02-07 06:28:15.250"},
    };
    for (const SZoneCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.zone << " " << c.seconds);
        // Pinned anew for each row and restored at the end of the round.
        CZone zone(c.zone);
        TIMEX x;
        // A pattern other than zero, so that a field or reserved byte left unwritten by hvTimeToX
        // shows up below.
        std::memset(&x, 0xAA, sizeof(x));
        ASSERT_TRUE(hvTimeToX(TIME{c.seconds, 250, 0}, &x));
        EXPECT_EQ(Text(x), c.local);
        EXPECT_EQ(x.reserved[0] | x.reserved[1] | x.reserved[2], 0);
        TIME back{};
        ASSERT_TRUE(hvXToTime(&x, &back));
        EXPECT_EQ(back.milliseconds, 250u);
        // 1729987200 and 1729990800 lie 3600 seconds apart but both read 02:00 in Berlin, so the
        // way back cannot tell them apart and this row returns an hour less.
        if (std::string(c.zone) == kBerlin && c.seconds == 1729990800) {
            EXPECT_EQ(back.seconds, 1729987200u); // a repeated local time gives the earlier point
        } else {
            EXPECT_EQ(back.seconds, c.seconds);
        }
    }
}

TEST(ValueTime, XToTimeRejectsInvalidFieldsAndPointsOutsideTheRange)
{
    CZone zone("UTC0");
    struct SCase {
        TIMEX x;
        bool valid;
    };
    // The last rows stand on both sides of each limit: 2106-02-07 06:28:15 is 4294967295, the
    // largest 32-bit count of seconds, and one second later no longer fits.
    const SCase cases[] = {
        {X(2024, 2, 29, 12, 0, 0, 0), true},
        {X(2023, 2, 29, 12, 0, 0, 0), false},
        {X(2024, 2, 31, 12, 0, 0, 0), false},
        {X(2024, 4, 31, 12, 0, 0, 0), false},
        {X(2100, 2, 29, 0, 0, 0, 0), false}, // not a leap year
        {X(2000, 2, 29, 0, 0, 0, 0), true},  // a leap year
        {X(2024, 0, 1, 0, 0, 0, 0), false},
        {X(2024, 13, 1, 0, 0, 0, 0), false},
        {X(2024, 1, 0, 0, 0, 0, 0), false},
        {X(2024, 1, 1, 24, 0, 0, 0), false},
        {X(2024, 1, 1, 0, 60, 0, 0), false},
        {X(2024, 1, 1, 0, 0, 60, 0), false},
        {X(2024, 1, 1, 0, 0, 0, 999), true},
        {X(2024, 1, 1, 0, 0, 0, 1000), false},
        {X(1970, 1, 1, 0, 0, 0, 0), true},
        {X(1969, 12, 31, 23, 59, 59, 999), false},
        {X(2106, 2, 7, 6, 28, 15, 0), true},
        {X(2106, 2, 7, 6, 28, 16, 0), false},
        {X(0, 1, 1, 0, 0, 0, 0), false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(Text(c.x));
        TIME time{7, 7, 0};
        // Only the return value is compared; what a refused call leaves in time is not checked
        // here.
        EXPECT_EQ(hvXToTime(&c.x, &time), c.valid);
    }
    TIME time{};
    EXPECT_FALSE(hvXToTime(nullptr, &time));
    const TIMEX x = X(2024, 1, 1, 0, 0, 0, 0);
    EXPECT_FALSE(hvXToTime(&x, nullptr));
    TIMEX out;
    // 999 is the last valid millisecond, so 1000 is refused and not carried into the seconds.
    EXPECT_FALSE(hvTimeToX(TIME{1, 1000, 0}, &out));
    EXPECT_FALSE(hvTimeToX(TIME{1, 0, 0}, nullptr));
}

TEST(ValueTime, TheEpochEdgeDependsOnTheZone)
{
    {
        CZone zone(kBerlin);
        // 00:30 local on 1 January 1970 is 23:30 UTC on 31 December 1969: not a TIME.
        TIMEX x = X(1970, 1, 1, 0, 30, 0, 0);
        TIME time{};
        EXPECT_FALSE(hvXToTime(&x, &time));
        // 01:00 at UTC+1 is 00:00 UTC, the first point a TIME can hold.
        x = X(1970, 1, 1, 1, 0, 0, 0);
        ASSERT_TRUE(hvXToTime(&x, &time));
        EXPECT_EQ(time.seconds, 0u);
    }
    {
        CZone zone(kNewYork);
        // 19:00 at UTC-5 is midnight UTC, so a local date in 1969 is accepted: the range applies
        // to the UTC point and not to the local year.
        const TIMEX x = X(1969, 12, 31, 19, 0, 0, 1);
        TIME time{};
        ASSERT_TRUE(hvXToTime(&x, &time));
        EXPECT_EQ(time.seconds, 0u);
        EXPECT_EQ(time.milliseconds, 1u);
    }
}

TEST(ValueTime, ALocalTimeSkippedBySummerTimeUsesTheOffsetBeforeTheChange)
{
    CZone zone(kBerlin);
    const TIMEX x = X(2024, 3, 31, 2, 30, 0, 0); // does not exist: 02:00 became 03:00
    TIME time{};
    ASSERT_TRUE(hvXToTime(&x, &time));
    // The change comes at 1711846800, and 1800 seconds more give this number.
    EXPECT_EQ(time.seconds, 1711848600u); // 02:30 at UTC+1 = 01:30 UTC = 03:30 summer time
}

TEST(ValueTime, TimestampsSetFromTimeAndTimexAndRefuseTheOutOfRange)
{
    CZone zone("UTC0");
    CValueHolder value;
    ASSERT_TRUE(hvSetTimeStamp(value, TIME{1700000000, 125, 0}));
    // 125 ms is an eighth of a second, which a double holds exactly.
    EXPECT_DOUBLE_EQ(hvGetTimeStamp(value), 1700000000.125);
    EXPECT_FALSE(hvSetTimeStamp(value, TIME{1, 1000, 0}));
    const TIMEX x = X(2024, 3, 31, 1, 59, 59, 500);
    ASSERT_TRUE(hvSetTimeStampX(value, &x));
    EXPECT_DOUBLE_EQ(hvGetTimeStamp(value), 1711850399.5);
    // Every field is within its own range; only the length of February rules the date out.
    const TIMEX bad = X(2024, 2, 30, 0, 0, 0, 0);
    EXPECT_FALSE(hvSetTimeStampX(value, &bad));
    EXPECT_FALSE(hvSetTimeStampX(value, nullptr));
    EXPECT_DOUBLE_EQ(hvGetTimeStamp(value), 1711850399.5); // unchanged by the failures
    // The limits from both sides: just below zero, and 4294967296, one more than 32 bits hold. NaN
    // needs its own line because it compares false with either limit.
    EXPECT_FALSE(hvSetTimeStampR64(value, -0.001));
    EXPECT_FALSE(hvSetTimeStampR64(value, 4294967296.0));
    EXPECT_FALSE(hvSetTimeStampR64(value, std::nan("")));
    EXPECT_TRUE(hvSetTimeStampR64(value, 0.0));
}

TEST(ValueTime, TheClockCanBeFrozenForTests)
{
    // .9996 is 999.6 ms, which rounds to 1000 and so must carry: the second goes up by one and the
    // milliseconds become 0. The plain timestamp stays unrounded.
    hvSetNowForTesting(1700000000.9996);
    EXPECT_EQ(hvGetCurrentTimeStamp(), 1700000000.9996);
    TIME time{};
    ASSERT_TRUE(hvGetCurrentTIME(&time));
    EXPECT_EQ(time.seconds, 1700000001u); // rounded to the millisecond
    EXPECT_EQ(time.milliseconds, 0u);
    ASSERT_TRUE(hvGetSystemTIME(&time));
    EXPECT_EQ(time.seconds, 1700000001u);
    EXPECT_FALSE(hvGetSystemTIME(nullptr));
    // The frozen time would otherwise last into later tests of the same process.
    hvResetNowForTesting();
    const double now = hvGetCurrentTimeStamp();
    EXPECT_GT(now, 1700000000.0);
    EXPECT_NEAR(now, static_cast<double>(std::time(nullptr)), 5.0);
}

} // namespace
