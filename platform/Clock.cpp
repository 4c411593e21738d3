/*
 * Supplies the current time through one replaceable clock and converts between microseconds since
 * 1970 (UTC) and calendar fields. Tick counts come from the clock's monotonic reading, dates from
 * its UTC reading. Towards fields, the C library splits whole seconds and FromTm adds the
 * milliseconds; back from fields, the date is validated first, then UTC uses the day arithmetic
 * here and local time uses mktime. SetLocalTime joins both directions: it converts to UTC,
 * converts back to prove the time exists, and then sets the current clock.
 */
#include "platform/Clock.h"

#include "platform/CSystemClock.h"

#include <time.h>

#include <atomic>
#include <cerrno>

namespace platform {

namespace {

// Null means the system clock. The pointer is not owned: CurrentClock hands out a plain reference,
// so an installed clock must outlive its use by other threads.
std::atomic<IClock*> g_clock{nullptr};

constexpr std::int64_t kMicrosPerSecond = 1000000;

// Floor division, so times before 1970 break down correctly.
constexpr std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

constexpr bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month indexes the table and must be 1 to 12 here; IsValidDateTime tests it before calling.
constexpr int DaysInMonth(int year, int month)
{
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
constexpr std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day)
{
    // Counts years from March, so a leap day falls at the end of the year and does not shift the
    // months. January and February belong to the year before.
    year -= month <= 2;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era is 400 years or 146097 days, and 719468 moves day 0 to 1970-01-01. That date has year
    // 1969, era 4, year of era 369, day of year 306 and day of era 135080: 584388 + 135080 -
    // 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

SDateTime FromTm(const tm& parts, std::int64_t micros)
{
    SDateTime value;
    value.year = static_cast<std::uint16_t>(parts.tm_year + 1900);
    value.month = static_cast<std::uint16_t>(parts.tm_mon + 1);
    value.dayOfWeek = static_cast<std::uint16_t>(parts.tm_wday);
    value.day = static_cast<std::uint16_t>(parts.tm_mday);
    value.hour = static_cast<std::uint16_t>(parts.tm_hour);
    value.minute = static_cast<std::uint16_t>(parts.tm_min);
    // A leap second (60) is reported as 59, the highest second that IsValidDateTime accepts.
    value.second = static_cast<std::uint16_t>(parts.tm_sec > 59 ? 59 : parts.tm_sec);
    // The remainder is taken from the floor, so it is not negative: -1 microsecond lies in second
    // -1 with 999999 left, giving 999 milliseconds.
    value.millisecond = static_cast<std::uint16_t>((micros - FloorDiv(micros, kMicrosPerSecond) * kMicrosPerSecond) / 1000);
    value.utcOffsetMinutes = static_cast<std::int32_t>(parts.tm_gmtoff / 60);
    value.daylightSaving = parts.tm_isdst > 0;
    return value;
}

}  // namespace

IClock& CurrentClock()
{
    IClock* clock = g_clock.load(std::memory_order_acquire);
    return clock != nullptr ? *clock : CSystemClock::Instance();
}

// Returns the clock installed before, or null, so the caller can put it back later.
IClock* SetCurrentClock(IClock* clock) { return g_clock.exchange(clock, std::memory_order_acq_rel); }

// Wraps to 0 after 2^32 milliseconds, about 49.7 days. Take intervals as unsigned 32-bit
// differences: from 4294967290 to 5 is 11.
std::uint32_t TickCount() { return static_cast<std::uint32_t>(CurrentClock().MonotonicMicroseconds() / 1000u); }

std::uint32_t MultimediaTime() { return TickCount(); }

std::uint64_t PerformanceCounter() { return CurrentClock().MonotonicMicroseconds(); }

std::int64_t UtcMicroseconds() { return CurrentClock().UtcMicroseconds(); }

std::int64_t UtcMilliseconds() { return FloorDiv(UtcMicroseconds(), 1000); }

SDateTime UtcNow() { return UtcFromMicroseconds(UtcMicroseconds()); }

SDateTime LocalNow() { return LocalFromMicroseconds(UtcMicroseconds()); }

SDateTime UtcFromMicroseconds(std::int64_t utcMicroseconds)
{
    const time_t seconds = static_cast<time_t>(FloorDiv(utcMicroseconds, kMicrosPerSecond));
    tm parts{};
    ::gmtime_r(&seconds, &parts);
    SDateTime value = FromTm(parts, utcMicroseconds);
    value.utcOffsetMinutes = 0;
    value.daylightSaving = false;
    return value;
}

SDateTime LocalFromMicroseconds(std::int64_t utcMicroseconds)
{
    const time_t seconds = static_cast<time_t>(FloorDiv(utcMicroseconds, kMicrosPerSecond));
    tm parts{};
    ::localtime_r(&seconds, &parts);  // localtime_r runs tzset itself when TZ changed
    return FromTm(parts, utcMicroseconds);
}

bool IsValidDateTime(const SDateTime& value)
{
    // The month is tested before DaysInMonth uses it. The weekday, UTC offset and daylight flag
    // are not checked.
    return value.year >= 1601 && value.year <= 30827 && value.month >= 1 && value.month <= 12 && value.day >= 1 &&
           value.day <= DaysInMonth(value.year, value.month) && value.hour <= 23 && value.minute <= 59 &&
           value.second <= 59 && value.millisecond <= 999;
}

bool MicrosecondsFromUtc(const SDateTime& utc, std::int64_t& utcMicroseconds)
{
    if (!IsValidDateTime(utc)) {
        return false;
    }
    const std::int64_t days = DaysFromCivil(utc.year, utc.month, utc.day);
    const std::int64_t seconds = days * 86400 + utc.hour * 3600 + utc.minute * 60 + utc.second;
    utcMicroseconds = seconds * kMicrosPerSecond + static_cast<std::int64_t>(utc.millisecond) * 1000;
    return true;
}

bool MicrosecondsFromLocal(const SDateTime& local, std::int64_t& utcMicroseconds)
{
    if (!IsValidDateTime(local)) {
        return false;
    }
    tm parts{};
    parts.tm_year = local.year - 1900;
    parts.tm_mon = local.month - 1;
    parts.tm_mday = local.day;
    parts.tm_hour = local.hour;
    parts.tm_min = local.minute;
    parts.tm_sec = local.second;
    parts.tm_isdst = local.daylightSaving ? 1 : 0;
    // mktime rewrites its argument to a normalised time, so it works on a copy and the requested
    // fields stay for comparison.
    tm probe = parts;
    time_t seconds = ::mktime(&probe);
    if (seconds == static_cast<time_t>(-1)) {
        // -1 is also 1969-12-31 23:59:59 UTC; tell that apart from a failure by the fields mktime filled.
        if (probe.tm_year != parts.tm_year || probe.tm_mday != parts.tm_mday || probe.tm_sec != parts.tm_sec) {
            return false;
        }
    }
    // The hint about daylight saving only matters where the time occurs twice: when the hint was wrong
    // for a time that occurs once, mktime shifted it; then use the zone's own answer.
    if (probe.tm_hour != parts.tm_hour || probe.tm_min != parts.tm_min || probe.tm_mday != parts.tm_mday) {
        // Starts again from the requested fields, as probe has been shifted. Noon in summer marked
        // as standard time comes back as 13:00; with -1 the zone decides and noon stays noon.
        tm again = parts;
        again.tm_isdst = -1;
        seconds = ::mktime(&again);
    }
    utcMicroseconds = static_cast<std::int64_t>(seconds) * kMicrosPerSecond +
                      static_cast<std::int64_t>(local.millisecond) * 1000;
    return true;
}

int SetLocalTime(const SDateTime& local)
{
    std::int64_t utcMicroseconds = 0;
    if (!MicrosecondsFromLocal(local, utcMicroseconds)) {
        return EINVAL;
    }
    // A time in the hour skipped in spring comes back moved forward: it does not exist, so it is not set.
    const SDateTime check = LocalFromMicroseconds(utcMicroseconds);
    // A skipped 02:30 has no UTC moment that converts back to 02:30, so the comparison fails. The
    // daylight flag is left out, so a wrong hint does not reject a time that exists.
    if (check.year != local.year || check.month != local.month || check.day != local.day ||
        check.hour != local.hour || check.minute != local.minute || check.second != local.second ||
        check.millisecond != local.millisecond) {
        return EINVAL;
    }
    return CurrentClock().SetSystemTime(utcMicroseconds);
}

}  // namespace platform
