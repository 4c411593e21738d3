// The dialog model through the script backend: typed exchange, handlers only for the user, and
// what OK, Cancel and a failed save write.

#include "tests/ui/SheetHarness.h"
#include "ui/model/CDataExchange.h"

#include <cstdint>

namespace {

// Control ids of the typed page, one for each value type exchanged; kRanged is a second unsigned
// field that also gets a range check.
enum : int { kOctet = 1, kUnsigned = 2, kSigned = 3, kReal = 4, kText = 5, kRanged = 6 };

// The data behind the page. The numbers all differ, so a mix-up between two controls shows, and
// saves counts completed saves, which tells a save of unchanged values from no save at all.
struct SValues {
    std::uint8_t octet = 7;
    std::uint32_t number = 8;
    std::int32_t integer = -9;
    double real = 1.5;
    std::string text = "a\r\nb";
    std::uint32_t ranged = 2;
    int saves = 0;
};

// Holds its SValues by reference, so they must be declared before the page and outlive it.
class CTypedPage : public CPropertyPage {
public:
    explicit CTypedPage(SValues& values, const char* caption = "Typed") : CPropertyPage(MakeTemplate(caption)), m_values(values)
    {
        On(kText, ENotify::Changed, [this] { ++m_changes; });
    }
    void DoDataExchange(CDataExchange& dx) override
    {
        // The exchange works on a copy, and m_values is replaced only after every field has
        // passed. If the octet is good and the unsigned field is not, the new octet reaches v at
        // most and is dropped with it.
        SValues v = m_values;
        dx.Text(kOctet, v.octet);
        dx.Text(kUnsigned, v.number);
        dx.Text(kSigned, v.integer);
        dx.Text(kReal, v.real);
        dx.Text(kText, v.text);
        dx.Text(kRanged, v.ranged);
        // Has to follow the Text call for the same control, since it checks the number that call
        // has just put into v.ranged.
        dx.Range(kRanged, v.ranged, 1u, 3u);
        if (dx.IsSaving() && !dx.Failed()) {
            v.saves = m_values.saves + 1;
            m_values = v;
        }
    }
    int m_changes = 0;

private:
    static SDialogTemplate MakeTemplate(const char* caption)
    {
        using namespace dlg;
        SDialogTemplate t;
        t.id = 900;
        t.caption = caption;
        // The scripts address each edit by the label in front of it, such as Octet:, so a changed
        // caption here breaks the scripts below.
        t.controls = {Label(kStaticId, "Octet:", 0, 0, 40),    Number(kOctet, 40, 0, 40),
                      Label(kStaticId, "Unsigned:", 0, 14, 40), Number(kUnsigned, 40, 14, 40),
                      Label(kStaticId, "Signed:", 0, 28, 40),   Edit(kSigned, 40, 28, 40, pelorin_ui::kStyleMinus),
                      Label(kStaticId, "Real:", 0, 42, 40),     Edit(kReal, 40, 42, 40),
                      Label(kStaticId, "Text:", 0, 56, 40),     Edit(kText, 40, 56, 40, pelorin_ui::kStyleMultiLine),
                      Label(kStaticId, "Ranged:", 0, 70, 40),   Number(kRanged, 40, 70, 40)};
        return t;
    }
    SValues& m_values;
};

struct SExchangeCase {
    const char* control;
    const char* text;
    const char* message; // null: saved
};

// Most cases sit on either side of a limit: 4294967295 is the largest 32-bit unsigned number and
// is saved, 4294967296 is refused; 2147483648 is one more than a signed 32-bit number holds. An
// empty number field is refused too, and a comma does not count as a decimal point.
const SExchangeCase kCases[] = {
    {"Unsigned:", "4294967296", kMsgPositiveInteger},
    {"Unsigned:", "-1", kMsgPositiveInteger},
    {"Unsigned:", "", kMsgPositiveInteger},
    {"Unsigned:", "4294967295", nullptr},
    {"Signed:", "-1", nullptr},
    {"Signed:", "2147483648", kMsgInteger},
    {"Signed:", "", kMsgInteger},
    {"Real:", "2,5", kMsgNumber},
    {"Real:", "2.5", nullptr},
    {"Octet:", "256", kMsgOctet},
    {"Octet:", "-1", kMsgOctet},
    {"Octet:", "255", nullptr},
    {"Ranged:", "4", "Enter an integer between 1 and 3."},
    {"Ranged:", "3", nullptr},
};

TEST(CDataExchangeTest, TypedExchangeAsTable)
{
    for (const SExchangeCase& c : kCases) {
        SCOPED_TRACE(std::string(c.control) + " '" + c.text + "'");
        SValues values;
        CTypedPage page(values);
        CPropertySheet sheet("Typed");
        sheet.AddPage(page);
        // Both parts are quoted so that an empty text still counts as an argument.
        std::string script = "set \"" + std::string(c.control) + "\" \"" + c.text + "\"\nok\n";
        // The box is answered before its message is checked, because a script that goes on past an
        // open box fails. The sheet must still be open after the refusal, so cancel has to close
        // it.
        if (c.message) script += "answer ok\nexpect message \"" + std::string(c.message) + "\"\nexpect open 1\ncancel\n";
        const SSheetRun run = RunSheetScript(sheet, script);
        EXPECT_EQ(run.error, "") << run.Transcript();
        if (c.message) {
            EXPECT_EQ(run.result, 0);
            EXPECT_EQ(values.saves, 0) << "nothing of the page is written";
        } else {
            EXPECT_EQ(run.result, 1);
            EXPECT_EQ(values.saves, 1);
        }
    }
}

TEST(CDataExchangeTest, LoadShowsTextsLocaleFreeAndRoundTripsThem)
{
    SValues values;
    values.real = 2.5;
    CTypedPage page(values);
    CPropertySheet sheet("Typed");
    sheet.AddPage(page);
    // The -9 is the default of SValues. Nothing is edited before ok, so the save writes back
    // exactly the texts that the load produced.
    const SSheetRun run = RunSheetScript(sheet, "expect value Real: 2.5\nexpect value Signed: -9\nok\n");
    EXPECT_EQ(run.error, "") << run.Transcript();
    EXPECT_EQ(values.text, "a\r\nb") << "a text the user did not touch comes back byte for byte";
    EXPECT_EQ(values.real, 2.5);
}

TEST(CDataExchangeTest, FailedControlGetsFocusWithItsTextSelected)
{
    SValues values;
    CTypedPage page(values);
    CPropertySheet sheet("Typed");
    sheet.AddPage(page);
    // Both fields are bad, and the one typed last is the one reported: the order in DoDataExchange
    // decides, not the order of typing.
    const SSheetRun run = RunSheetScript(sheet, "set Unsigned: 12x\nset Octet: 300\nok\nanswer ok\ncancel\n");
    EXPECT_EQ(run.error, "") << run.Transcript();
    // The octet comes first in the exchange: it fails, and the unsigned field is never looked at.
    EXPECT_EQ(run.lastMessage, kMsgOctet);
    const CControl* octet = page.GetControl(kOctet);
    EXPECT_TRUE(octet->HasFocus());
    EXPECT_EQ(octet->GetSelStart(), 0);
    // 300 has three characters, so 0 to 3 is the whole text.
    EXPECT_EQ(octet->GetSelEnd(), 3);
    EXPECT_FALSE(page.GetControl(kUnsigned)->HasFocus());
}

TEST(CDataExchangeTest, LoadRunsNoHandlerUserTypingDoes)
{
    SValues values;
    CTypedPage page(values);
    CPropertySheet sheet("Typed");
    sheet.AddPage(page);
    // Opens the sheet without a script, so a change counted up to here could come only from the
    // load. UpdateData(false) below then loads the page a second time.
    sheet.Start();
    EXPECT_EQ(page.m_changes, 0);
    page.UpdateData(false);
    EXPECT_EQ(page.m_changes, 0);
    const SSheetRun run = RunSheetScript(sheet, "set Text: x\nok\n");
    EXPECT_EQ(page.m_changes, 1);
    EXPECT_EQ(values.text, "x");
}

TEST(CDataExchangeTest, FailedSaveKeepsTheTabCancelWritesNothingOkSavesTheActivePage)
{
    SValues first;
    SValues second;
    CTypedPage one(first, "One");
    CTypedPage two(second, "Two");
    CPropertySheet sheet("Two pages");
    sheet.AddPage(one);
    sheet.AddPage(two);
    // abc keeps the sheet on page One when the script asks for Two. Once 5 is typed the same tab
    // change goes through, and the 9 typed on Two is then thrown away by cancel.
    SSheetRun run = RunSheetScript(sheet,
                                   "set Unsigned: abc\ntab Two\nanswer ok\nexpect page One\nexpect message \"Enter a "
                                   "positive integer.\"\nset Unsigned: 5\ntab Two\nset Octet: 9\ncancel\n");
    EXPECT_EQ(run.error, "") << run.Transcript();
    EXPECT_EQ(run.result, 0);
    // Leaving the first tab saved it; the second page's edit was never saved.
    EXPECT_EQ(first.number, 5u);
    EXPECT_EQ(second.saves, 0);

    SValues third;
    CTypedPage three(third, "Three");
    SValues fourth;
    CTypedPage four(fourth, "Four");
    CPropertySheet ok("OK");
    ok.AddPage(three);
    ok.AddPage(four);
    // The tab change saves Three and ok saves Four, the active page. A count of 1 for third shows
    // that ok did not save it again.
    run = RunSheetScript(ok, "tab Four\nset Octet: 200\nok\n");
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(fourth.octet, 200);
    EXPECT_EQ(third.saves, 1) << "leaving the first tab saved it once";
}

struct SScriptFailure {
    const char* script;
    const char* error; // a part of the error
};

// Each script fails for a different reason. The third relies on the octet starting at 7, and the
// fourth is faulty only because neither ok nor cancel follows the edit.
const SScriptFailure kFailures[] = {
    {"set Octet: 999\nok\nexpect open 1\n", "unanswered message box"},
    {"set Nowhere: 1\nok\n", "no control 'Nowhere:'"},
    {"expect value Octet: 8\nok\n", "expected '8' in 'Octet:'"},
    {"set Octet: 9\n", "the script ended with the sheet open"},
    {"answer yes\n", "no message box to answer"},
    {"screenshot ../x\nok\n", "a screenshot name"},
};

TEST(CDataExchangeTest, ScriptFailuresEndInCancelWithAClearError)
{
    for (const SScriptFailure& f : kFailures) {
        SCOPED_TRACE(f.script);
        SValues values;
        CTypedPage page(values);
        CPropertySheet sheet("Typed");
        sheet.AddPage(page);
        const SSheetRun run = RunSheetScript(sheet, f.script);
        // A failed script leaves the sheet as cancel would: result 0, closed, and nothing saved.
        EXPECT_EQ(run.result, 0);
        EXPECT_FALSE(sheet.IsOpen());
        EXPECT_NE(run.error.find(f.error), std::string::npos) << run.error;
        EXPECT_EQ(values.saves, 0);
    }
}

TEST(CDataExchangeTest, ActionOnDisabledControlFails)
{
    SValues values;
    CTypedPage page(values);
    CPropertySheet sheet("Typed");
    sheet.AddPage(page);
    // The sheet is started first and the octet disabled on the open page, so the script meets a
    // control that exists but may not be edited.
    sheet.Start();
    page.EnableControl(kOctet, false);
    const SSheetRun run = RunSheetScript(sheet, "set Octet: 1\nok\n");
    EXPECT_EQ(run.result, 0);
    EXPECT_NE(run.error.find("is disabled"), std::string::npos) << run.error;
}

} // namespace
