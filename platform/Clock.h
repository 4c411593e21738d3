#pragma once
// Time readings of the process, all taken from the current clock (IClock): the real clock unless a test
// installed another one (CScopedClock with a CManualClock).
//
// - TickCount and MultimediaTime: 32-bit milliseconds that wrap every 49.7 days. Compare them only by
//   unsigned difference: `TickCount() - start >= timeoutMs`. Both read the same monotonic base.
// - PerformanceCounter: microseconds (PerformanceFrequency is 1,000,000), monotonic, 64-bit.
// - UtcNow / LocalNow: broken-down wall time with milliseconds (local through the process time zone, TZ).
// - SetLocalTime: sets the computer's clock from a local time (the current clock's SetSystemTime).
// Every time-out uses the monotonic readings, never the wall time.

#include "platform/IClock.h"

#include <cstdint>

namespace platform {

// A broken-down point in time.
struct SDateTime {
    std::uint16_t year = 1970;       // e.g. 2015
    std::uint16_t month = 1;         // 1..12
    std::uint16_t dayOfWeek = 4;     // 0 Sunday .. 6 Saturday
    std::uint16_t day = 1;           // 1..31
    std::uint16_t hour = 0;          // 0..23
    std::uint16_t minute = 0;        // 0..59
    std::uint16_t second = 0;        // 0..59 (60 never appears)
    std::uint16_t millisecond = 0;   // 0..999
    std::int32_t utcOffsetMinutes = 0;  // local - UTC of this moment (0 for UTC)
    bool daylightSaving = false;        // local time only

    friend bool operator==(const SDateTime&, const SDateTime&) = default;
};

// The current clock; never fails.
IClock& CurrentClock();
// Installs clock as the current one (null: the real clock again). The caller keeps it alive while it is
// installed. Returns the previous one (null when that was the real clock).
IClock* SetCurrentClock(IClock* clock);

// Installs a clock for one scope and puts the previous one back at its end.
class CScopedClock {
public:
    explicit CScopedClock(IClock& clock) : m_previous(SetCurrentClock(&clock)) {}
    ~CScopedClock() { SetCurrentClock(m_previous); }
    CScopedClock(const CScopedClock&) = delete;
    CScopedClock& operator=(const CScopedClock&) = delete;

private:
    IClock* m_previous;
};

std::uint32_t TickCount();
std::uint32_t MultimediaTime();
std::uint64_t PerformanceCounter();
constexpr std::uint64_t PerformanceFrequency() { return 1000000u; }

// Wall time in microseconds and milliseconds since 1970-01-01 UTC.
std::int64_t UtcMicroseconds();
std::int64_t UtcMilliseconds();

SDateTime UtcNow();
SDateTime LocalNow();

// Sets the current clock (IClock::SetSystemTime) to a local time of the process time zone: year, month,
// day, hour, minute, second and millisecond; the day of week and the UTC offset are not looked at. Returns
// 0, or an errno with the clock unchanged:
// - EINVAL for impossible fields (31 February, hour 24, minute 60, month 13, millisecond 1000, ...),
//   which are never carried over into the next day or month as mktime would;
// - EINVAL for a local time that does not exist (the hour skipped at the start of daylight saving);
// - the clock's own refusal, e.g. EPERM from the real clock without CAP_SYS_TIME.
// For a local time that occurs twice (the hour repeated at the end of daylight saving) daylightSaving
// picks the occurrence (true: the first, still in summer time). Where the time occurs once, the zone
// decides and a daylightSaving that does not match it is ignored.
int SetLocalTime(const SDateTime& local);

// Conversions between microseconds since 1970 UTC and breakdowns. The From functions reject invalid
// fields (month 13, 31 February, hour 24, millisecond 1000, ...) and return false. For a local time that
// occurs twice (end of daylight saving) daylightSaving picks the occurrence; a local time that does not
// exist (start of daylight saving) moves forward by the gap, as mktime does (SetLocalTime refuses it).
SDateTime UtcFromMicroseconds(std::int64_t utcMicroseconds);
SDateTime LocalFromMicroseconds(std::int64_t utcMicroseconds);
bool MicrosecondsFromUtc(const SDateTime& utc, std::int64_t& utcMicroseconds);
bool MicrosecondsFromLocal(const SDateTime& local, std::int64_t& utcMicroseconds);

// True for a valid calendar date and time of day (the day of week and offset are not checked).
bool IsValidDateTime(const SDateTime& value);

// Elapsed milliseconds from start to now on a 32-bit tick, across a wrap.
constexpr std::uint32_t TickElapsed(std::uint32_t start, std::uint32_t now) { return now - start; }

}  // namespace platform
