// The Setup page and the sheet's frame: title and tabs, channel type, connection mode, the offline
// question and the page's own defaults.

#include "tests/ui/SheetHarness.h"

#include <cstdlib>

namespace {

// Runs scripts against the whole setup sheet, starting on its Setup tab, and compares the store
// with what ok should have saved. Run builds a new sheet for each script, so values seeded just
// before it are the ones the page loads. Tests that look at the sheet object itself build their
// own SKitSheet. The language test also changes process-wide environment variables and removes
// them at its end. Controls written as # and a number in a script are addressed by their id.
class CSetupPageTest : public CStoreFixture {
protected:
    SSheetRun Run(const std::string& script)
    {
        SKitSheet kit(Store(), *m_store);
        return kit.Run(script);
    }
};

TEST_F(CSetupPageTest, TitleAndTabsInOrder)
{
    // Built here instead of through Run, because the title and the captions are read from the
    // sheet object.
    SKitSheet kit(Store(), *m_store);
    EXPECT_STREQ(kit.sheet.Title(), "Driver Pelorin v2.22.54 (Talvik v2.0.39)");
    const char* tabs[] = {"Setup", "Serial", "Ethernet", "Modem", "RAS"};
    // A fatal check, since the loop below asks for five captions by index.
    ASSERT_EQ(kit.sheet.PageCount(), 5);
    for (int i = 0; i < 5; ++i) EXPECT_STREQ(kit.sheet.PageCaption(i), tabs[i]);
    const SSheetRun run = kit.Run("expect page Setup\ncancel\n");
    EXPECT_EQ(run.error, "");
}

TEST_F(CSetupPageTest, ChannelTypeLoadsCaseInsensitiveAndEnablesItsPages)
{
    // The lower-case name still selects RAS, and ok writes it back in the list's own spelling.
    Store().SetString("IO.Type", "ras");
    // The RAS type enables the Transport field on the Ethernet tab as well as its own page, while
    // the serial Port stays disabled.
    const SSheetRun run = Run("expect value \"Physical Layer:\" RAS\n"
                              "tab Ethernet\nexpect enabled Transport: 1\nexpect enabled \"Use IPv6\" 1\n"
                              "tab RAS\nexpect enabled \"AT command:\" 1\n"
                              "tab Serial\nexpect enabled Port: 0\nok\n");
    EXPECT_EQ(run.error, "") << run.Transcript();
    EXPECT_EQ(Store().GetString("IO.Type"), "RAS");
}

TEST_F(CSetupPageTest, UnknownChannelTypeShowsNoneAndChangingItEnablesTheSerialTabAtOnce)
{
    Store().SetString("IO.Type", "Carrier pigeon");
    // No ok comes between choosing a type and looking at the Serial tab, so the enabled states
    // must follow the choice itself, not the saved setting. With Modem the Port is disabled but
    // the inter-byte delay stays enabled.
    const SSheetRun run = Run("expect value \"Physical Layer:\" None\n"
                              "choose \"Physical Layer:\" Serial\ntab Serial\nexpect enabled Port: 1\n"
                              "expect enabled \"Data bits:\" 1\ntab Setup\nchoose \"Physical Layer:\" Modem\n"
                              "tab Serial\nexpect enabled Port: 0\nexpect enabled \"Inter-byte delay (microseconds):\" 1\nok\n");
    EXPECT_EQ(run.error, "") << run.Transcript();
    EXPECT_EQ(Store().GetString("IO.Type"), "Modem");
}

// The number before the run, the text the list shows for it, and the number expected after ok.
struct SModeCase {
    std::uint32_t stored;
    const char* shown;
    std::uint32_t saved;
};

TEST_F(CSetupPageTest, ModeShowsManualForAnyValueButZeroAndKeepsIt)
{
    // The last row is the telling one: 2 is shown with the same text as 1, yet ok must keep 2 and
    // not turn it into 1.
    const SModeCase cases[] = {
        {0, "Automatic (managed by the driver)", 0},
        {1, "Manual (managed by the application)", 1},
        {2, "Manual (managed by the application)", 2},
    };
    for (const SModeCase& c : cases) {
        SCOPED_TRACE(c.stored);
        Store().SetNumber("IO.ConnectionMode", c.stored);
        const SSheetRun run = Run("expect value Mode: \"" + std::string(c.shown) + "\"\nok\n");
        EXPECT_EQ(run.error, "") << run.Transcript();
        EXPECT_EQ(Store().GetNumber("IO.ConnectionMode", 99), c.saved);
    }
    // Keeping the odd value holds only while the user leaves the list alone; choosing Automatic
    // replaces the 2 with 0.
    Store().SetNumber("IO.ConnectionMode", 2);
    const SSheetRun run = Run("choose Mode: \"Automatic (managed by the driver)\"\nok\n");
    EXPECT_EQ(run.error, "") << run.Transcript();
    EXPECT_EQ(Store().GetNumber("IO.ConnectionMode", 99), 0u);
}

TEST_F(CSetupPageTest, EnableRulesFollowTheChecksAndTheMode)
{
    // Each field follows its own check box, but Manual mode also disables the retry box and
    // #53023, although "Give up after" was checked before. The log file and non-responsive fields
    // are still unlocked by their boxes while the mode is Manual.
    const SSheetRun run = Run("expect enabled #53020 0\ncheck \"Retry failed connection every\" 1\n"
                              "expect enabled #53020 1\nexpect enabled #53023 0\ncheck \"Give up after\" 1\n"
                              "expect enabled #53023 1\nchoose Mode: \"Manual (managed by the application)\"\n"
                              "expect enabled \"Retry failed connection every\" 0\nexpect enabled #53023 0\n"
                              "expect enabled #51023 0\ncheck \"Log to File:\" 1\nexpect enabled #51023 1\n"
                              "expect enabled #53024 0\ncheck \"Disconnect if non-responsive for\" 1\n"
                              "expect enabled #53024 1\nok\n");
    EXPECT_EQ(run.error, "") << run.Transcript();
}

TEST_F(CSetupPageTest, SavedPageStoresItsOwnDefaults)
{
    // The script changes nothing, so the values below come from the page's own defaults, written
    // by ok.
    const SSheetRun run = Run("ok\n");
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(Store().GetNumber("IO.RecoverPeriodSec", 0), 60u);
    EXPECT_EQ(Store().GetNumber("IO.GiveUpTries", 0), 1u);
    EXPECT_EQ(Store().GetString("IO.Type"), "None");
    EXPECT_TRUE(Store().HasSetting("IO.Debug"));
}

// A null variable means that it is unset for the case. The opening is only the start of the
// expected message, and stored is both the state of the check box after the answer and the saved
// value.
struct SOfflineCase {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    const char* answer;
    const char* opening;
    std::int32_t stored;
};

TEST_F(CSetupPageTest, OfflineQuestionInTheUsersLanguage)
{
    // The last two rows fix the precedence: LC_MESSAGES wins over LANG, and LC_ALL wins over both,
    // so "C" gives English although the other two ask for Portuguese.
    const SOfflineCase cases[] = {
        {nullptr, nullptr, "en_US.UTF-8", "no", "You configured the driver to start OFFLINE.", 0},
        {nullptr, nullptr, "en_US.UTF-8", "yes", "You configured the driver to start OFFLINE.", 1},
        {nullptr, nullptr, "pt_BR.UTF-8", "no", "Você configurou o driver para iniciar OFFLINE", 0},
        {nullptr, "pt_BR.UTF-8", "en_US.UTF-8", "yes", "Você configurou", 1},
        {"C", "pt_BR.UTF-8", "pt_BR.UTF-8", "no", "You configured", 0},
    };
    for (const SOfflineCase& c : cases) {
        SCOPED_TRACE(std::string(c.lang) + " " + c.answer);
        // The box has to start clear, as checking it is what brings up the question.
        Store().SetBool("IO.StartOffline", 0);
        // Only the first pair names its type; the braced pairs after it take that type from it.
        for (auto [name, value] : {std::pair{"LC_ALL", c.lcAll}, {"LC_MESSAGES", c.lcMessages}, {"LANG", c.lang}}) {
            if (value) {
                setenv(name, value, 1);
            } else {
                // Unsetting keeps a value from the previous case, or from the environment the
                // tests run in, out of this one.
                unsetenv(name);
            }
        }
        const SSheetRun run = Run(std::string("check \"Start driver OFFLINE\" 1\nanswer ") + c.answer +
                                  "\nexpect check \"Start driver OFFLINE\" " + std::to_string(c.stored) + "\nok\n");
        EXPECT_EQ(run.error, "") << run.Transcript();
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(run.lastMessage.rfind(c.opening, 0), 0u) << run.lastMessage;
        EXPECT_EQ(Store().GetBool("IO.StartOffline"), c.stored);
    }
    // The last case leaves all three variables set, and they would otherwise reach later tests in
    // the same process.
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    unsetenv("LANG");
    EXPECT_NE(CSetupPage::OfflineQuestion().find("N1=-1; N2=0; N3=0; N4=4).\n\nAre you sure"), std::string::npos);
}

} // namespace
