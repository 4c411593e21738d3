// Exported: timestamps, time conversions and the library's clock.
#include "morvel/morvel.h"

#include "morvel/detail/TimeConversion.h"
#include "morvel/detail/ValueOps.h"

using namespace morvel;

extern "C" {

double hvGetTimeStamp(HVALUE value)
{
    // Stays 0.0 for a dead handle, which looks the same as a stored stamp of 0.0.
    double seconds = 0.0;
    Table().With(value, [&](SValueData& data) {
        seconds = data.timestamp;
        return true;
    });
    return seconds;
}

bool hvSetTimeStampR64(HVALUE value, double seconds)
{
    // CStreamReader applies the same range test, so a stamp accepted here is not refused when the
    // value is read back from a stream.
    if (!IsTimeStampInRange(seconds)) {
        return false;
    }
    return Table().With(value, [&](SValueData& data) {
        data.timestamp = seconds;
        return true;
    });
}

bool hvSetTimeStamp(HVALUE value, TIME time)
{
    return IsValidTime(time) && hvSetTimeStampR64(value, TimeToTimeStamp(time));
}

bool hvSetTimeStampX(HVALUE value, const TIMEX* timex)
{
    TIME time{};
    // The && order matters: timex is tested before it is read, and time is used only once
    // LocalToTime has filled it.
    return timex != nullptr && LocalToTime(*timex, time) && hvSetTimeStamp(value, time);
}

bool hvTimeToX(TIME time, TIMEX* timex) { return timex != nullptr && TimeToLocal(time, *timex); }

bool hvXToTime(const TIMEX* timex, TIME* time)
{
    if (time == nullptr) {
        return false;
    }
    *time = TIME{};
    return timex != nullptr && LocalToTime(*timex, *time);
}

bool hvGetSystemTIME(TIME* time)
{
    if (time == nullptr) {
        return false;
    }
    *time = TIME{};
    // Uses the same CurrentTimeStamp as hvGetCurrentTimeStamp, so both follow one clock.
    return TimeStampToTime(CurrentTimeStamp(), *time);
}

bool hvGetCurrentTIME(TIME* time) { return hvGetSystemTIME(time); }

double hvGetCurrentTimeStamp(void) { return CurrentTimeStamp(); }

void hvSetNowForTesting(double seconds) { FreezeNow(seconds); }

void hvResetNowForTesting(void) { UnfreezeNow(); }

} // extern "C"
