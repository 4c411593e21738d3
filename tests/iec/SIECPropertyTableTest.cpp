// The table as a whole: its descriptors, the secret among them, and what a new configuration gets.

#include "iec/SIECPropertyTable.h"

#include "iec/SIECTypeFamilyTable.h"
#include "kit/CConfigData.h"
#include "tests/support/CValueHolder.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// Checks the property table against the registry that lists its descriptors, the settings store
// they read and write, and the type families that point into it. The tests reach the table through
// this accessor and mostly compare descriptors by address, so an equal copy of a descriptor would
// not pass. Each store a test writes to is local to it, so no setting carries over from one test
// to the next.
const SIECPropertyTable& Table()
{
    return SIECPropertyTable::Get();
}

TEST(SIECPropertyTableTest, EveryDescriptorIsRegisteredInTableOrder)
{
    const std::vector<const CProp*>& all = Table().Registry.GetProperties();
    ASSERT_EQ(all.size(), kIECPropertyCount);
    EXPECT_EQ(all.front(), &Table().Protocol);
    // Index 60 is the 61st row. With the first and last rows it pins the order: a descriptor
    // inserted earlier shifts this one to index 61 and fails here, even if the count constant was
    // raised to match.
    EXPECT_EQ(all[60], &Table().StationsN1B1) << "row 61";
    EXPECT_EQ(all.back(), &Table().CyclicRange2);

    std::set<std::string> keys;
    std::vector<const CProp*> indexed;
    for (const CProp* prop : all) {
        EXPECT_EQ(prop->GetOwner(), &Table().Registry);
        EXPECT_NE(std::string(prop->GetCaption()), "");
        // Indexed descriptors have an empty key and a key format instead, so they would collide in
        // the key set. They are gathered separately and skip the key checks below.
        if (prop->IsIndexed()) {
            EXPECT_STREQ(prop->GetKey(), "");
            indexed.push_back(prop);
            continue;
        }
        SCOPED_TRACE(prop->GetKey());
        EXPECT_TRUE(CPropRegistry::IsIECPropertyName(prop->GetKey()));
        // insert() reports false for a key already present; lower-casing first makes two keys that
        // differ only in case collide.
        EXPECT_TRUE(keys.insert(platform::AsciiLower(prop->GetKey())).second) << "keys are unique in any case";
        EXPECT_EQ(Table().Registry.FindProperty(prop->GetKey()), prop);
    }
    // The 4 are the indexed descriptors skipped above. The list comparison below also fixes which
    // they are and their order.
    EXPECT_EQ(keys.size(), kIECPropertyCount - 4);
    const std::vector<const CProp*> expectedIndexed = {&Table().StationsN1B1, &Table().StationsName,
                                                       &Table().StationsDataLinkAddress,
                                                       &Table().StationsCommonAddress};
    EXPECT_EQ(indexed, expectedIndexed);
    EXPECT_EQ(Table().StationsN1B1.GetKeyFormat(), "IEC.Stations(%u).N1B1");
    EXPECT_EQ(Table().StationsName.GetKeyFormat(), "IEC.Stations(%u).Name");
    EXPECT_EQ(Table().StationsDataLinkAddress.GetKeyFormat(), "IEC.Stations(%u).DataLinkAddress");
    EXPECT_EQ(Table().StationsCommonAddress.GetKeyFormat(), "IEC.Stations(%u).CommonAddress");
}

TEST(SIECPropertyTableTest, KeysAndCaptionsAreSpelledAsTheSystemHasThem)
{
    // This key has Cyclid where the next has Cyclic. Both are compared literally, so evening out
    // the spelling fails here.
    EXPECT_STREQ(Table().CyclidPeriodMs.GetKey(), "IEC.CyclidPeriodMs");
    EXPECT_STREQ(Table().CyclicPeriodMs2.GetKey(), "IEC.CyclicPeriodMs2");
    EXPECT_STREQ(Table().InterrogationRemoveTimestamp.GetCaption(),
                 "Remote TimeStamp from data sent on General Interrogation");
    EXPECT_STREQ(Table().CommandExecuteDontWaitACTTERM.GetCaption(), "Don't wait ACTTERM for Execute commands");
    EXPECT_STREQ(Table().AnalogDeadband.GetCaption(), "Analog Deadband (% of previous value)");
    // U+00B4 ACUTE ACCENT, in UTF-8.
    EXPECT_EQ(Table().WaitEI.OptionText(0), "Don\xC2\xB4t Wait");
}

TEST(SIECPropertyTableTest, OnlyTheZivPasswordIsSecretAsTheKitSays)
{
    std::vector<const CProp*> secret;
    for (const CProp* prop : Table().Registry.GetProperties()) {
        SCOPED_TRACE(prop->GetKey());
        // Compares both ways: a descriptor marked secret that the kit does not know fails, and so
        // does the reverse.
        EXPECT_EQ(prop->IsSecret(), IsSecretSetting(prop->GetKey()));
        if (prop->IsSecret()) secret.push_back(prop);
    }
    // Must stop the test on a mismatch, because front() on an empty vector is undefined.
    ASSERT_EQ(secret.size(), 1u);
    EXPECT_EQ(secret.front(), &Table().ZivPassword);
    EXPECT_STREQ(secret.front()->GetKey(), "IEC.Ziv.Password");

    // It can be written, never read back.
    CConfigData store(nullptr);
    CValueHolder in;
    hvSetU32(in, 4711);
    ASSERT_EQ(Table().ZivPassword.SetValue(store, in, -1), S_OK);
    // GetNumber still yields the stored number; only GetValue refuses.
    EXPECT_EQ(Table().ZivPassword.GetNumber(store), 4711u);
    CValueHolder out;
    // Preset to a value other than 4711, so a GetValue that fails but still writes its output is
    // noticed.
    hvSetU32(out, 1);
    EXPECT_EQ(Table().ZivPassword.GetValue(store, out, -1), E_FAIL);
    EXPECT_EQ(out.I32(), 1) << "the value is untouched";
}

TEST(SIECPropertyTableTest, ANewConfigurationGetsTheElevenInitialValues)
{
    CConfigData store(nullptr);
    ASSERT_TRUE(Table().WriteInitialValues(store));
    ASSERT_EQ(store.GetCount(), kIECInitialValueCount);

    const std::vector<std::pair<std::string, std::uint32_t>> expected = {
        {"IEC.Protocol", 101},        {"IEC.Octets.SlaveAddress", 1}, {"IEC.Octets.COT", 1},
        {"IEC.Octets.INFOOBJ", 2},    {"IEC.SlavePollTime", 100},     {"IEC.SlaveReactivate", 30},
        {"IEC.AppTimeout", 4},        {"IEC.Interrogate.AutoRun", 1}, {"IEC.Interrogate.Repeat", 1},
        {"IEC.Interrogate.PollTime", 60}, {"IEC.ListenMode", 0},
    };
    std::vector<std::pair<std::string, std::uint32_t>> written;
    for (const CProp* prop : Table().GetInitialValueProperties()) {
        // The fallback 12345 is none of the expected values, so a key that was not stored cannot
        // pass as one that was.
        written.emplace_back(prop->GetKey(), store.GetNumber(prop->GetKey(), 12345));
    }
    EXPECT_EQ(written, expected);

    // Written initial value versus default: AutoRun reads 1, the timestamp removal its default 0.
    EXPECT_EQ(Table().InterrogateAutoRun.GetNumber(store), 1);
    // This descriptor's own initial value differs from its default, but WriteInitialValues leaves
    // it out, so the 0 is the default, as the missing key confirms.
    EXPECT_EQ(Table().InterrogationRemoveTimestamp.GetNumber(store), 0);
    EXPECT_FALSE(store.HasSetting("IEC.InterrogationRemoveTimestamp"));

    // After the kit's own defaults the store holds both sets.
    CConfigData full(nullptr);
    full.SetDefaults();
    const std::size_t kitDefaults = full.GetCount();
    ASSERT_TRUE(Table().WriteInitialValues(full));
    // The sum holds only while the two sets share no key; a shared one would leave the count one
    // short.
    EXPECT_EQ(full.GetCount(), kitDefaults + kIECInitialValueCount);
}

// The type families point at the timestamp-format and send-flags descriptors of the table, which
// the registry finds by their keys.
TEST(SIECPropertyTableTest, TypeFamiliesUseTheTablesDescriptors)
{
    std::size_t named = 0;
    for (std::uint16_t i = 0; i < SIECTypeFamilyTable::kRowCount; ++i) {
        const SIECTypeFamily& row = SIECTypeFamilyTable::AllRows()[i];
        SCOPED_TRACE(row.name);
        // A row has both descriptors or neither, so the null test on the first also covers the use
        // of sendFlags below.
        ASSERT_EQ(row.timestampFormat == nullptr, row.sendFlags == nullptr);
        if (!row.timestampFormat) continue;
        ++named;
        EXPECT_EQ(Table().Registry.FindProperty(row.timestampFormat->GetKey()), row.timestampFormat);
        EXPECT_EQ(Table().Registry.FindProperty(row.sendFlags->GetKey()), row.sendFlags);
    }
    // Keeps the loop from passing without having compared a descriptor.
    EXPECT_EQ(named, 7u);
}

// The initial value differs from the default for three settings only.
TEST(SIECPropertyTableTest, InitialValuesDifferFromDefaultsForThreeSettings)
{
    std::vector<std::string> differing;
    const CConfigData empty(nullptr);
    for (const CProp* prop : Table().Registry.GetProperties()) {
        // A fresh store for each descriptor, so the text compared below reflects only its own
        // initial value.
        CConfigData store(nullptr);
        if (!prop->WriteInitialValue(store)) {
            EXPECT_TRUE(prop->IsIndexed()) << prop->GetCaption();
            continue;
        }
        // The empty store makes Text give the default. Comparing texts lets one check serve
        // descriptors of different value types.
        if (prop->Text(store) != prop->Text(empty)) differing.emplace_back(prop->GetKey());
    }
    const std::vector<std::string> expected = {"IEC.Interrogate.AutoRun", "IEC.Interrogate.Repeat",
                                               "IEC.InterrogationRemoveTimestamp"};
    EXPECT_EQ(differing, expected);
}

} // namespace
