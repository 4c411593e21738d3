#pragma once
// Test helper: owns one reference of a value.
#include "morvel/morvel.h"

#include <utility>

class CValueHolder {
public:
    CValueHolder() : m_value(hvCreate()) {}
    explicit CValueHolder(HVALUE adopted) : m_value(adopted) {}
    CValueHolder(const CValueHolder&) = delete;
    CValueHolder& operator=(const CValueHolder&) = delete;
    CValueHolder(CValueHolder&& other) noexcept : m_value(std::exchange(other.m_value, 0)) {}
    ~CValueHolder()
    {
        if (m_value != 0) {
            hvRelease(m_value);
        }
    }
    HVALUE Get() const { return m_value; }
    operator HVALUE() const { return m_value; }

private:
    HVALUE m_value;
};

inline uint32_t Statistic(uint32_t index)
{
    uint32_t counters[MORVEL_STAT_COUNT] = {};
    hvGetStatistics(counters, MORVEL_STAT_COUNT);
    return counters[index];
}
