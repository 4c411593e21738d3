/*
 * Builds each value by creating it with hvCreate and filling it through the matching setter. The
 * setters are checked with EXPECT_TRUE, which records a refusal without stopping, so a value is
 * still returned.
 */
#include "tests/support/ValueBuilders.h"

#include <gtest/gtest.h>

TIMEX Timex(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second,
            unsigned millisecond)
{
    // Zeroed first, so fields not set here stay 0. The casts narrow silently: 256 as a month
    // becomes 0.
    TIMEX t{};
    t.year = static_cast<std::uint16_t>(year);
    t.month = static_cast<std::uint8_t>(month);
    t.day = static_cast<std::uint8_t>(day);
    t.hour = static_cast<std::uint8_t>(hour);
    t.minute = static_cast<std::uint8_t>(minute);
    t.second = static_cast<std::uint8_t>(second);
    t.millisecond = static_cast<std::uint16_t>(millisecond);
    return t;
}

HVALUE U32(std::uint32_t number)
{
    HVALUE value = hvCreate();
    EXPECT_TRUE(hvSetU32(value, number));
    return value;
}

HVALUE I32(std::int32_t number)
{
    HVALUE value = hvCreate();
    EXPECT_TRUE(hvSetI32(value, number));
    return value;
}

HVALUE Text(const char* text)
{
    HVALUE value = hvCreate();
    EXPECT_TRUE(hvSetSTR(value, text));
    return value;
}

HVALUE List(const std::vector<HVALUE>& items)
{
    HVALUE list = hvCreate();
    EXPECT_TRUE(hvSetArray(list, MORVEL_TYPE_LIST, 0));
    for (HVALUE item : items) {
        EXPECT_TRUE(hvListAppend(list, item));
        // Released even when the append failed, so the same handle must not stand in items twice
        // on one reference.
        hvRelease(item);
    }
    return list;
}
