#pragma once
// Time: the library's clock and the conversions between TIME and the local breakdown TIMEX.
#include "morvel/morvel.h"

namespace morvel {

// The library's "now" in seconds since 1970 UTC: the system clock, or the frozen test time.
double CurrentTimeStamp();
void FreezeNow(double seconds);
void UnfreezeNow();

bool IsValidTime(const TIME& time);
// 0 <= seconds < 2^32.
bool IsTimeStampInRange(double seconds);
double TimeToTimeStamp(const TIME& time);
// Rounded to the millisecond; false outside the TIME range.
bool TimeStampToTime(double seconds, TIME& time);

bool TimeToLocal(const TIME& time, TIMEX& timex);
bool LocalToTime(const TIMEX& timex, TIME& time);

} // namespace morvel
