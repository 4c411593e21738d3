#pragma once
// Builders of test values of the value library. Each returns one new reference, which the caller
// gives up (to a list, or with hvRelease); a failed step is a test failure.

#include "morvel/morvel.h"

#include <cstdint>
#include <vector>

HVALUE U32(std::uint32_t number);
HVALUE I32(std::int32_t number);
HVALUE Text(const char* text);
// A broken-down time (no day of week, no time zone).
TIMEX Timex(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second,
            unsigned millisecond = 0);
// A list of the given items; each item's reference is given up to the list.
HVALUE List(const std::vector<HVALUE>& items);
