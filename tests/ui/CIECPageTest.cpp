// The protocol page and its General tab: the protocol list, the tabs that follow the role, the
// enable rules, the mirrored common-address size, the field-size ranges, and a child page that
// cannot be stored keeping the user where he is.

#include "iec/CIECFactory.h"
#include "iec/SIECPropertyTable.h"
#include "tests/ui/IECSheetHarness.h"
#include "ui/CIECPage.h"

namespace {

// Drives the protocol page through text scripts. Run builds a sheet, plays the script and copies
// the tabs, protocols and selected tab out of the page before the page goes away, so a test checks
// these copies together with the store. The store belongs to the fixture and outlives a Run, so a
// second Run in the same test starts from what the first one stored.
class CIECPageTest : public CIECSheetFixture {
protected:
    // The protocol page first, then the kit's pages, as the driver's sheet has them.
    SSheetRun Run(const std::string& script)
    {
        // The unique_ptr owns the page while the sheet is handed a reference. Being declared
        // before the sheet, the page is destroyed after it.
        std::unique_ptr<CPropertyPage> page(m_factory->GetSetupPage(Store(), 0));
        // The factory's pages end after index 0: asking for index 1 must give null.
        EXPECT_EQ(m_factory->GetSetupPage(Store(), 1), nullptr);
        // m_shown is a borrowed pointer into the page owned above. It is good only inside Run,
        // which is why it is set back to null before returning.
        m_shown = dynamic_cast<CIECPage*>(page.get());
        EXPECT_NE(m_shown, nullptr);
        SKitSheet kit(Store(), *m_store);
        CPropertySheet sheet(kit.sheet.Title());
        sheet.AddPage(*page);
        for (int i = 0; i < kit.sheet.PageCount(); ++i) sheet.AddPage(*static_cast<CPropertyPage*>(kit.sheet.GetPage(i)));
        SSheetRun run = RunSheetScript(sheet, script);
        // Cleared first, since a test may call Run twice and would otherwise see the tabs of both
        // sheets. The controls are read after the script ends, so they show the final state.
        m_tabs.clear();
        CControl* tabs = m_shown->GetControl(1122);
        for (int i = 0; i < tabs->GetItemCount(); ++i) m_tabs.push_back(tabs->GetItemText(i));
        m_protocols.clear();
        CControl* combo = m_shown->GetControl(1065);
        for (int i = 0; i < combo->GetItemCount(); ++i) m_protocols.push_back(combo->GetItemText(i));
        m_selectedTab = m_shown->GetSelectedIndex();
        m_shown = nullptr;
        return run;
    }

    CIECPage* m_shown = nullptr;
    std::vector<std::string> m_tabs;
    std::vector<std::string> m_protocols;
    // No tab index is negative, so a test that reads this before Run cannot match a real tab by
    // accident.
    int m_selectedTab = -2;
};

TEST_F(CIECPageTest, ProtocolListIsSortedWithTheDefaultSelectedAndGeneralFirst)
{
    // The test sets no protocol itself, so the values expected here are the ones the page comes up
    // with. OK then has to store them.
    const SSheetRun run = Run("expect page Pelorin\nexpect value Protocol: \"IEC 870-5-101 MASTER (unbalanced)\"\n"
                              "expect value #1122 General\nexpect value \"Information Object Address:\" 2\nok\n");
    EXPECT_EQ(run.error, "") << run.Transcript();
    // Plain text order: "(balanced)" comes before "(unbalanced)", MASTER before SLAVE, and the
    // bare 102 text before the longer one that continues with the ZIV suffix.
    const std::vector<std::string> sorted = {
        "IEC 870-5-101 MASTER (balanced)", "IEC 870-5-101 MASTER (unbalanced)", "IEC 870-5-101 SLAVE (balanced)",
        "IEC 870-5-101 SLAVE (unbalanced)", "IEC 870-5-102 MASTER (unbalanced)",
        "IEC 870-5-102 MASTER (unbalanced) - ZIV extensions", "IEC 870-5-104 MASTER", "IEC 870-5-104 SLAVE"};
    EXPECT_EQ(m_protocols, sorted);
    EXPECT_EQ(m_tabs, (std::vector<std::string>{"General", "Master", "Properties", "Stations"}));
    // The fallback 0 differs from 101, so a protocol that was shown but not stored fails here.
    EXPECT_EQ(Store().GetNumber("IEC.Protocol", 0), 101u);
}

TEST_F(CIECPageTest, ControlledRoleSwapsMasterForSlaveInPlaceAndKeepsTheTab)
{
    Store().SetNumber("IEC.Protocol", 104);
    // The second tab is selected while the role is still a master. Switching to the 104 slave must
    // rename that tab in place, leave it selected, and survive a trip to Setup and back, so the
    // index stays 1 and the text reads Slave.
    const SSheetRun run = Run("expect value Protocol: \"IEC 870-5-104 MASTER\"\nchoose #1122 Master\n"
                              "choose Protocol: \"IEC 870-5-104 SLAVE\"\nexpect value #1122 Slave\n"
                              "tab Setup\ntab Pelorin\nexpect value #1122 Slave\nok\n");
    EXPECT_EQ(run.error, "") << run.Transcript();
    EXPECT_EQ(m_tabs, (std::vector<std::string>{"General", "Slave", "Properties", "Stations"}));
    EXPECT_EQ(m_selectedTab, 1);
    EXPECT_EQ(Store().GetNumber("IEC.Protocol", 0), 1005u);
}

TEST_F(CIECPageTest, BooleanConversionsFollowTheProtocol)
{
    // The conversions are checked across protocol changes on one open page: DCO starts enabled,
    // goes off under 102, SEP is off under the ZIV variant too, and under the 101 slave RCO can be
    // ticked and stored.
    const SSheetRun run = Run("expect enabled \"DCO (used in C_DC_NA_1 and C_DC_TA_1)\" 1\n"
                              "choose Protocol: \"IEC 870-5-102 MASTER (unbalanced)\"\n"
                              "expect enabled \"DCO (used in C_DC_NA_1 and C_DC_TA_1)\" 0\n"
                              "expect enabled \"DIQ (used in M_DP_NA_1, M_DP_TA_1 and M_DP_TB_1)\" 0\n"
                              "choose Protocol: \"IEC 870-5-102 MASTER (unbalanced) - ZIV extensions\"\n"
                              "expect enabled \"SEP (used in M_EP_TA_1 and M_EP_TD_1)\" 0\n"
                              "choose Protocol: \"IEC 870-5-101 SLAVE (balanced)\"\n"
                              "check \"RCO (used in C_RC_NA_1 and C_RC_TA_1)\" 1\nok\n");
    EXPECT_EQ(run.error, "") << run.Transcript();
    EXPECT_EQ(Store().GetBool("IEC.UseBoolean.RCO"), 1);
    EXPECT_EQ(Store().GetNumber("IEC.Protocol", 0), 1004u);
}

TEST_F(CIECPageTest, CommonAddressSizeMirrorsTheStationAddressWhileCleared)
{
    Store().SetNumber("IEC.Octets.SlaveAddress", 2);
    // With the box cleared, #1010 is disabled and copies the slave address size: 2 at first, then
    // 1 as soon as that is typed. Ticking the box frees the field, so its 2 is stored while the
    // slave address stays at 1.
    const SSheetRun run = Run("expect check \"Common Address of ASDU:\" 0\nexpect value #1010 2\nexpect enabled #1010 0\n"
                              "set \"Slave Address:\" 1\nexpect value #1010 1\n"
                              "check \"Common Address of ASDU:\" 1\nexpect enabled #1010 1\nset #1010 2\n"
                              "check \"Force Common Address:\" 1\nexpect enabled #1075 1\nset #1075 77\nok\n");
    EXPECT_EQ(run.error, "") << run.Transcript();
    EXPECT_EQ(SIECPropertyTable::Get().OctetsCommonAddress.GetNumber(Store()), 2);
    EXPECT_EQ(Store().GetNumber("IEC.Octets.SlaveAddress", 0), 1u);
    EXPECT_EQ(Store().GetNumber("IEC.CommonAddress", 0), 77u);
    EXPECT_EQ(Store().GetBool("IEC.EnableCommonAddress"), 1);

    // Second sheet on the same store. Clearing the box makes the field show the slave size 1
    // again, but what is stored is -1, the value for "follow the slave address", and not the 1 on
    // display.
    const SSheetRun clear = Run("check \"Common Address of ASDU:\" 0\nexpect value #1010 1\nok\n");
    EXPECT_EQ(clear.error, "") << clear.Transcript();
    EXPECT_EQ(SIECPropertyTable::Get().OctetsCommonAddress.GetNumber(Store()), -1);
}

TEST_F(CIECPageTest, FailedChildStoreKeepsTheUserThereAndUndoesAProtocolChange)
{
    // With 4 in a field that takes 1 to 3, the script tries four ways out: OK, another sheet page,
    // another tab and another protocol. Each raises a message that must be answered, and each
    // leaves the user on General with the old protocol. Only after 3 is typed does OK close the
    // sheet.
    const SSheetRun run = Run("set \"Information Object Address:\" 4\nok\nanswer ok\n"
                              "expect message \"Enter an integer between 1 and 3.\"\nexpect open 1\n"
                              "tab Setup\nanswer ok\nexpect page Pelorin\n"
                              "choose #1122 Properties\nanswer ok\nexpect value #1122 General\n"
                              "choose Protocol: \"IEC 870-5-104 MASTER\"\nanswer ok\n"
                              "expect value Protocol: \"IEC 870-5-101 MASTER (unbalanced)\"\n"
                              "set \"Information Object Address:\" 3\nok\n");
    EXPECT_EQ(run.error, "") << run.Transcript();
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(Store().GetNumber("IEC.Octets.INFOOBJ", 0), 3u);
    EXPECT_EQ(Store().GetNumber("IEC.Protocol", 0), 101u);
}

TEST_F(CIECPageTest, FieldSizesTakeTheDescriptorsRanges)
{
    struct SCase {
        const char* field;
        const char* text;
        const char* message;
    };
    // The values lie just outside their ranges. 4294967296 is 2^32, one more than an unsigned
    // 32-bit number holds. The object address reports 0 to 255 for 256, although the 4 in the test
    // above is answered with 1 to 3: the message depends on how far out the value is.
    const SCase cases[] = {
        {"Slave Address:", "3", "Enter an integer between 1 and 2."},
        {"Cause of Transmission:", "0", "Enter an integer between 1 and 2."},
        {"Information Object Address:", "256", "Enter an integer between 0 and 255."},
        {"Default slave address:", "4294967296", "Enter a positive integer."},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.field);
        // The slave address needs one more answer than the others, because typing the bad size
        // already raises a message and OK then raises it again. Without that answer the box would
        // still be open when the script reaches OK.
        const SSheetRun run = Run(std::string("set \"") + c.field + "\" " + c.text + "\n" +
                                  (std::string(c.field) == "Slave Address:" ? "answer ok\n" : "") +
                                  "ok\nanswer ok\nexpect message \"" + c.message + "\"\ncancel\n");
        EXPECT_EQ(run.error, "") << run.Transcript();
        // Cancel follows the message check in the script, so this also shows that leaving by
        // Cancel raised no other message.
        EXPECT_EQ(run.lastMessage, c.message);
    }
}

} // namespace
