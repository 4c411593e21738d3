#pragma once

// Local calendar time (the platform's) as the value library's TIMEX and back, field by field: the
// clock primitives of both sides put the local time into values and read it out of them.

#include "morvel/morvel.h"
#include "platform/Clock.h"

#include <cstdint>

inline TIMEX ToTimex(const platform::SDateTime& local)
{
    TIMEX x{};
    x.year = local.year;
    x.month = static_cast<std::uint8_t>(local.month);
    x.day = static_cast<std::uint8_t>(local.day);
    x.hour = static_cast<std::uint8_t>(local.hour);
    x.minute = static_cast<std::uint8_t>(local.minute);
    x.second = static_cast<std::uint8_t>(local.second);
    x.millisecond = local.millisecond;
    return x;
}

inline platform::SDateTime FromTimex(const TIMEX& x)
{
    platform::SDateTime local;
    local.year = x.year;
    local.month = x.month;
    local.day = x.day;
    local.hour = x.hour;
    local.minute = x.minute;
    local.second = x.second;
    local.millisecond = x.millisecond;
    local.dayOfWeek = 0;
    return local;
}
