#pragma once
// Test helpers of the value library's tests: the value holder and the library's counters.
#include "morvel/morvel.h"
#include "tests/support/CValueHolder.h"

#include <cstdint>

inline uint32_t Statistic(uint32_t index)
{
    uint32_t counters[MORVEL_STAT_COUNT] = {};
    hvGetStatistics(counters, MORVEL_STAT_COUNT);
    return counters[index];
}
