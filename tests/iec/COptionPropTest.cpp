// Option kinds: the drop-down list they fill, and their option texts.

#include "iec/COptionProp.h"

#include "iec/IComboSink.h"
#include "iec/SIECPropertyTable.h"
#include "kit/CConfigData.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

// A list control as the setup pages have one: items and one selection.
class CRecordingCombo : public IComboSink {
public:
    void Clear() override
    {
        items.clear();
        // -1 stands for no selection, so a fill that selects nothing can be told from one that
        // picks the first item.
        selected = -1;
        // Counted because an emptied list and an untouched empty one look alike.
        ++clears;
    }
    int AddItem(std::string_view text, std::int32_t itemData) override
    {
        items.emplace_back(std::string(text), itemData);
        // Gives the position of the new item, counted from 0, which is the number that Select
        // takes.
        return static_cast<int>(items.size()) - 1;
    }
    void Select(int position) override { selected = position; }

    std::vector<std::pair<std::string, std::int32_t>> items;
    int selected = -1;
    int clears = 0;
};

const SIECPropertyTable& Table()
{
    return SIECPropertyTable::Get();
}

TEST(COptionPropTest, FillComboListsTheOptionsInValueOrderAndSelectsTheCurrentOne)
{
    CConfigData store(nullptr);
    store.SetNumber("IEC.Protocol", 1003);
    CRecordingCombo combo;
    // A stale item, which the fill has to remove before it adds its own.
    combo.items.emplace_back("left over", 5);
    ASSERT_TRUE(Table().Protocol.FillCombo(store, combo));
    EXPECT_EQ(combo.clears, 1);
    const std::vector<std::pair<std::string, std::int32_t>> expected = {
        {"IEC 870-5-101 MASTER (unbalanced)", 101},
        {"IEC 870-5-102 MASTER (unbalanced)", 102},
        {"IEC 870-5-104 MASTER", 104},
        {"IEC 870-5-102 MASTER (unbalanced) - ZIV extensions", 1001},
        {"IEC 870-5-101 SLAVE (unbalanced)", 1002},
        {"IEC 870-5-101 MASTER (balanced)", 1003},
        {"IEC 870-5-101 SLAVE (balanced)", 1004},
        {"IEC 870-5-104 SLAVE", 1005},
    };
    EXPECT_EQ(combo.items, expected);
    // The selection is a position, not the option's value: 1003 is the sixth entry, so 5.
    EXPECT_EQ(combo.selected, 5);
}

TEST(COptionPropTest, FillComboSelectsNothingForAValueWithoutOption)
{
    CConfigData store(nullptr);
    // The options of this setting start at 1 and there are three, so 7 matches none. The list is
    // still filled and the call succeeds.
    store.SetNumber("IEC.SendFlags.ST", 7);
    CRecordingCombo combo;
    ASSERT_TRUE(Table().SendFlagsST.FillCombo(store, combo));
    ASSERT_EQ(combo.items.size(), 3u);
    EXPECT_EQ(combo.items.front().second, 1);
    EXPECT_EQ(combo.selected, -1);
}

TEST(COptionPropTest, FillComboOfABoolUsesItsTextsAndTheDefault)
{
    CConfigData store(nullptr);
    CRecordingCombo combo;
    ASSERT_TRUE(Table().Class1MayRespondClass2.FillCombo(store, combo));
    ASSERT_EQ(combo.items.size(), 2u);
    EXPECT_EQ(combo.items[0].first, "Disabled");
    EXPECT_EQ(combo.items[1].first, "Enabled");
    // Nothing is stored, so the selection comes from the descriptor's default.
    EXPECT_EQ(combo.selected, 1) << "default 1";

    // The same list is filled again. Its first entry changes to the new text because every fill
    // clears the list first.
    ASSERT_TRUE(Table().DontSendEI.FillCombo(store, combo));
    EXPECT_EQ(combo.items[0].first, "Send EI");
    EXPECT_EQ(combo.items[1].first, "Don't Send EI");
    EXPECT_EQ(combo.selected, 0);
}

TEST(COptionPropTest, OtherKindsLeaveTheComboAlone)
{
    CConfigData store(nullptr);
    // One descriptor each of the number, text, real, indexed and signed kinds. They have no
    // options, so the fill has to return false before it touches the list, not after clearing it.
    for (const CProp* prop : std::initializer_list<const CProp*>{&Table().SlavePollTime, &Table().CyclicRange,
                                                                   &Table().AnalogDeadband, &Table().StationsName,
                                                                   &Table().OctetsCommonAddress}) {
        SCOPED_TRACE(prop->GetCaption());
        CRecordingCombo combo;
        combo.items.emplace_back("kept", 1);
        EXPECT_FALSE(prop->FillCombo(store, combo));
        EXPECT_EQ(combo.clears, 0);
        EXPECT_EQ(combo.items.size(), 1u);
    }
}

TEST(COptionPropTest, HandleModesNameTheirDefaultBehaviourInOption0)
{
    // Option 0 means that the command's own default applies, so its text differs per command,
    // while 1 to 3 read the same for all three.
    const std::pair<const COptionProp<ECommandHandleMode>*, const char*> cases[] = {
        {&Table().CommandHandleModeClockSync, "default (disabled)"},
        {&Table().CommandHandleModeSelectExecute, "default (pass to application)"},
        {&Table().CommandHandleModeTest, "default (handle automatically)"},
    };
    for (const auto& [prop, text] : cases) {
        SCOPED_TRACE(prop->GetKey());
        const COptionTexts& options = prop->GetOptions();
        ASSERT_EQ(options.size(), 4u);
        EXPECT_EQ(options.at(0), text);
        EXPECT_EQ(options.at(1), "disabled");
        EXPECT_EQ(options.at(2), "pass to the application");
        EXPECT_EQ(options.at(3), "handle automatically");
    }
}

TEST(COptionPropTest, SetOptionTextReplacesOrAdds)
{
    CPropRegistry registry;
    // A null text keeps the standard one, so 0 stays "Disabled" while 1 becomes "On".
    CBoolProp prop(registry, "Caption", "IEC.Test.Bool", 0, nullptr, "On");
    EXPECT_EQ(prop.OptionText(0), "Disabled");
    EXPECT_EQ(prop.OptionText(1), "On");
    prop.SetOptionText(2, "Both");
    prop.SetOptionText(0, "Off");
    // Text 2 was new and text 0 was replaced, so two entries become three.
    ASSERT_EQ(prop.GetOptions().size(), 3u);
    EXPECT_EQ(prop.OptionText(0), "Off");
    EXPECT_EQ(prop.OptionText(2), "Both");
    // A value without a text is printed unsigned, so -1 shows as 2^32 - 1.
    EXPECT_EQ(prop.OptionText(-1), "??? (4294967295)");
}

} // namespace
