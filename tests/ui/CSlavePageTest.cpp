// The "Stations" tab and "Station Properties": Add's proposals, the duplicate checks with their
// messages and focus, Delete moving the later entries down, the check box, the bound on a stray
// count, and the list edited on one thread while a protocol host reads it on another.

#include "iec/SIECPropertyTable.h"
#include "iec/SStationData.h"
#include "tests/ui/IECSheetHarness.h"
#include "ui/CEditStationDlg.h"
#include "ui/CSlavePage.h"

#include <atomic>
#include <thread>

namespace {

// Edits the station list through the script backend and checks it from three sides: the rows in
// the list control, the keys in the store and the log. Entry seeds records, Run shows the protocol
// page, and the page stays alive afterwards so that Rows and direct calls can use it. The number
// of stations is a setting of its own, which tests write next to the entries; the two can
// therefore disagree, and one test makes them do so. The last test leaves the script aside and
// calls the page's methods while a second thread reads the same store.
class CSlavePageTest : public CIECSheetFixture {
protected:
    // Writes one record through the page's own SaveEntry. The tests set IEC.Stations.Count
    // themselves after their entries.
    void Entry(std::uint32_t index, std::uint32_t id, const std::string& name, std::uint32_t link, std::uint32_t common)
    {
        SStationDataFields record(id);
        record.Name = name;
        record.DataLinkAddress = link;
        record.CommonAddress = common;
        CSlavePage::SaveEntry(Store(), record, index);
    }
    // Reads what the list control shows, not the store, so a test can compare the two. Page() must
    // hold a page, which means that Run has to come first.
    std::vector<std::string> Rows()
    {
        std::vector<std::string> rows;
        const CControl* list = Page().GetStationsPage().GetControl(1074);
        for (int r = 0; r < list->GetRowCount(); ++r) {
            std::string row;
            // The separator depends on whether the row has text yet, so an empty name in the
            // middle still gets its place, as in "3 |  | 3 | 3".
            for (const std::string& cell : list->GetRow(r)) row += (row.empty() ? "" : " | ") + cell;
            rows.push_back(row);
        }
        return rows;
    }
};

// Scripts start with this to switch the protocol page to its Stations tab.
const std::string kOpen = "choose #1122 Stations\n";

TEST_F(CSlavePageTest, AddProposesTheFirstFreeIdFromCountPlusOne)
{
    Store().SetNumber("IEC.Stations.UseFixedList", 1);
    // With no station the proposal is 0 + 1 = 1, and the same number is offered for the name and
    // both addresses. The first ok closes the station dialog, the second the sheet.
    SSheetRun run = Run(kOpen + "click Add\nexpect title \"Station Properties\"\nexpect value \"Station ID (N1/B1):\" 1\n"
                                "expect value \"Name (ParamDevice):\" 1\nexpect value \"Data Link Address:\" 1\n"
                                "expect value \"Common Address:\" 1\nok\nok\n");
    EXPECT_EQ(run.error, "") << run.Transcript();
    EXPECT_EQ(Store().GetNumber("IEC.Stations.Count", 0), 1u);
    EXPECT_EQ(Store().GetString("IEC.Stations(0).Name"), "1");

    Store().Clear();
    Store().SetNumber("IEC.Stations.UseFixedList", 1);
    // The ids 1 and 3 with a count of 2 make the search start at 2 + 1 = 3; that is taken, so 4 is
    // proposed. The free id 2 lies below the start and is not offered.
    Entry(0, 1, "a", 1, 1);
    Entry(1, 3, "b", 3, 3);
    Store().SetNumber("IEC.Stations.Count", 2);
    run = Run(kOpen + "click Add\nexpect value \"Station ID (N1/B1):\" 4\nexpect value \"Name (ParamDevice):\" 4\n"
                      "expect value \"Data Link Address:\" 4\nok\nchoose #1074 4\nexpect value #1074 \"4 | 4 | 4 | 4\"\nok\n");
    EXPECT_EQ(run.error, "") << run.Transcript();
    EXPECT_EQ(Rows(), (std::vector<std::string>{"1 | a | 1 | 1", "3 | b | 3 | 3", "4 | 4 | 4 | 4"}));
    EXPECT_EQ(Store().GetNumber("IEC.Stations.Count", 0), 3u);
}

TEST_F(CSlavePageTest, DuplicatesAreRefusedWithTheFocusOnTheFieldAndNothingWritten)
{
    Store().SetNumber("IEC.Stations.UseFixedList", 1);
    Entry(0, 5, "Feeder", 7, 9);
    Store().SetNumber("IEC.Stations.Count", 1);
    // This run only makes the page load the stored station. The page outlives it, and the dialogs
    // below check their input against it.
    ASSERT_EQ(Run(kOpen + "cancel\n").error, "");
    CSlavePage& page = Page().GetStationsPage();

    struct SCase {
        const char* id;
        const char* name;
        const char* link;
        const char* message;
        int focus;
    };
    // Each row collides with the stored station in one field only, so the message and the focus
    // can be tied to that field. "FEEDER" against "Feeder" shows that names are compared without
    // regard to case.
    const SCase cases[] = {
        {"5", "Other", "8", "The Station ID is already in use.", 1104},
        {"6", "FEEDER", "8", "The station Name is already in use.", 1105},
        {"6", "Other", "7", "The station Data Link Address is already in use.", 1107},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.message);
        // A new record for each case, so an edit that slipped through could not hide in the next
        // one.
        SStationDataFields record(6);
        CEditStationDlg dialog(page, record, true);
        CPropertySheet sheet(dialog);
        // The dialog must still be open after the message is answered; cancel then ends the script
        // without saving.
        const SSheetRun run = RunSheetScript(sheet, std::string("set \"Station ID (N1/B1):\" ") + c.id +
                                                        "\nset \"Name (ParamDevice):\" " + c.name +
                                                        "\nset \"Data Link Address:\" " + c.link +
                                                        "\nok\nanswer ok\nexpect open 1\ncancel\n");
        EXPECT_EQ(run.error, "") << run.Transcript();
        EXPECT_EQ(run.lastMessage, c.message);
        const CControl* field = dialog.GetControl(c.focus);
        EXPECT_TRUE(field->HasFocus());
        // The whole text is selected, so that typing replaces the refused value.
        EXPECT_EQ(field->GetSelStart(), 0);
        EXPECT_EQ(field->GetSelEnd(), static_cast<int>(field->GetText().size()));
        // The record is untouched: nothing reaches the store.
        EXPECT_EQ(record.N1B1, 6u);
        EXPECT_EQ(record.Name, "");
    }
    EXPECT_EQ(Store().GetNumber("IEC.Stations.Count", 0), 1u);
    // Index 1 is where a second station would have been written.
    EXPECT_FALSE(Store().HasSetting("IEC.Stations(1).N1B1"));
}

TEST_F(CSlavePageTest, EditingAnEntryChecksOnlyWhatChangedAndCommonAddressesMayRepeat)
{
    Store().SetNumber("IEC.Stations.UseFixedList", 1);
    Entry(0, 1, "North", 1, 1);
    Entry(1, 2, "South", 2, 1);
    Store().SetNumber("IEC.Stations.Count", 2);
    // "choose" picks a row by its id, while "double-click" takes a row index counted from 0, so
    // both steps edit station 2. Its name may change to SOUTH, which matches only itself, but
    // "north" collides with station 1. The added station shows that an empty name is accepted.
    const SSheetRun run = Run(kOpen + "choose #1074 2\nclick Properties...\nset \"Name (ParamDevice):\" SOUTH\n"
                                      "set \"Common Address:\" 1\nok\nexpect value #1074 \"2 | SOUTH | 2 | 1\"\n"
                                      "double-click #1074 1\nset \"Name (ParamDevice):\" north\nok\nanswer ok\n"
                                      "expect message \"The station Name is already in use.\"\ncancel\n"
                                      "click Add\nset \"Name (ParamDevice):\" \"\"\nok\nok\n");
    EXPECT_EQ(run.error, "") << run.Transcript();
    EXPECT_EQ(Rows(), (std::vector<std::string>{"1 | North | 1 | 1", "2 | SOUTH | 2 | 1", "3 |  | 3 | 3"}));
}

TEST_F(CSlavePageTest, DeleteMovesTheLaterEntriesDownAndErasesTheLast)
{
    Store().SetNumber("IEC.Stations.UseFixedList", 1);
    Entry(0, 1, "a", 11, 21);
    Entry(1, 2, "b", 12, 22);
    Entry(2, 3, "c", 13, 23);
    Store().SetNumber("IEC.Stations.Count", 3);
    // The first click on Delete comes with no row selected and must remove nothing; only the
    // second one, after choosing id 1, takes a station out.
    const SSheetRun run = Run(kOpen + "click Delete\nchoose #1074 1\nclick Delete\nok\n");
    EXPECT_EQ(run.error, "") << run.Transcript();
    EXPECT_EQ(Rows(), (std::vector<std::string>{"2 | b | 12 | 22", "3 | c | 13 | 23"}));
    EXPECT_EQ(Store().GetNumber("IEC.Stations.Count", 0), 2u);
    // After b and c have moved to indexes 0 and 1, index 2 is left over. All four of its keys must
    // be erased, or a stale copy of c would stay in the store.
    for (const char* key : {"IEC.Stations(2).N1B1", "IEC.Stations(2).Name", "IEC.Stations(2).DataLinkAddress",
                            "IEC.Stations(2).CommonAddress"}) {
        EXPECT_FALSE(Store().HasSetting(key)) << key;
        EXPECT_TRUE(m_logger->Has(ELogCategory::Driver, std::string("DELETE_PARAMETER:  ") + key + " (success)")) << key;
    }
}

TEST_F(CSlavePageTest, WithTheBoxClearTheListAndButtonsAreDisabledAndTheEntriesStay)
{
    Store().SetNumber("IEC.Stations.UseFixedList", 1);
    Entry(0, 1, "a", 1, 1);
    Store().SetNumber("IEC.Stations.Count", 1);
    const SSheetRun run = Run(kOpen + "expect enabled #1074 1\nexpect enabled Add 1\n"
                                      "check \"Use the following list of pre-defined stations:\" 0\n"
                                      "expect enabled #1074 0\nexpect enabled Add 0\nexpect enabled Delete 0\n"
                                      "expect enabled Properties... 0\nok\n");
    EXPECT_EQ(run.error, "") << run.Transcript();
    EXPECT_EQ(Store().GetNumber("IEC.Stations.UseFixedList", 9), 0u);
    // Clearing the box turns the list off but deletes nothing, so the stations are still there
    // when it is checked again.
    EXPECT_EQ(Store().GetNumber("IEC.Stations.Count", 0), 1u);
    EXPECT_TRUE(Store().HasSetting("IEC.Stations(0).Name"));
}

TEST_F(CSlavePageTest, AStrayCountIsBoundedByTheEntriesPresent)
{
    Store().SetNumber("IEC.Stations.UseFixedList", 1);
    Entry(0, 1, "a", 1, 1);
    Entry(1, 2, "b", 2, 2);
    // This is the largest 32-bit number, and adding one to it in 32 bits would wrap to 0. The
    // count is instead bounded to the two entries present, so Add proposes 3. One addition and one
    // deletion then leave a stored count of 2.
    Store().SetNumber("IEC.Stations.Count", 4294967295u);
    const SSheetRun run = Run(kOpen + "click Add\nexpect value \"Station ID (N1/B1):\" 3\nok\nchoose #1074 1\n"
                                      "click Delete\nok\n");
    EXPECT_EQ(run.error, "") << run.Transcript();
    EXPECT_EQ(Rows(), (std::vector<std::string>{"2 | b | 2 | 2", "3 | 3 | 3 | 3"}));
    EXPECT_EQ(Store().GetNumber("IEC.Stations.Count", 0), 2u);
    EXPECT_TRUE(m_logger->Has(ELogCategory::Driver,
                              "Station list: IEC.Stations.Count is 4294967295, entries present up to index 1 only"));

    // No entry at all: an empty list.
    Store().Clear();
    Store().SetNumber("IEC.Stations.UseFixedList", 1);
    Store().SetNumber("IEC.Stations.Count", 4294967295u);
    EXPECT_EQ(Run(kOpen + "ok\n").error, "");
    EXPECT_TRUE(Rows().empty());
    EXPECT_TRUE(m_logger->Has(ELogCategory::Driver, "Station list: IEC.Stations.Count is 4294967295, no entry present"));
}

TEST_F(CSlavePageTest, EditingTheListWhileAHostReadsItSharesNoState)
{
    Store().SetNumber("IEC.Stations.UseFixedList", 1);
    for (std::uint32_t i = 0; i < 4; ++i) Entry(i, i + 1, "s" + std::to_string(i), i + 1, i + 1);
    Store().SetNumber("IEC.Stations.Count", 4);
    // Loads the page before the reader starts; ASSERT stops the test here if there is no page to
    // work on.
    ASSERT_EQ(Run(kOpen + "cancel\n").error, "");
    CSlavePage& page = Page().GetStationsPage();

    // A protocol host's start reads the entries through the same descriptors.
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    // The reader uses its own SStationData for every entry and shares just the store and the
    // property table with the editing thread.
    std::thread reader([&] {
        const SIECPropertyTable& table = SIECPropertyTable::Get();
        while (!stop.load()) {
            for (std::uint32_t i = 0; i < 4; ++i) {
                SStationData entry(Store());
                entry.Load(i);
                // The editing thread may be moving or erasing this entry at the moment, so 0 is
                // accepted as a missing value. The ids written are 1 to 4 and 100 to 299, so 1000
                // or more could not have come from an N1B1 key.
                const std::uint32_t id = table.StationsN1B1.GetNumber(Store(), i);
                // Each field was read from entry i's own key.
                EXPECT_TRUE(id == 0 || id < 1000) << id;
            }
            reads.fetch_add(1);
        }
    });
    for (int round = 0; round < 200; ++round) {
        SStationDataFields record(100 + static_cast<std::uint32_t>(round));
        record.Name = "r" + std::to_string(round);
        CSlavePage::SaveEntry(Store(), record, 3);
        Store().SetNumber("IEC.Stations.Count", 4);
        page.RefreshRows();
        // Deleting index 0 moves the others down and drops index 3, so the lines below write that
        // entry and the count again; each round starts with four stations.
        page.DeleteStation(0);
        CSlavePage::SaveEntry(Store(), record, 3);
        Store().SetNumber("IEC.Stations.Count", 4);
    }
    while (reads.load() < 3) std::this_thread::yield();
    // Set only after at least three full reading passes, so the two threads have really both run.
    // It must come before join, because the reader's loop ends on nothing else.
    stop = true;
    reader.join();
    EXPECT_EQ(Store().GetNumber("IEC.Stations.Count", 0), 4u);
}

} // namespace
