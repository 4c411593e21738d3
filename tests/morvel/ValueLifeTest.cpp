// Handles, reference counts, stale and foreign handles, statistics.
#include "tests/morvel/ValueHolder.h"

#include "morvel/CValueTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

namespace {

TEST(ValueLife, CreateGivesOneReferenceNullTypeGoodQualityAndCurrentTime)
{
    // The clock is fixed only while the value is created and reset before the first ASSERT, so a
    // failure cannot leave later tests with a fixed time.
    hvSetNowForTesting(1700000000.25);
    CValueHolder value;
    hvResetNowForTesting();
    ASSERT_NE(value.Get(), 0u);
    EXPECT_EQ(hvGetRefCount(value), 1u);
    EXPECT_EQ(hvGetType(value), uint32_t{MORVEL_TYPE_NULL});
    EXPECT_EQ(hvGetQuality(value), MORVEL_QUALITY_GOOD);
    EXPECT_DOUBLE_EQ(hvGetTimeStamp(value), 1700000000.25);
    EXPECT_EQ(hvGetCount(value), 0u);
}

TEST(ValueLife, AddRefAndReleaseCountAndTheLastReleaseFrees)
{
    const HVALUE value = hvCreate();
    ASSERT_TRUE(hvAddRef(value));
    EXPECT_EQ(hvGetRefCount(value), 2u);
    ASSERT_TRUE(hvRelease(value));
    // One of the two references is left, so the value must still accept a set.
    EXPECT_TRUE(hvSetU32(value, 7));
    ASSERT_TRUE(hvRelease(value));
    // Freed: every call fails cleanly, and the value cannot be revived.
    EXPECT_FALSE(hvAddRef(value));
    EXPECT_FALSE(hvRelease(value));
    EXPECT_EQ(hvGetRefCount(value), 0u);
    // Starts nonzero so that a cleared output can be told from an untouched one.
    uint32_t number = 99;
    EXPECT_FALSE(hvGetU32(value, &number));
    EXPECT_EQ(number, 0u);
    EXPECT_FALSE(hvSetU32(value, 1));
    EXPECT_EQ(hvGetType(value), 0u);
}

TEST(ValueLife, NullAndForeignHandlesFailCleanly)
{
    // The low 12 bits are the generation and the rest is the slot: 0x00100001 is slot 0x100 with
    // generation 1, and 0xDEADBEEF is slot 0xDEADB with generation 0xEEF. The list mixes low and
    // very high slots.
    const std::vector<HVALUE> handles = {0, 1, 0xFFFFFFFFu, 0xDEADBEEFu, 0x00100001u, 0x7FFFF001u};
    for (HVALUE handle : handles) {
        SCOPED_TRACE(handle);
        EXPECT_FALSE(hvAddRef(handle));
        EXPECT_FALSE(hvRelease(handle));
        EXPECT_FALSE(hvSetI32(handle, 1));
        int32_t number = 5;
        EXPECT_FALSE(hvGetI32(handle, &number));
        EXPECT_EQ(number, 0);
        const char* text = "x";
        EXPECT_FALSE(hvGetSTR(handle, &text));
        EXPECT_EQ(text, nullptr);
        EXPECT_FALSE(hvSetArray(handle, MORVEL_TYPE_ARRAY_I32, 3));
        // Source and target are the same bad handle. The handle must be checked before any
        // shortcut for copying a value onto itself, or this would count as success.
        EXPECT_FALSE(hvCopyFrom(handle, handle));
        EXPECT_EQ(hvCloneOf(handle), 0u);
        EXPECT_FALSE(hvListAppend(handle, handle));
        HVPOSITION position = 0;
        EXPECT_EQ(hvGetListFirst(handle, &position), 0u);
        EXPECT_EQ(hvGetSerializedSize(handle), 0u);
        EXPECT_EQ(hvGetQuality(handle), 0u);
        EXPECT_EQ(hvGetTimeStamp(handle), 0.0);
        EXPECT_FALSE(hvClear(handle));
    }
}

TEST(ValueLife, GenerationsNeverHaveAZeroLowOctet)
{
    // The handle's low 12 bits are the slot's generation: it must never make a zero low octet.
    uint32_t generation = 1;
    // Counts the steps until the sequence returns to 1. The bound of 10000 in the loop condition
    // ends the test even if it never does.
    uint32_t period = 0;
    do {
        generation = morvel::CValueTable::NextGeneration(generation);
        ASSERT_NE(generation & 0xFFu, 0u) << generation;
        ASSERT_LE(generation, morvel::CValueTable::kGenerationMask);
        ++period;
    } while (generation != 1 && period < 10000);
    // Twelve bits give 4095 nonzero numbers, of which 15 end in 00 (0x100 to 0xF00), leaving 4080.
    EXPECT_EQ(period, 4095u - 15u); // every generation but those ending in 00 is used
}

TEST(ValueLife, HandlesNeverHaveAZeroLowOctet)
{
    // Releasing the values between rounds lets later rounds meet reused slots with advanced
    // generations, not just fresh ones.
    for (int round = 0; round < 3; ++round) {
        std::vector<HVALUE> values;
        for (int i = 0; i < 5000; ++i) {
            const HVALUE value = hvCreate();
            ASSERT_NE(value & 0xFFu, 0u) << std::hex << value;
            values.push_back(value);
        }
        for (HVALUE value : values) {
            hvRelease(value);
        }
    }
}

TEST(ValueLife, AReusedSlotGetsANewGenerationSoTheOldHandleStaysStale)
{
    std::vector<HVALUE> old;
    // The whole batch is created first and released afterwards, so the second batch can take over
    // slots the first one used.
    for (int i = 0; i < 9000; ++i) {
        old.push_back(hvCreate());
    }
    for (HVALUE value : old) {
        hvRelease(value);
    }
    std::vector<HVALUE> fresh;
    for (int i = 0; i < 9000; ++i) {
        fresh.push_back(hvCreate());
        // Gives each new value a readable number, so an old handle that wrongly reached a reused
        // slot would succeed in the get below.
        ASSERT_TRUE(hvSetU32(fresh.back(), static_cast<uint32_t>(i)));
    }
    std::set<uint32_t> oldSlots;
    for (HVALUE value : old) {
        // Drops the 12 generation bits and keeps the slot.
        oldSlots.insert(value >> 12);
    }
    const std::set<HVALUE> freshSet(fresh.begin(), fresh.end());
    size_t reused = 0;
    for (HVALUE value : fresh) {
        reused += oldSlots.count(value >> 12);
    }
    // Without any shared slot the checks below would pass without testing reuse at all.
    EXPECT_GT(reused, 0u) << "no slot was reused: the test proves nothing";
    for (HVALUE value : old) {
        // Compares whole handles: the slot may be the same, the generation must differ.
        ASSERT_EQ(freshSet.count(value), 0u) << "a stale handle came back";
        EXPECT_EQ(hvGetRefCount(value), 0u);
        uint32_t number = 1;
        EXPECT_FALSE(hvGetU32(value, &number));
    }
    for (HVALUE value : fresh) {
        hvRelease(value);
    }
}

TEST(ValueLife, StatisticsCountCreationsReleasesAndBadHandles)
{
    // The counters cover the whole library, including values from earlier tests, so this test
    // compares differences with these starting figures.
    const uint32_t created = Statistic(MORVEL_STAT_CREATED);
    const uint32_t freed = Statistic(MORVEL_STAT_FREED);
    const uint32_t bad = Statistic(MORVEL_STAT_BAD_HANDLE);
    const uint32_t alive = Statistic(MORVEL_STAT_ALIVE);
    {
        CValueHolder value;
        ASSERT_TRUE(hvSetArray(value, MORVEL_TYPE_ARRAY_HVAL, 3));
        // The array itself plus its three elements.
        EXPECT_EQ(Statistic(MORVEL_STAT_ALIVE), alive + 4);
    }
    EXPECT_EQ(Statistic(MORVEL_STAT_CREATED), created + 4);
    EXPECT_EQ(Statistic(MORVEL_STAT_FREED), freed + 4);
    EXPECT_EQ(Statistic(MORVEL_STAT_ALIVE), alive);
    hvSetU32(0xDEADBEEFu, 1);
    EXPECT_GT(Statistic(MORVEL_STAT_BAD_HANDLE), bad);
    // At least, not equal: an earlier test may have set a higher peak.
    EXPECT_GE(Statistic(MORVEL_STAT_PEAK_ALIVE), alive + 4);
    EXPECT_GT(Statistic(MORVEL_STAT_SLOTS), 0u);

    uint32_t counters[20] = {};
    // The result is the number of counters given: limited by the library when the buffer is
    // larger, by the buffer when it is smaller, and 0 for a null buffer.
    EXPECT_EQ(hvGetStatistics(counters, 20), uint32_t{MORVEL_STAT_COUNT});
    EXPECT_EQ(hvGetStatistics(counters, 3), 3u);
    EXPECT_EQ(hvGetStatistics(nullptr, 11), 0u);
}

TEST(ValueLife, QualityIsOneOctet)
{
    CValueHolder value;
    ASSERT_TRUE(hvSetQuality(value, 0));
    // 0 is a valid quality, and also what a bad handle gives, so the result alone does not tell
    // the two apart.
    EXPECT_EQ(hvGetQuality(value), 0u);
    ASSERT_TRUE(hvSetQuality(value, 0xDC));
    ASSERT_TRUE(hvSetR64(value, 1.5)); // a set keeps quality and timestamp
    EXPECT_EQ(hvGetQuality(value), 0xDCu);
}

TEST(ValueLife, ReleasingADeepChainDoesNotExhaustTheStack)
{
    // 100000 lists each holding the next: freeing walks them without recursion.
    HVALUE top = hvCreate();
    HVALUE current = top;
    for (int i = 0; i < 100000; ++i) {
        const HVALUE next = hvCreate();
        ASSERT_TRUE(hvListAppend(current, next));
        // The list keeps its own reference, so next stays alive, held only by its parent. In the
        // end the whole chain hangs on the one reference to top.
        hvRelease(next);
        current = next;
    }
    // Too deep to copy or stream: a clean failure.
    EXPECT_EQ(hvCloneOf(top), 0u);
    EXPECT_EQ(hvGetSerializedSize(top), 0u);
    const uint32_t alive = Statistic(MORVEL_STAT_ALIVE);
    EXPECT_TRUE(hvRelease(top));
    // One release frees top and the 100000 lists below it.
    EXPECT_EQ(Statistic(MORVEL_STAT_ALIVE), alive - 100001);
}

} // namespace
