/*
 * Checks how keys made of a family name and an address are ordered, and how they are derived from
 * data objects. The ordering cases compare hand-made keys, including one without a name, which
 * raises an error. The last test builds keys through SObjectKey::Of and uses them in a map, which
 * relies on that same ordering.
 */
#include "iec/SObjectKey.h"

#include "iec/app/CData.h"
#include "kit/IOCom.h"
#include "tests/support/CNullLogger.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

struct SOrderRow {
    const char* name;
    SObjectKey left;
    SObjectKey right;
    bool less;
};

TEST(SObjectKeyTest, OrderedByNameThenAddressAsATable)
{
    // The last row tells signed from unsigned comparison: after the common S, 0x50 is below 0xC3
    // as unsigned octets, but a signed char would make 0xC3 negative and reverse the result.
    const SOrderRow rows[] = {
        {"names first", {"MEf", 9}, {"SP", 1}, true},
        {"then the address", {"SP", 1}, {"SP", 2}, true},
        {"equal keys", {"SP", 2}, {"SP", 2}, false},
        {"a type outside the families", {"45.", 1}, {"MEf", 1}, true},
        {"octets compare unsigned", {"SP", 1}, {"S\xC3\xA9", 1}, true},
    };
    for (const SOrderRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.left < row.right, row.less);
    }
}

TEST(SObjectKeyTest, AKeyWithoutNameCannotBeOrdered)
{
    const SObjectKey named("SP", 1);
    const SObjectKey unnamed;
    EXPECT_FALSE(unnamed.HasName());
    try {
        (void)(named < unnamed);
        // Reached only when the comparison returns instead of throwing.
        ADD_FAILURE() << "no error";
    } catch (HRESULT error) {
        EXPECT_EQ(error, E_FAIL);
    }
}

TEST(SObjectKeyTest, TimedAndUntimedTypesOfAFamilyShareTheKey)
{
    SQuietGlobals quiet;
    ASSERT_TRUE(quiet.globals);
    const TIOApi<CIOGlobals> owner(quiet.globals.Get());
    const CData untimed(owner, 13, 7);
    const CData timed(owner, 36, 7);
    const CData other(owner, 45, 7);
    EXPECT_EQ(SObjectKey::Of(untimed), SObjectKey::Of(timed));
    EXPECT_EQ(SObjectKey::Of(untimed).familyName.value(), "MEf");
    EXPECT_EQ(SObjectKey::Of(other).familyName.value(), "45.");
    // Types 13 and 36 both give MEf with address 7, so the second assignment overwrites the first
    // entry.
    std::map<SObjectKey, int> map;
    map[SObjectKey::Of(untimed)] = 1;
    map[SObjectKey::Of(timed)] = 2;
    EXPECT_EQ(map.size(), 1u);
}

} // namespace
