// The "Properties" tab: the rows of each protocol role, the editor of each kind, ranges, the row's
// text after OK, Cancel storing nothing, F2, and the secret shown as <hidden>.

#include "iec/SIECPropertyTable.h"
#include "tests/ui/IECSheetHarness.h"
#include "tests/ui/PropertyListScript.h"
#include "ui/CProtocolPage.h"

#include <clocale>

namespace {

// Reaches the Properties tab through the protocol page. Scripts select a row in the list #1116 and
// open its editor with F2 or a double-click; the tests then compare the list, the store and the
// transcript.
class CProtocolPageTest : public CIECSheetFixture {
protected:
    // Reads the first column of the list as the last Run left it, in display order. Call it only
    // after a Run.
    std::vector<std::string> Captions()
    {
        std::vector<std::string> captions;
        const CControl* list = Page().GetPropertiesPage().GetControl(1116);
        for (int row = 0; row < list->GetRowCount(); ++row) captions.push_back(list->GetRow(row).at(0));
        return captions;
    }
};

// The rows of the list in their order, by key.
const char* const kRows[] = {
    "IEC.EnableCallbacks", "IEC.DefaultSlaveAddress", "IEC.EnableCommonAddress", "IEC.CommonAddress",
    "IEC.AppTimeout", "IEC.Octets.COT", "IEC.Octets.INFOOBJ", "IEC.Octets.SlaveAddress", "IEC.Octets.CommonAddress",
    "IEC.MaxPacketSize", "IEC.SlavePollTime", "IEC.SlaveReactivate", "IEC.LinkRetries", "IEC.LinkLayerStartsDisabled",
    "IEC.WaitEI", "IEC.DontSendEI", "IEC.EnableCC1Ack", "IEC.RespondAckOrData", "IEC.AnalogSendIntervalMs",
    "IEC.AnalogDeadband", "IEC.CyclidPeriodMs", "IEC.CyclicRange", "IEC.CyclicPeriodMs2", "IEC.CyclicRange2",
    "IEC.FirstWriteIsCurrentValue", "IEC.Class1MayRespondClass2", "IEC.Class2MayRespondClass1", "IEC.InvertDIR",
    "IEC.Ziv.Password", "IEC.IEC104.T0", "IEC.IEC104.T1", "IEC.IEC104.T2", "IEC.IEC104.T3", "IEC.IEC104.K",
    "IEC.IEC104.W", "IEC.TimestampFormat.SP", "IEC.TimestampFormat.DP", "IEC.TimestampFormat.BO",
    "IEC.TimestampFormat.ST", "IEC.TimestampFormat.MEn", "IEC.TimestampFormat.MEs", "IEC.TimestampFormat.MEf",
    "IEC.SendFlags.SP", "IEC.SendFlags.DP", "IEC.SendFlags.BO", "IEC.SendFlags.ST", "IEC.SendFlags.MEn",
    "IEC.SendFlags.MEs", "IEC.SendFlags.MEf", "IEC.ListenMode", "IEC.CommandExecute.DontWaitACTTERM",
};

// Row numbers (from 1) as ranges first..last.
std::vector<std::string> CaptionsOf(std::initializer_list<std::pair<int, int>> ranges)
{
    // Turns row numbers into the captions the list should show. The ranges count from 1 and
    // include both ends, so {6, 10} gives the five rows from IEC.Octets.COT to IEC.MaxPacketSize.
    std::vector<std::string> captions;
    for (const auto& [first, last] : ranges) {
        for (int row = first; row <= last; ++row) {
            std::int32_t index = 0;
            // The registry supplies the caption, so a changed caption text does not break the row
            // test. A key it does not know becomes "?", which shows up as a mismatch in the
            // comparison. The index is filled by the call and not used here.
            const CProp* prop = SIECPropertyTable::Get().Registry.FindProperty(kRows[row - 1], index);
            captions.push_back(prop ? prop->GetCaption() : "?");
        }
    }
    return captions;
}

TEST_F(CProtocolPageTest, EachRoleListsItsRows)
{
    struct SCase {
        std::uint32_t protocol;
        std::vector<std::string> rows;
    };
    // The ranges must be in ascending order, as the list is compared row by row. The last case,
    // 77, is no known role and gets only the rows that all the roles share. When a row is added to
    // kRows, the numbers behind it shift and these ranges have to follow.
    const SCase cases[] = {
        {101, CaptionsOf({{1, 15}, {50, 51}})},
        {104, CaptionsOf({{1, 10}, {14, 15}, {30, 35}, {51, 51}})},
        {102, CaptionsOf({{2, 4}, {6, 11}, {14, 14}})},
        {1001, CaptionsOf({{2, 4}, {6, 11}, {14, 14}, {29, 29}})},
        {1003, CaptionsOf({{1, 15}, {28, 28}, {51, 51}})},
        {1005, CaptionsOf({{2, 4}, {6, 10}, {14, 14}, {16, 25}, {30, 49}})},
        {1002, CaptionsOf({{2, 4}, {6, 10}, {14, 14}, {16, 27}, {36, 49}})},
        {1004, CaptionsOf({{2, 4}, {6, 11}, {14, 14}, {16, 25}, {28, 28}, {36, 49}})},
        {77, CaptionsOf({{2, 4}, {6, 10}, {14, 14}})},
    };
    // Row counts written out by hand, as a check on the ranges themselves: 104 has 10 + 2 + 6 + 1
    // = 19 rows, and 1005 has 3 + 5 + 1 + 10 + 20 = 39.
    const std::map<std::uint32_t, std::size_t> counts = {{101, 17}, {104, 19}, {102, 10}, {1005, 39},
                                                        {1002, 35}, {1004, 35}, {77, 9}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.protocol);
        Store().SetNumber("IEC.Protocol", c.protocol);
        const SSheetRun run = Run("choose #1122 Properties\ncancel\n");
        EXPECT_EQ(run.error, "") << run.Transcript();
        EXPECT_EQ(Captions(), c.rows);
        if (counts.count(c.protocol)) {
            EXPECT_EQ(c.rows.size(), counts.at(c.protocol));
        }
    }
}

TEST_F(CProtocolPageTest, TheListFollowsAProtocolChangedAboveIt)
{
    // The role is changed while the Properties tab is showing. The list must be rebuilt at once,
    // from the 17 rows of the default 101 master to the 39 of the 104 slave, and T1, which 101
    // does not have, can then be selected.
    const SSheetRun run = Run("choose #1122 Properties\nchoose Protocol: \"IEC 870-5-104 SLAVE\"\n"
                              "choose #1116 \"T1 (sec)\"\nexpect value #1116 \"T1 (sec) | 15\"\ncancel\n");
    EXPECT_EQ(run.error, "") << run.Transcript();
    EXPECT_EQ(Captions().size(), 39u);
}

TEST_F(CProtocolPageTest, EachKindHasItsEditor)
{
    // Stored with a bare line feed, so that the check at the end can tell whether the editor
    // changed the line break.
    Store().SetString("IEC.CyclicRange", "M_SP_NA_1:1\nM_DP_NA_1:2");
    Store().SetNumber("IEC.Protocol", 1005);
    // pt_BR writes 2,5; the field does not follow the process locale.
    const char* locale = std::setlocale(LC_ALL, "pt_BR.UTF-8");
    // Inside the editor, ok closes only the editor, and the list row must already show the new
    // text; the ok at the very end closes the sheet. A refused value leaves the editor open after
    // its message is answered, so the script can type the next one. "inf" is refused like "2,5",
    // although C's own number parsing would take it.
    const SSheetRun run = Run(
        "choose #1122 Properties\n"
        // A yes/no setting: its two texts.
        "choose #1116 \"Send EI (End Of Initialization) When Connected\"\nkey #1116 F2\nexpect title \"Edit Property\"\n"
        "expect value \"Send EI (End Of Initialization) When Connected:\" \"Send EI\"\n"
        "choose \"Send EI (End Of Initialization) When Connected:\" \"Don't Send EI\"\nok\n"
        "expect value #1116 \"Send EI (End Of Initialization) When Connected | Don't Send EI\"\n"
        // The real.
        "choose #1116 \"Analog Deadband (% of previous value)\"\nkey #1116 F2\n"
        "expect value \"Analog Deadband (% of previous value):\" 0\nset \"Analog Deadband (% of previous value):\" 2,5\n"
        "ok\nanswer ok\nexpect message \"Enter a number.\"\nset \"Analog Deadband (% of previous value):\" inf\nok\n"
        "answer ok\nexpect message \"Enter a number.\"\nset \"Analog Deadband (% of previous value):\" 2.5\nok\n"
        "expect value #1116 \"Analog Deadband (% of previous value) | 2.5\"\n"
        // A text keeps its line break.
        "choose #1116 \"Cyclic Data Transmission (1): Object Range\"\nkey #1116 F2\n"
        "expect value \"Cyclic Data Transmission (1): Object Range:\" \"M_SP_NA_1:1\\nM_DP_NA_1:2\"\nok\n"
        // An option kind.
        "choose #1116 \"SP Send Priority\"\nkey #1116 F2\nexpect value \"SP Send Priority:\" \"Send with HIGH priority\"\n"
        "choose \"SP Send Priority:\" \"Send on General Interrogation only\"\nok\n"
        // A number, and its range.
        "choose #1116 \"Octets (Cause Of Transmission)\"\nkey #1116 F2\nset \"Octets (Cause Of Transmission):\" 3\nok\n"
        "answer ok\nexpect message \"Enter an integer between 1 and 2.\"\nexpect title \"Edit Property\"\n"
        "set \"Octets (Cause Of Transmission):\" 2\nok\nexpect value #1116 \"Octets (Cause Of Transmission) | 2\"\n"
        "ok\n");
    // The locale belongs to the whole process, so it is put back to "C", the one a C program
    // starts with, before the results are checked.
    if (locale) std::setlocale(LC_ALL, "C");
    EXPECT_EQ(run.error, "") << run.Transcript();
    // The choice "Don't Send EI" is stored as 1, so the value is the index of the text and not a
    // yes for sending.
    EXPECT_EQ(Store().GetNumber("IEC.DontSendEI", 9), 1u);
    EXPECT_EQ(SIECPropertyTable::Get().AnalogDeadband.GetDouble(Store()), 2.5);
    // Looks at the stored value itself, which must read as a real and not just convert from a
    // text. The value obtained here has to be released again.
    const HVALUE real = Store().GetValue("IEC.AnalogDeadband");
    double stored = 0;
    EXPECT_TRUE(hvGetR64(real, &stored));
    hvRelease(real);
    // The editor was opened and closed with OK without a change, and the text is still the one set
    // at the start.
    EXPECT_EQ(Store().GetString("IEC.CyclicRange"), "M_SP_NA_1:1\nM_DP_NA_1:2");
    EXPECT_EQ(Store().GetNumber("IEC.SendFlags.SP", 0), 3u);
    EXPECT_EQ(Store().GetNumber("IEC.Octets.COT", 0), 2u);
}

TEST_F(CProtocolPageTest, RangesOfTheSignedAndTheSixteenBitKinds)
{
    // Double-click takes a row index that starts at 0: 8 is the ninth row, the common address
    // size. Both sides of its range are tried, with -2 and 3 refused, 2 accepted and -1 accepted
    // again. The packet size is tried one above its limit, with 262, and at its lower end, with 0.
    const SSheetRun run = Run(
        "choose #1122 Properties\nchoose #1116 \"Octets (Common Address of ASDU)\"\n"
        "expect value #1116 \"Octets (Common Address of ASDU) | -1\"\ndouble-click #1116 8\n"
        "expect value \"Octets (Common Address of ASDU):\" -1\nset \"Octets (Common Address of ASDU):\" 3\nok\nanswer ok\n"
        "expect message \"Enter an integer between -1 and 2.\"\nset \"Octets (Common Address of ASDU):\" -2\nok\nanswer ok\n"
        "expect message \"Enter an integer between -1 and 2.\"\nset \"Octets (Common Address of ASDU):\" 2\nok\n"
        "double-click #1116 8\nset \"Octets (Common Address of ASDU):\" -1\nok\n"
        "expect value #1116 \"Octets (Common Address of ASDU) | -1\"\n"
        "choose #1116 \"Maximum Packet Size (default = 261 bytes)\"\nkey #1116 F2\n"
        "set \"Maximum Packet Size (default = 261 bytes):\" 262\nok\nanswer ok\n"
        "expect message \"Enter an integer between 0 and 261.\"\n"
        "set \"Maximum Packet Size (default = 261 bytes):\" 0\nok\n"
        "expect value #1116 \"Maximum Packet Size (default = 261 bytes) | 0\"\nok\n");
    EXPECT_EQ(run.error, "") << run.Transcript();
    EXPECT_EQ(SIECPropertyTable::Get().OctetsCommonAddress.GetNumber(Store()), -1);
    EXPECT_EQ(Store().GetBool("IEC.Octets.CommonAddress"), -1);
    // A typed 0 must be stored as a setting of its own. The fallback 9 in the next check would
    // show if it had been left out.
    EXPECT_TRUE(Store().HasSetting("IEC.MaxPacketSize"));
    EXPECT_EQ(Store().GetNumber("IEC.MaxPacketSize", 9), 0u);
}

TEST_F(CProtocolPageTest, CancelNoOptionAndF2WithoutARowWriteNothing)
{
    // A stored value that matches no option: the list shows none, and OK writes nothing.
    Store().SetNumber("IEC.WaitEI", 7);
    const SSheetRun run = Run("choose #1122 Properties\nkey #1116 F2\nexpect page Pelorin\nexpect title "
                              "\"Driver Pelorin v2.22.54 (Talvik v2.0.39)\"\n"
                              "choose #1116 \"Link Layer Retries\"\nkey #1116 F2\nset \"Link Layer Retries:\" 5\ncancel\n"
                              "expect value #1116 \"Link Layer Retries | 0\"\n"
                              "choose #1116 \"Wait EI (End Of Initialization)\"\nexpect value #1116 \"Wait EI (End Of "
                              "Initialization) | ??? (7)\"\nkey #1116 F2\nexpect value \"Wait EI (End Of Initialization):\" \"\"\nok\n"
                              "ok\n");
    EXPECT_EQ(run.error, "") << run.Transcript();
    // Checked after the sheet itself was closed with OK, so a default shown in the list is not
    // written just because it was displayed.
    EXPECT_FALSE(Store().HasSetting("IEC.LinkRetries"));
    EXPECT_EQ(Store().GetNumber("IEC.WaitEI", 0), 7u);
}

TEST_F(CProtocolPageTest, TheZivPasswordIsHiddenEverywhere)
{
    // Of the roles tested here, 1001 is the one whose list holds the password row.
    Store().SetNumber("IEC.Protocol", 1001);
    Store().SetNumber("IEC.Ziv.Password", 1234);
    // The text is hidden in the list and in the editor, before and after the change. The refused
    // 2^32 shows that the range check still works on what is typed, not on the hidden text.
    const SSheetRun run = Run("choose #1122 Properties\nchoose #1116 \"ZIV Password\"\n"
                              "expect value #1116 \"ZIV Password | <hidden>\"\nkey #1116 F2\n"
                              "expect value \"ZIV Password:\" <hidden>\nset \"ZIV Password:\" 4294967296\nok\nanswer ok\n"
                              "expect message \"Enter a positive integer.\"\nset \"ZIV Password:\" 987654\nok\n"
                              "expect value #1116 \"ZIV Password | <hidden>\"\nok\n");
    EXPECT_EQ(run.error, "") << run.Transcript();
    EXPECT_EQ(Store().GetNumber("IEC.Ziv.Password", 0), 987654u);
    // The script contains the new password in plain text, so the transcript has to mask its own
    // echo of the set command. The old password must not appear either.
    EXPECT_EQ(run.Transcript().find("987654"), std::string::npos) << run.Transcript();
    EXPECT_EQ(run.Transcript().find("1234"), std::string::npos) << run.Transcript();
    // The masked line must be there: a transcript that simply dropped the command would pass the
    // two searches above.
    EXPECT_NE(run.Transcript().find("ok: set \"ZIV Password:\" <hidden>"), std::string::npos) << run.Transcript();
    EXPECT_EQ(LogText().find("987654"), std::string::npos) << LogText();
}

TEST_F(CProtocolPageTest, EveryRowOfEveryRoleIsEditedInItsEditor)
{
    for (std::uint32_t protocol : {101u, 102u, 104u, 1001u, 1002u, 1003u, 1004u, 1005u}) {
        SCOPED_TRACE(protocol);
        // Emptied for each role, so a setting found later was written by this role's edits and not
        // by an earlier pass.
        Store().Clear();
        Store().SetNumber("IEC.Protocol", protocol);
        // The helper gives the script and the values it should leave behind as one result, so the
        // two stay in step for the role.
        const SPropertyListEdits edits = MakePropertyListEdits(protocol);
        const SSheetRun run = Run(edits.script + "ok\n");
        EXPECT_EQ(run.error, "") << run.Transcript();
        for (const SPropertyListEdits::SValue& value : edits.values) {
            SCOPED_TRACE(value.key);
            EXPECT_TRUE(Store().HasSetting(value.key.c_str()));
            std::string text;
            std::int32_t index = 0;
            const CProp* prop = SIECPropertyTable::Get().Registry.FindProperty(value.key.c_str(), index);
            // An ASSERT, because the pointer is used in the next line. It ends the whole test, so
            // later rows and roles are then not checked.
            ASSERT_NE(prop, nullptr);
            // Compares the property's own text of the stored value, so one check serves every kind
            // of row.
            EXPECT_EQ(prop->Text(Store()), value.storedText);
        }
    }
}

} // namespace
