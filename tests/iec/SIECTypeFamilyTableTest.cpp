// The information-type families: lookups, the send-flags setting, the time variants and the
// registration with a point store.

#include "iec/SIECTypeFamilyTable.h"

#include "kit/CConfigData.h"
#include "tests/kit/CRecordingLogger.h"
#include "tests/support/TestGlobals.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

SIECTypeFamilyTable Filled()
{
    SIECTypeFamilyTable table;
    table.Fill();
    return table;
}

// A row also carries a fourth id, and the lookup must ignore it: MEn is registered with 9, 10, 34
// and 21, so 34 finds MEn while 21 finds nothing.
TEST(SIECTypeFamilyTableTest, FindSearchesTheThreeTypeIdsOnly)
{
    const SIECTypeFamilyTable table = Filled();
    struct SCase {
        std::uint16_t type;
        const char* family; // null: none
    };
    // Type 0 is here because rows with fewer than three ids are padded with zeros (EPa holds 17,
    // 38, 0); a plain comparison against the ids would wrongly match that padding.
    const SCase cases[] = {{1, "SP"}, {2, "SP"}, {30, "SP"}, {34, "MEn"}, {21, nullptr}, {36, "MEf"}, {37, "IT"},
                           {17, "EPa"}, {38, "EPa"}, {40, "EPc"}, {0, nullptr}, {45, nullptr}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.type);
        const SIECTypeFamily* row = table.Find(c.type);
        // Starts non-empty so that a miss proves GetName clears the string instead of leaving the
        // caller's old text in it.
        std::string name = "stale";
        EXPECT_EQ(table.GetName(c.type, name), c.family != nullptr);
        if (c.family) {
            ASSERT_NE(row, nullptr);
            EXPECT_STREQ(row->name, c.family);
            EXPECT_EQ(name, c.family);
        } else {
            EXPECT_EQ(row, nullptr);
            EXPECT_TRUE(name.empty());
        }
    }
    // Type 1 belongs to SP only once Fill has run; a table that was never filled finds nothing.
    EXPECT_EQ(SIECTypeFamilyTable{}.Find(1), nullptr);
}

TEST(SIECTypeFamilyTableTest, SelectTimeVariantReplacesOnlyTheRowsOtherIds)
{
    const SIECTypeFamily& sp = *Filled().Find(1);
    struct SCase {
        std::uint16_t in;
        ETimestampFormat format;
        bool replaced;
        std::uint16_t out;
    };
    // The result tells whether the id changed, not whether the format is valid: 30 with None
    // becomes 1 and yields true, but 1 with None is already right and yields false. A type outside
    // the row (3) and a format value outside the three variants (3) leave the id untouched.
    const SCase cases[] = {
        {30, ETimestampFormat::None, true, 1},   {2, ETimestampFormat::Full, true, 30},
        {1, ETimestampFormat::Short, true, 2},   {1, ETimestampFormat::None, false, 1},
        {3, ETimestampFormat::Full, false, 3},   {1, static_cast<ETimestampFormat>(3), false, 1},
    };
    for (const SCase& c : cases) {
        std::uint16_t type = c.in;
        EXPECT_EQ(sp.SelectTimeVariant(type, c.format), c.replaced) << c.in;
        EXPECT_EQ(type, c.out) << c.in;
    }
}

TEST(SIECTypeFamilyTableTest, SendFlagsComeFromTheFamilysSetting)
{
    auto logger = TComPtr<CRecordingLogger>::Attach(new CRecordingLogger());
    CIOGlobalsPtr globals;
    ASSERT_EQ(CreateTestGlobals(logger.Get(), globals), S_OK);
    CConfigData settings(globals.Get());
    const SIECTypeFamilyTable table = Filled();
    EXPECT_EQ(table.GetSendFlags(settings, 30), EIECEventSendFlags::HighPriority); // the SP default
    EXPECT_EQ(table.GetSendFlags(settings, 13), EIECEventSendFlags::LowPriority);
    // The key ends in the family name, so one number covers all ids of MEf. The table was filled
    // before this line, which shows that the setting is read at each lookup and not stored by
    // Fill.
    settings.SetNumber("IEC.SendFlags.MEf", 3);
    EXPECT_EQ(table.GetSendFlags(settings, 36), EIECEventSendFlags::InterrogationOnly);
    EXPECT_EQ(table.GetSendFlags(settings, 37), EIECEventSendFlags::LowPriority); // IT: no setting
    EXPECT_EQ(table.GetSendFlags(settings, 45), EIECEventSendFlags::LowPriority); // no family
}

TEST(SIECTypeFamilyTableTest, RegisterHandsEveryRowToThePointStore)
{
    // Register accepts this local type without a base class, so it needs nothing but a matching
    // RegisterFamily. Each call is flattened to one string, which lets a single vector comparison
    // check values and order together.
    struct SStore {
        void RegisterFamily(const char* name, std::int32_t code, std::uint16_t a, std::uint16_t b, std::uint16_t c,
                            std::uint16_t extra)
        {
            rows.push_back(std::string(name) + " " + std::to_string(code) + " " + std::to_string(a) + "," +
                           std::to_string(b) + "," + std::to_string(c) + "," + std::to_string(extra));
        }
        std::vector<std::string> rows;
    } store;
    SIECTypeFamilyTable table;
    // Fill is not called first: Register itself has to bring the table to its 11 rows.
    table.Register(store);
    EXPECT_EQ(table.count, 11);
    EXPECT_EQ(store.rows, (std::vector<std::string>{"SP 14 1,2,30,0", "DP 15 3,4,31,0", "ST 16 5,6,32,0",
                                                     "BO 17 7,8,33,0", "MEn 18 9,10,34,21", "MEs 19 11,12,35,0",
                                                     "MEf 20 13,14,36,0", "IT -1 15,16,37,0", "EPa -1 17,38,0,0",
                                                     "EPb -1 18,39,0,0", "EPc -1 19,40,0,0"}));
}

}  // namespace
