#include "morvel/detail/TimeConversion.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <ctime>

namespace morvel {

namespace {

constexpr double kTimeLimit = 4294967296.0;
constexpr int64_t kSecondsPerDay = 86400;
// Offsets from UTC lie within a day; sampling the zone this far on each side finds every offset
// that could apply to one local time.
constexpr int64_t kOffsetProbe = 15 * 3600;

std::atomic<bool> g_frozen{false};
std::atomic<double> g_frozenNow{0.0};

bool IsLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned DaysInMonth(int64_t year, unsigned month)
{
    static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day)
{
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

bool LocalOffset(int64_t utc, int64_t& offset)
{
    const time_t t = static_cast<time_t>(utc);
    struct tm local {};
    if (localtime_r(&t, &local) == nullptr) {
        return false;
    }
    offset = local.tm_gmtoff;
    return true;
}

} // namespace

double CurrentTimeStamp()
{
    if (g_frozen.load(std::memory_order_acquire)) {
        return g_frozenNow.load(std::memory_order_acquire);
    }
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void FreezeNow(double seconds)
{
    g_frozenNow.store(seconds, std::memory_order_release);
    g_frozen.store(true, std::memory_order_release);
}

void UnfreezeNow() { g_frozen.store(false, std::memory_order_release); }

bool IsValidTime(const TIME& time) { return time.milliseconds < 1000; }

bool IsTimeStampInRange(double seconds) { return std::isfinite(seconds) && seconds >= 0.0 && seconds < kTimeLimit; }

double TimeToTimeStamp(const TIME& time)
{
    return static_cast<double>(time.seconds) + static_cast<double>(time.milliseconds) / 1000.0;
}

bool TimeStampToTime(double seconds, TIME& time)
{
    if (!IsTimeStampInRange(seconds)) {
        return false;
    }
    const int64_t milliseconds = std::llround(seconds * 1000.0);
    if (milliseconds / 1000 > static_cast<int64_t>(UINT32_MAX)) {
        return false;
    }
    time = TIME{static_cast<uint32_t>(milliseconds / 1000), static_cast<uint16_t>(milliseconds % 1000), 0};
    return true;
}

bool TimeToLocal(const TIME& time, TIMEX& timex)
{
    if (!IsValidTime(time)) {
        return false;
    }
    const time_t t = static_cast<time_t>(time.seconds);
    struct tm local {};
    if (localtime_r(&t, &local) == nullptr || local.tm_year + 1900 < 0 || local.tm_year + 1900 > UINT16_MAX) {
        return false;
    }
    std::memset(&timex, 0, sizeof(timex));
    timex.year = static_cast<uint16_t>(local.tm_year + 1900);
    timex.month = static_cast<uint8_t>(local.tm_mon + 1);
    timex.day = static_cast<uint8_t>(local.tm_mday);
    timex.hour = static_cast<uint8_t>(local.tm_hour);
    timex.minute = static_cast<uint8_t>(local.tm_min);
    timex.second = static_cast<uint8_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
    timex.millisecond = time.milliseconds;
    return true;
}

bool LocalToTime(const TIMEX& timex, TIME& time)
{
    const TIMEX x = timex; // packed fields read once
    if (x.month < 1 || x.month > 12 || x.day < 1 || x.day > DaysInMonth(x.year, x.month) || x.hour > 23 ||
        x.minute > 59 || x.second > 59 || x.millisecond > 999) {
        return false;
    }
    // The local time read as if it were UTC; the real point is that minus the zone's offset there.
    const int64_t local = DaysFromCivil(x.year, x.month, x.day) * kSecondsPerDay + x.hour * 3600 + x.minute * 60 +
                          x.second;
    int64_t offsets[3] = {};
    if (!LocalOffset(local - kOffsetProbe, offsets[0]) || !LocalOffset(local, offsets[1]) ||
        !LocalOffset(local + kOffsetProbe, offsets[2])) {
        return false;
    }
    bool found = false;
    int64_t best = 0;
    for (int64_t offset : offsets) {
        int64_t actual = 0;
        const int64_t candidate = local - offset;
        if (LocalOffset(candidate, actual) && actual == offset && (!found || candidate < best)) {
            best = candidate; // the earlier of two when the local time occurs twice
            found = true;
        }
    }
    if (!found) {
        // A local time skipped by a forward change: read it with the offset in force before the
        // change, the smaller one, which gives the latest candidate.
        int64_t smallest = offsets[0];
        for (int64_t offset : offsets) {
            smallest = offset < smallest ? offset : smallest;
        }
        best = local - smallest;
    }
    if (best < 0 || best > static_cast<int64_t>(UINT32_MAX)) {
        return false;
    }
    time = TIME{static_cast<uint32_t>(best), x.millisecond, 0};
    return true;
}

} // namespace morvel
