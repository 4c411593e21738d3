// The registry: registration, lookup by name in any case, and the names it knows.

#include "iec/CPropRegistry.h"

#include "iec/SIECPropertyTable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

namespace {

TEST(CPropRegistryTest, FindPropertyIgnoresCaseAndAlwaysGivesIndexMinusOne)
{
    const CPropRegistry& registry = SIECPropertyTable::Get().Registry;
    struct SCase {
        const char* name;
        const CProp* expected;
    };
    // Only the letter case is forgiven. A trailing blank, a name of another group, and an indexed
    // name, whether as a pattern or with a number filled in, all give null, as do an empty and a
    // null name.
    const SCase cases[] = {
        {"IEC.Protocol", &SIECPropertyTable::Get().Protocol},
        {"iec.protocol", &SIECPropertyTable::Get().Protocol},
        {"IEC.CYCLIDPERIODMS", &SIECPropertyTable::Get().CyclidPeriodMs},
        {"IEC.CyclicPeriodMs", nullptr}, // only "IEC.CyclicPeriodMs2" and the "Cyclid" spelling exist
        {"IEC.CyclicPeriodMs2", &SIECPropertyTable::Get().CyclicPeriodMs2},
        {"IEC.Stations(1).Name", nullptr},
        {"IEC.Stations(%u).Name", nullptr},
        {"", nullptr},
        {nullptr, nullptr},
        {"IEC.Protocol ", nullptr},
        {"IO.Type", nullptr},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        // Starts at 5 to show that the index is written as -1 on a failed lookup too.
        std::int32_t index = 5;
        EXPECT_EQ(registry.FindProperty(c.name, index), c.expected);
        EXPECT_EQ(index, -1);
    }
}

TEST(CPropRegistryTest, IsIECPropertyNameWantsMoreThanThePrefix)
{
    // The prefix alone is no name; at least one character has to follow the dot. The test looks at
    // the form only, so a name that no descriptor has, such as "iec.x", still passes.
    EXPECT_FALSE(CPropRegistry::IsIECPropertyName("IEC."));
    EXPECT_TRUE(CPropRegistry::IsIECPropertyName("iec.x"));
    EXPECT_TRUE(CPropRegistry::IsIECPropertyName("IEC.Anything"));
    EXPECT_FALSE(CPropRegistry::IsIECPropertyName("IEC"));
    EXPECT_FALSE(CPropRegistry::IsIECPropertyName("IECX.Protocol"));
    EXPECT_FALSE(CPropRegistry::IsIECPropertyName(" IEC.Protocol"));
    EXPECT_FALSE(CPropRegistry::IsIECPropertyName("IO.Type"));
    EXPECT_FALSE(CPropRegistry::IsIECPropertyName(""));
    EXPECT_FALSE(CPropRegistry::IsIECPropertyName(nullptr));
}

TEST(CPropRegistryTest, DescriptorsRegisterAndLeave)
{
    // Declared before the descriptors so that it outlives them, since each one takes itself out of
    // it when destroyed.
    CPropRegistry registry;
    // Held by pointer so that the test decides the order in which the descriptors leave.
    auto first = std::make_unique<CULongProp>(registry, "First", "IEC.Test.Value", 1, 1);
    ASSERT_EQ(registry.GetCount(), 1u);
    EXPECT_EQ(first->GetOwner(), &registry);
    EXPECT_EQ(registry.FindProperty("iec.test.value"), first.get());

    // The same key in another case takes the entry; the first one leaving does not remove it.
    auto second = std::make_unique<CULongProp>(registry, "Second", "IEC.TEST.VALUE", 2, 2);
    // The count is of descriptors, not of distinct keys, so two with the same key make 2.
    EXPECT_EQ(registry.GetCount(), 2u);
    EXPECT_EQ(registry.FindProperty("IEC.Test.Value"), second.get());
    // On leaving, a descriptor may clear the lookup entry only if the entry is its own. Removing
    // by key alone would make the second one impossible to find.
    first.reset();
    EXPECT_EQ(registry.GetCount(), 1u);
    EXPECT_EQ(registry.FindProperty("IEC.Test.Value"), second.get());

    // An indexed descriptor is listed but never found.
    auto indexed = std::make_unique<CIndexedULongProp>(registry, "Indexed", "IEC.Test(%u).Value", 0);
    EXPECT_EQ(registry.GetCount(), 2u);
    EXPECT_EQ(registry.GetProperties().back(), indexed.get());
    EXPECT_EQ(registry.FindProperty(""), nullptr);
    EXPECT_EQ(registry.FindProperty("IEC.Test(0).Value"), nullptr);

    second.reset();
    indexed.reset();
    EXPECT_EQ(registry.GetCount(), 0u);
    EXPECT_EQ(registry.FindProperty("IEC.Test.Value"), nullptr);
}

} // namespace
