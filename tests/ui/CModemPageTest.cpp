// The Modem and RAS pages: the modem list (filled once, an unknown id kept), the settings dialog
// hook, and the enable rules of both.

#include "kit/channels/CTapi.h"
#include "tests/support/CModemListFile.h"
#include "tests/ui/SheetHarness.h"

namespace {

class CModemPageTest : public CStoreFixture {
protected:
    void SetUp() override
    {
        CStoreFixture::SetUp();
        Store().SetString("IO.Type", "Modem");
    }
    SSheetRun Run(const std::string& script, bool withDialog = false)
    {
        SKitSheet kit(Store(), *m_store);
        // The lister counts its calls and offers ids 5 and 7. What gets stored is the id and not
        // the position, so "Spare modem" must end up as 7. The count runs on over several Runs in
        // one test, because it lives in the fixture and not in the kit.
        kit.modem.SetModemLister([this](std::vector<CModemPage::SModem>& out) {
            ++m_listed;
            out = {{"Line modem", 5}, {"Spare modem", 7}};
            return true;
        });
        // Installed only on request; the lambda records the id it is given and reports success.
        if (withDialog) {
            kit.modem.SetModemConfigurator([this](std::uint32_t id) {
                m_configured.push_back(id);
                return true;
            });
        }
        SSheetRun run = kit.Run("tab Modem\n" + script);
        return run;
    }
    int m_listed = 0;
    std::vector<std::uint32_t> m_configured;
};

TEST_F(CModemPageTest, ListIsFilledWhenOpenedAndStoresTheItemData)
{
    // The list is opened again after a modem was chosen. That must neither call the lister a
    // second time nor lose the choice before OK.
    const SSheetRun run = Run("expect value \"Select the modem to use:\" \"(default modem)\"\n"
                              "choose \"Select the modem to use:\" \"Spare modem\"\nset \"Dial Number:\" 555\n"
                              "dropdown \"Select the modem to use:\"\nok\n");
    EXPECT_EQ(run.error, "") << run.Transcript();
    EXPECT_EQ(m_listed, 1) << "filled once";
    EXPECT_EQ(Store().GetNumber("IO.TAPI.ModemID", 0), 7u);
    EXPECT_EQ(Store().GetString("IO.TAPI.PhoneNumber"), "555");
    // Every wait cursor that was set while filling the list must have been taken back.
    EXPECT_EQ(run.waitCursorDepth, 0);
}

TEST_F(CModemPageTest, StoredIdFillsTheListAtOnceAndAnUnknownIdIsKept)
{
    // A stored id needs its name shown right away, so the list is filled without anyone opening
    // it.
    Store().SetNumber("IO.TAPI.ModemID", 5);
    SSheetRun run = Run("expect value \"Select the modem to use:\" \"Line modem\"\nok\n");
    EXPECT_EQ(run.error, "") << run.Transcript();
    EXPECT_EQ(m_listed, 1);
    // 1234 is not among the listed ids, so nothing is selected. OK must keep the id and not
    // replace it by a default.
    Store().SetNumber("IO.TAPI.ModemID", 1234);
    run = Run("expect value \"Select the modem to use:\" \"\"\nok\n");
    EXPECT_EQ(run.error, "") << run.Transcript();
    EXPECT_EQ(Store().GetNumber("IO.TAPI.ModemID", 0), 1234u);
}

TEST_F(CModemPageTest, SettingsButtonOpensTheHookOrSaysItCannot)
{
    // First run: no modem is stored and no configurator is set, so the button ends in a message.
    // Second run: id 7 is stored and the hook is set, so no box opens and no answer is scripted.
    SSheetRun run = Run("click \"Modem settings...\"\nanswer ok\nexpect message \"Failed to open modem settings dialog!\"\nok\n");
    EXPECT_EQ(run.error, "") << run.Transcript();
    Store().SetNumber("IO.TAPI.ModemID", 7);
    run = Run("click \"Modem settings...\"\nok\n", true);
    EXPECT_EQ(run.error, "") << run.Transcript();
    // Compares the whole list, so the hook must have been called exactly once, with the stored id.
    EXPECT_EQ(m_configured, std::vector<std::uint32_t>{7});
}

TEST_F(CModemPageTest, PagesFollowTheChannelType)
{
    // The two channel types are mirror images: under Modem the incoming-call box is enabled and
    // the AT command is not, and under RAS it is the other way round.
    SSheetRun run = Run("expect enabled \"Accept incoming calls\" 1\ntab RAS\nexpect enabled \"AT command:\" 0\nok\n");
    EXPECT_EQ(run.error, "") << run.Transcript();
    Store().SetString("IO.Type", "RAS");
    // The command holds a comma and a space, which must reach the store unchanged.
    run = Run("expect enabled \"Accept incoming calls\" 0\ntab RAS\nset \"AT command:\" \"ATD 12, 34\"\n"
              "set \"Connection timeout:\" 30\nok\n");
    EXPECT_EQ(run.error, "") << run.Transcript();
    EXPECT_EQ(Store().GetString("IO.RAS.ATCommand"), "ATD 12, 34");
    EXPECT_EQ(Store().GetNumber("IO.RAS.CommandTimeoutSec", 0), 30u);
}

// Unlike the fixture above, this one sets no lister or configurator, so the modems come from the
// list file that each test writes.
class CModemListPageTest : public CStoreFixture {
protected:
    void SetUp() override
    {
        CStoreFixture::SetUp();
        Store().SetString("IO.Type", "Modem");
    }
};

TEST_F(CModemListPageTest, ModemFileGivesTheListAndItsSettingsDialog)
{
    // The number in the section head is the modem's id: choosing Line A must store 7.
    CModemListFile modems("[modem 7]\nname = Line A\ndevice = /dev/null\nspeed = 19200\ndial = ATDP\n"
                          "[modem 9]\nname = Line B\ndevice = /dev/zero\n");
    Store().SetNumber("IO.TAPI.ModemID", 9);
    SKitSheet kit(Store(), *m_store);
    // The stored 9 shows Line B first. After Line A is chosen, the dialog must show that modem's
    // entries and the path of the list file. The first ok closes the dialog and returns to the
    // Modem page; the second closes the sheet.
    const SSheetRun run = kit.Run("tab Modem\nexpect value \"Select the modem to use:\" \"Line B\"\n"
                                  "choose \"Select the modem to use:\" \"Line A\"\nclick \"Modem settings...\"\n"
                                  "expect title \"Modem settings\"\nexpect value Name: \"Line A\"\n"
                                  "expect value Device: /dev/null\nexpect value Speed: 19200\n"
                                  "expect value \"Dial string:\" ATDP\nexpect value \"Modem list:\" \"" + modems.Path() +
                                  "\"\nok\nexpect page Modem\nok\n");
    EXPECT_EQ(run.error, "") << run.Transcript();
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(Store().GetNumber("IO.TAPI.ModemID", 0), 7u);
}

TEST_F(CModemListPageTest, UnknownIdIsKeptAndNoDialogHookFails)
{
    CModemListFile modems("[modem 7]\nname = Line A\ndevice = /dev/null\n");
    Store().SetNumber("IO.TAPI.ModemID", 1234);
    SKitSheet kit(Store(), *m_store);
    // The presenter is set through a static call and so outlives this test. The old one is kept,
    // and an empty one makes the settings button fail.
    const auto previous = CTapi::SetConfigDialogPresenter({});
    const SSheetRun run = kit.Run("tab Modem\nexpect value \"Select the modem to use:\" \"\"\n"
                                  "click \"Modem settings...\"\nanswer ok\n"
                                  "expect message \"Failed to open modem settings dialog!\"\nok\n");
    // Put back before the checks, and with no ASSERT in between that could leave the function
    // early, so later tests find the presenter they expect.
    CTapi::SetConfigDialogPresenter(previous);
    EXPECT_EQ(run.error, "") << run.Transcript();
    EXPECT_EQ(Store().GetNumber("IO.TAPI.ModemID", 0), 1234u);
}

} // namespace
