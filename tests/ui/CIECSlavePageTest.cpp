// The "Slave" tab: its enable rules for each controlled role, the combos stored as their index,
// the Test combo shown and never written, the list text's line ends, and "Check!" checking the text
// in the edit or nothing.

#include "tests/ui/IECSheetHarness.h"
#include "ui/CIECSlavePage.h"

namespace {

// Needs no members of its own: scripts are played by the Run inherited from the fixture, and what
// a test prepares in the store is what the page loads.
class CIECSlavePageTest : public CIECSheetFixture {};

TEST_F(CIECSlavePageTest, EnableRulesFollowTheProtocolAndTheCheckBoxes)
{
    struct SCase {
        std::uint32_t protocol;
        bool class1, class2, range;
    };
    // Two rows for each controlled role. Over the table each flag is seen both on and off, and the
    // second and third rows set class1 and class2 differently, so a page that mixed up the two
    // buffer fields would fail.
    const SCase cases[] = {
        {1002, false, false, false}, {1002, true, false, true}, {1004, false, true, false},
        {1004, true, true, true},    {1005, false, false, true}, {1005, true, true, false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.protocol) + " " + std::to_string(c.class1) + std::to_string(c.class2) +
                     std::to_string(c.range));
        // All four settings are written again on every pass, so nothing from the previous case
        // carries over, and the script ends in Cancel.
        Store().SetNumber("IEC.Protocol", c.protocol);
        Store().SetNumber("IEC.OfflineClass1.EnableBuffering", c.class1);
        Store().SetNumber("IEC.OfflineClass2.EnableBuffering", c.class2);
        Store().SetNumber("IEC.EnableInterrogationRange", c.range);
        auto flag = [](bool on) { return on ? std::string(" 1\n") : std::string(" 0\n"); };
        std::string script = "choose #1122 Slave\n";
        // These controls are expected to be enabled in all six cases, whatever the role or the
        // check boxes.
        for (int id : {1098, 1101, 1099, 1102, 1112, 1081, 1083, 1084, 1089}) script += "expect enabled #" + std::to_string(id) + " 1\n";
        // The fields that hang on a check box: #1108 on class1, #1109 on class2, #1082 and #1085
        // on the range flag. In the row {1002, true, false, true} that gives 1, 0, 1 and 1.
        script += "expect enabled #1108" + flag(c.class1) + "expect enabled #1109" + flag(c.class2);
        script += "expect enabled #1082" + flag(c.range) + "expect enabled #1085" + flag(c.range);
        // The rules that hang on the role alone: #1073 is for 1002 only, while #1115 and #1093 are
        // off just for 1005.
        script += "expect enabled #1073" + flag(c.protocol == 1002);
        script += "expect enabled #1115" + flag(c.protocol != 1005) + "expect enabled #1093" + flag(c.protocol != 1005);
        // The Test combo and its label never take input.
        script += "expect enabled #1100 0\nexpect enabled #1103 0\n";
        const SSheetRun run = Run(script + "cancel\n");
        EXPECT_EQ(run.error, "") << run.Transcript();
    }
}

TEST_F(CIECSlavePageTest, CheckBoxesSwitchTheirFieldsAndClearingTheListKeepsItsText)
{
    Store().SetNumber("IEC.Protocol", 1005);
    Store().SetNumber("IEC.EnableInterrogationRange", 1);
    Store().SetString("IEC.InterrogationRange", "M_SP_NA_1:1");
    // The check boxes act at once: ticking class1 opens #1108 for the 250 that follows, and
    // clearing the list box disables both the text and Check!. The disabled text still has to come
    // through OK unchanged.
    const SSheetRun run = Run("choose #1122 Slave\ncheck \"'class1' buffer (events):\" 1\nexpect enabled #1108 1\n"
                              "set #1108 250\ncheck \"Return a pre-defined data list\" 0\nexpect enabled #1082 0\n"
                              "expect enabled Check! 0\nok\n");
    EXPECT_EQ(run.error, "") << run.Transcript();
    EXPECT_EQ(Store().GetNumber("IEC.OfflineClass1.BufferSize", 0), 250u);
    // The fallback 9 tells a stored 0 from a setting that was not written at all.
    EXPECT_EQ(Store().GetNumber("IEC.EnableInterrogationRange", 9), 0u);
    EXPECT_EQ(Store().GetString("IEC.InterrogationRange"), "M_SP_NA_1:1");
}

TEST_F(CIECSlavePageTest, TestModeIsShownAndNeverWritten)
{
    Store().SetNumber("IEC.Protocol", 1002);
    Store().SetNumber("IEC.CommandHandleMode.Test", 2);
    // The stored 2 must be shown as its text and still be 2 afterwards. The clock combo is changed
    // in the same run to show that OK does write its neighbour, as 3, the index of the chosen
    // item.
    SSheetRun run = Run("choose #1122 Slave\nexpect value \"Test command:\" \"pass to the application\"\n"
                        "choose \"Clock synchronization command:\" \"handle automatically\"\nok\n");
    EXPECT_EQ(run.error, "") << run.Transcript();
    EXPECT_EQ(Store().GetNumber("IEC.CommandHandleMode.Test", 0), 2u);
    EXPECT_EQ(Store().GetNumber("IEC.CommandHandleMode.ClockSync", 0), 3u);

    // Without the setting the combo shows its default text, and OK must not create the key.
    Store().DeleteParameter("IEC.CommandHandleMode.Test");
    run = Run("choose #1122 Slave\nexpect value \"Test command:\" \"default (handle automatically)\"\nok\n");
    EXPECT_EQ(run.error, "") << run.Transcript();
    EXPECT_FALSE(Store().HasSetting("IEC.CommandHandleMode.Test"));
}

TEST_F(CIECSlavePageTest, ComboTextsAreThePagesOwnAndAnUnknownStoredValueIsKept)
{
    Store().SetNumber("IEC.Protocol", 1002);
    // Neither value is the index of an item, so both combos come up blank. A blank combo has to
    // leave its stored value alone on OK, even the largest unsigned 32-bit number.
    Store().SetNumber("IEC.RespondAckOrData", 4294967295u);
    Store().SetNumber("IEC.CommandHandleMode.SelectExecute", 7);
    SSheetRun run = Run("choose #1122 Slave\nexpect value \"Respond using:\" \"\"\n"
                        "expect value \"Select/Execute command:\" \"\"\n"
                        "expect value \"Clock synchronization command:\" \"default (disabled)\"\nok\n");
    EXPECT_EQ(run.error, "") << run.Transcript();
    EXPECT_EQ(Store().GetNumber("IEC.RespondAckOrData", 0), 4294967295u);
    EXPECT_EQ(Store().GetNumber("IEC.CommandHandleMode.SelectExecute", 0), 7u);
    // The untouched clock combo stands on its first item, so OK writes index 0. With 9 as
    // fallback, an unwritten key would show.
    EXPECT_EQ(Store().GetNumber("IEC.CommandHandleMode.ClockSync", 9), 0u);

    // Once an item is picked, the unknown value gives way to the item's index: "(auto)" is 0 and
    // "disabled" is 1.
    run = Run("choose #1122 Slave\nchoose \"Respond using:\" (auto)\nchoose \"Select/Execute command:\" disabled\nok\n");
    EXPECT_EQ(run.error, "") << run.Transcript();
    EXPECT_EQ(Store().GetNumber("IEC.RespondAckOrData", 9), 0u);
    EXPECT_EQ(Store().GetNumber("IEC.CommandHandleMode.SelectExecute", 0), 1u);
}

TEST_F(CIECSlavePageTest, AnEditedListIsStoredWithCrLfAndAnUntouchedOneAsLoaded)
{
    Store().SetNumber("IEC.Protocol", 1004);
    Store().SetNumber("IEC.EnableInterrogationRange", 1);
    Store().SetString("IEC.InterrogationRange", "M_SP_NA_1:1\nM_DP_NA_1:2");
    // Only another check box is changed, so the page is stored while the list text was not edited.
    // Its bare line feed must not be turned into CR LF.
    SSheetRun run = Run("choose #1122 Slave\ncheck \"Remove timestamp from GI data\" 1\nok\n");
    EXPECT_EQ(run.error, "") << run.Transcript();
    EXPECT_EQ(Store().GetString("IEC.InterrogationRange"), "M_SP_NA_1:1\nM_DP_NA_1:2");

    // The line breaks are escaped twice so that they reach the edit as text and do not end the
    // script line. A lone LF, a lone CR and a CR LF pair each become one CR LF.
    run = Run("choose #1122 Slave\nset #1082 \"M_SP_NA_1:1\\nM_DP_NA_1:2\\rM_ST_NA_1:3\\r\\n\"\nok\n");
    EXPECT_EQ(run.error, "") << run.Transcript();
    EXPECT_EQ(Store().GetString("IEC.InterrogationRange"), "M_SP_NA_1:1\r\nM_DP_NA_1:2\r\nM_ST_NA_1:3\r\n");
    // In "a\r\r\nb\n\n" the first CR stands alone and gives one CR LF, the following CR LF pair
    // gives another, and the two LFs after b give two more. Pairs are not doubled and empty lines
    // are kept.
    EXPECT_EQ(CIECSlavePage::ToStoredLineEnds("a\r\r\nb\n\n"), "a\r\n\r\nb\r\n\r\n");
}

TEST_F(CIECSlavePageTest, CheckRunsTheParserOnTheTextInTheEdit)
{
    Store().SetNumber("IEC.Protocol", 1005);
    Store().SetNumber("IEC.EnableInterrogationRange", 1);
    SSheetRun run = Run("choose #1122 Slave\nclick Check!\nanswer ok\nexpect message \"No errors found!\"\n"
                        "set #1082 \"M_SP_NA_1:1-3\\r\\nM_DP_NA_1:7\\r\\nM_XX_NA_1:4\"\nclick Check!\nanswer ok\n"
                        "expect message \"ERROR (line 3): invalid syntax, unrecognized type name ('M_XX_NA_1')\"\n"
                        "set #1082 \"M_SP_NA_1:1-3;M_DP_NA_1:7\"\nclick Check!\nanswer ok\n"
                        "expect message \"No errors found!\"\nok\n");
    EXPECT_EQ(run.error, "") << run.Transcript();
    EXPECT_EQ(Store().GetString("IEC.InterrogationRange"), "M_SP_NA_1:1-3;M_DP_NA_1:7");
}

TEST_F(CIECSlavePageTest, CheckOnAPageThatCannotBeStoredChecksNothing)
{
    Store().SetNumber("IEC.Protocol", 1005);
    Store().SetNumber("IEC.EnableInterrogationRange", 1);
    Store().SetNumber("IEC.OfflineClass1.EnableBuffering", 1);
    // A good text is stored, then the buffer size goes bad, then the text: each keystroke's store
    // fails, so the store keeps the good text. Check! says only what the store said: the check of
    // the stale text would have answered "No errors found!".
    const SSheetRun run = Run("choose #1122 Slave\nset #1082 M_SP_NA_1:1\nset #1108 4294967296\n"
                              "set #1082 M_XX_NA_1:1\nanswer ok\nexpect message \"Enter a positive integer.\"\n"
                              "click Check!\nanswer ok\nexpect message \"Enter a positive integer.\"\ncancel\n");
    EXPECT_EQ(run.error, "") << run.Transcript();
    // The good text is in the store although the sheet was cancelled, because it was stored while
    // it was being typed and not on OK.
    EXPECT_EQ(Store().GetString("IEC.InterrogationRange"), "M_SP_NA_1:1");
    // Searches the whole transcript, so a success message followed by another one would be caught
    // too.
    EXPECT_EQ(run.Transcript().find("No errors found!"), std::string::npos) << run.Transcript();
}

} // namespace
