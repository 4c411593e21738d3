// The "Master" tab: its enable rules for each controlling role and check box, the one range check
// (link retries 0..10) and the fifteen settings it writes.

#include "tests/ui/IECSheetHarness.h"

#include <map>

namespace {

class CIECMasterPageTest : public CIECSheetFixture {};

// The controls of the page and when each is enabled, as the rules read.
struct SRule {
    int id;
    // Takes the protocol and the state of the five check boxes, and gives whether the control must
    // be enabled. It is a plain function pointer, so the lambdas in the table cannot capture
    // anything.
    bool (*enabled)(std::uint32_t protocol, bool gi, bool giRepeat, bool cs, bool csRepeat, bool test);
};

// 101, 104 and 1003 have the controlling role in these rules; for other protocols most of the page
// is disabled.
bool Controlling(std::uint32_t p) { return p == 101 || p == 104 || p == 1003; }
// The controlling protocols without 104. With 104 and every box checked, the first seventeen rules
// of the table give enabled and the last six disabled.
bool Serial(std::uint32_t p) { return p == 101 || p == 1003; }

// A dependent control needs the whole chain above it. #1031 wants a controlling protocol, gi and
// its repeat box, so a repeat box left checked under a cleared gi does not enable it.
const SRule kRules[] = {
    {1067, [](std::uint32_t p, bool, bool, bool, bool, bool) { return Controlling(p); }},
    {1026, [](std::uint32_t p, bool, bool, bool, bool, bool) { return Controlling(p); }},
    {1069, [](std::uint32_t p, bool, bool, bool, bool, bool) { return Controlling(p); }},
    {1030, [](std::uint32_t p, bool, bool, bool, bool, bool) { return Controlling(p); }},
    {1121, [](std::uint32_t p, bool, bool, bool, bool, bool) { return Controlling(p); }},
    {1036, [](std::uint32_t p, bool, bool, bool, bool, bool) { return Controlling(p); }},
    {1120, [](std::uint32_t p, bool, bool, bool, bool, bool) { return Controlling(p); }},
    {1044, [](std::uint32_t p, bool, bool, bool, bool, bool) { return Controlling(p); }},
    {1119, [](std::uint32_t p, bool, bool, bool, bool, bool) { return Controlling(p); }},
    {1071, [](std::uint32_t p, bool, bool, bool, bool, bool) { return Controlling(p); }},
    {1032, [](std::uint32_t p, bool gi, bool, bool, bool, bool) { return Controlling(p) && gi; }},
    {1113, [](std::uint32_t p, bool gi, bool, bool, bool, bool) { return Controlling(p) && gi; }},
    {1115, [](std::uint32_t p, bool gi, bool, bool, bool, bool) { return Controlling(p) && gi; }},
    {1031, [](std::uint32_t p, bool gi, bool r, bool, bool, bool) { return Controlling(p) && gi && r; }},
    {1035, [](std::uint32_t p, bool, bool, bool cs, bool, bool) { return Controlling(p) && cs; }},
    {1038, [](std::uint32_t p, bool, bool, bool cs, bool r, bool) { return Controlling(p) && cs && r; }},
    {1039, [](std::uint32_t p, bool, bool, bool, bool, bool t) { return Controlling(p) && t; }},
    {1116, [](std::uint32_t p, bool, bool, bool, bool, bool) { return Serial(p); }},
    {1037, [](std::uint32_t p, bool, bool, bool, bool, bool) { return Serial(p); }},
    {1118, [](std::uint32_t p, bool, bool, bool, bool, bool) { return Serial(p); }},
    {1029, [](std::uint32_t p, bool, bool, bool, bool, bool) { return Serial(p); }},
    {1117, [](std::uint32_t p, bool, bool, bool, bool, bool) { return Serial(p) || p == 1004; }},
    {1025, [](std::uint32_t p, bool, bool, bool, bool, bool) { return Serial(p) || p == 1004; }},
};

TEST_F(CIECMasterPageTest, EnableRulesFollowTheProtocolAndTheCheckBoxes)
{
    struct SChecks {
        bool gi, giRepeat, cs, csRepeat, test;
    };
    // Not every combination, but those that separate the rules. The fourth has the interrogation
    // repeat set without interrogation itself, where #1031 must stay disabled; the fifth turns on
    // clock synchronization with its repeat alone.
    const SChecks checks[] = {
        {false, false, false, false, false}, {true, false, false, false, false}, {true, true, false, false, false},
        {false, true, true, false, true},    {false, false, true, true, false},  {true, true, true, true, true},
    };
    // For 102 and 1001 every rule in the table gives disabled, whatever the boxes say. With six
    // sets of boxes for each of the five protocols, the loops make thirty runs.
    for (std::uint32_t protocol : {101u, 1003u, 104u, 102u, 1001u}) {
        for (const SChecks& c : checks) {
            SCOPED_TRACE("protocol " + std::to_string(protocol) + " gi " + std::to_string(c.gi) + std::to_string(c.giRepeat) +
                         " cs " + std::to_string(c.cs) + std::to_string(c.csRepeat) + " test " + std::to_string(c.test));
            // Written before Run, because the page takes its first state from the store.
            Store().SetNumber("IEC.Protocol", protocol);
            Store().SetNumber("IEC.Interrogate.AutoRun", c.gi);
            Store().SetNumber("IEC.Interrogate.Repeat", c.giRepeat);
            Store().SetNumber("IEC.ClockSync.AutoRun", c.cs);
            Store().SetNumber("IEC.ClockSync.Repeat", c.csRepeat);
            Store().SetNumber("IEC.TestCommand.Enabled", c.test);
            std::string script = "choose #1122 Master\n";
            // The expected states of all controls go into one script, so each combination opens
            // the sheet only once.
            for (const SRule& rule : kRules) {
                const bool on = rule.enabled(protocol, c.gi, c.giRepeat, c.cs, c.csRepeat, c.test);
                script += "expect enabled #" + std::to_string(rule.id) + (on ? " 1\n" : " 0\n");
            }
            // Only the enabled states matter here, so the sheet is left without ok.
            const SSheetRun run = Run(script + "cancel\n");
            EXPECT_EQ(run.error, "") << run.Transcript();
        }
    }
}

TEST_F(CIECMasterPageTest, ClickingACheckBoxStoresThePageAndFollowsTheRules)
{
    Store().SetNumber("IEC.Interrogate.AutoRun", 0);
    // Walks down the chain by clicks: interrogation enables #1032 but not yet #1031, which follows
    // only when #1032 is checked too. The clock and test command boxes do the same for #1038 and
    // #1039.
    const SSheetRun run = Run("choose #1122 Master\nexpect enabled #1032 0\nset #1044 9\n"
                              "check \"Auto-run general interrogation\" 1\nexpect enabled #1032 1\nexpect enabled #1031 0\n"
                              "check #1032 1\nexpect enabled #1031 1\nset #1031 120\n"
                              "check \"Auto-run clock synchronization\" 1\ncheck #1035 1\nexpect enabled #1038 1\n"
                              "check \"Send when App Layer is idle (sec):\" 1\nexpect enabled #1039 1\ncancel\n");
    EXPECT_EQ(run.error, "") << run.Transcript();
    // Each click stored the whole page, the timeout typed before it included.
    EXPECT_EQ(Store().GetNumber("IEC.Interrogate.AutoRun", 0), 1u);
    // The script ends in cancel, so this 9 can have reached the store only through a click made
    // after it was typed.
    EXPECT_EQ(Store().GetNumber("IEC.AppTimeout", 0), 9u);
    EXPECT_EQ(Store().GetNumber("IEC.TestCommand.Enabled", 0), 1u);
}

TEST_F(CIECMasterPageTest, LinkRetriesTakeZeroToTenOnly)
{
    // 11 is the first value above the range. The refused ok leaves the sheet open, and cancel then
    // ends it without another save.
    SSheetRun run = Run("choose #1122 Master\nset \"Link layer retries:\" 11\nok\nanswer ok\n"
                        "expect message \"Enter an integer between 0 and 10.\"\nexpect open 1\ncancel\n");
    EXPECT_EQ(run.error, "") << run.Transcript();
    // The focus went back to the field, its text selected; nothing was written.
    const CControl* retries = Page().GetMasterPage().GetControl(1037);
    EXPECT_TRUE(retries->HasFocus());
    EXPECT_EQ(retries->GetSelStart(), 0);
    // 11 has two characters, so 0 to 2 is the whole text.
    EXPECT_EQ(retries->GetSelEnd(), 2);
    EXPECT_FALSE(Store().HasSetting("IEC.LinkRetries"));
    // A save of the page writes this setting even if nobody touched it, so its absence shows that
    // no part of the page was stored, not just that the bad field was left out.
    EXPECT_FALSE(Store().HasSetting("IEC.Interrogate.WaitACTTERM"));

    // The upper limit itself is accepted. This run uses the same store, which the refused one left
    // without these settings.
    run = Run("choose #1122 Master\nset \"Link layer retries:\" 10\nok\n");
    EXPECT_EQ(run.error, "") << run.Transcript();
    // The fallback 99 lies outside the range, so a missing setting cannot pass for a stored 10.
    EXPECT_EQ(Store().GetNumber("IEC.LinkRetries", 99), 10u);
}

TEST_F(CIECMasterPageTest, StoresTheFifteenSettingsWithTheirDefaultsWhenAbsent)
{
    // None of the fifteen keys is in the store at the start, so the values shown are defaults.
    // Only the polling rate is changed, from 100 to 250.
    const SSheetRun run = Run("choose #1122 Master\nexpect value \"App Layer Timeout (sec):\" 4\n"
                              "expect value \"Slave polling rate (ms):\" 100\nexpect check \"Wait ACTTERM\" 1\n"
                              "set \"Slave polling rate (ms):\" 250\nok\n");
    EXPECT_EQ(run.error, "") << run.Transcript();
    // Except for the 250 typed in the script, these are the defaults, which ok has to write out as
    // well.
    const std::map<std::string, std::uint32_t> expected = {
        {"IEC.Interrogate.AutoRun", 0},    {"IEC.Interrogate.PollTime", 60}, {"IEC.Interrogate.Repeat", 0},
        {"IEC.ClockSync.AutoRun", 0},      {"IEC.ClockSync.PollTime", 60},   {"IEC.ClockSync.Repeat", 0},
        {"IEC.Interrogate.WaitACTTERM", 1}, {"IEC.Interrogate.ProcessAtEnd", 0}, {"IEC.AppTimeout", 4},
        {"IEC.LinkRetries", 0},            {"IEC.SlavePollTime", 250},       {"IEC.SlaveReactivate", 30},
        {"IEC.WaitEI", 0},                 {"IEC.TestCommand.Enabled", 0},   {"IEC.TestCommand.IdleTimeSec", 15},
    };
    for (const auto& [key, value] : expected) {
        // Needed beside the value check, because a setting that is absent and one stored with its
        // default would look alike to a reader that fills in defaults. The fallback 12345 below
        // matches no expected value for the same reason.
        EXPECT_TRUE(Store().HasSetting(key.c_str())) << key;
        EXPECT_EQ(Store().GetNumber(key.c_str(), 12345), value) << key;
    }
}

TEST_F(CIECMasterPageTest, ABadNumberWritesNoneOfThePage)
{
    // 4294967296 is one more than a 32-bit unsigned number holds. The timeout of 7 is good by
    // itself, so it shows whether one bad field holds back the others.
    const SSheetRun run = Run("choose #1122 Master\nset \"Slave polling rate (ms):\" 4294967296\n"
                              "set \"App Layer Timeout (sec):\" 7\nok\nanswer ok\n"
                              "expect message \"Enter a positive integer.\"\ncancel\n");
    EXPECT_EQ(run.error, "") << run.Transcript();
    // The good 7 is not stored either: the page is written as a whole or not at all.
    EXPECT_FALSE(Store().HasSetting("IEC.AppTimeout"));
    EXPECT_FALSE(Store().HasSetting("IEC.SlavePollTime"));
}

} // namespace
