#include "tests/support/ValueBuilders.h"

#include <gtest/gtest.h>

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
        hvRelease(item);
    }
    return list;
}
