/*
 * Shows and edits the station entries held in the settings store, which stays the only copy: the
 * list view is redrawn from it. The entry methods take their bound from EntryCount, so one clipped
 * count governs listing, searching, adding and deleting. Add and Delete write the store first and
 * then call UpdateData(false), which reloads the rows through DoDataExchange, while Properties
 * redraws just the row it changed. The check box is saved as soon as it is clicked and decides
 * which controls are enabled.
 */
#include "ui/CSlavePage.h"

#include "iec/SIECPropertyTable.h"
#include "iec/SStationData.h"
#include "kit/ELogCategory.h"
#include "platform/Text.h"
#include "ui/CEditStationDlg.h"
#include "ui/model/CDataExchange.h"

#include <initializer_list>

namespace {

enum : int {
    kUseFixedList = 1080,
    kList = 1074,
    kAdd = 1076,
    kDelete = 1077,
    kProperties = 1078,
};

SDialogTemplate MakeTemplate()
{
    using namespace dlg;
    SDialogTemplate t;
    t.id = 108;
    t.caption = "Stations";
    t.width = 280;
    t.height = 182;
    t.controls = {
        Check(kUseFixedList, "Use the following list of pre-defined stations:", 0, 2, 220),
        Report(kList, 0, 16, 280, 146),
        Button(kAdd, "Add", 118, 166, 50, 14),
        Button(kDelete, "Delete", 172, 166, 50, 14),
        Button(kProperties, "Properties...", 226, 166, 54, 14),
    };
    return t;
}

} // namespace

CSlavePage::CSlavePage(CConfigData& store) : CPropertyPage(MakeTemplate()), m_store(store)
{
    On(kUseFixedList, ENotify::Clicked, [this] { OnUseFixedList(); });
    On(kAdd, ENotify::Clicked, [this] { OnAdd(); });
    On(kDelete, ENotify::Clicked, [this] { OnDelete(); });
    On(kProperties, ENotify::Clicked, [this] { OnProperties(); });
    On(kList, ENotify::DoubleClick, [this] { OnProperties(); });
}

bool CSlavePage::OnInitDialog()
{
    // The headers match the cell order that FillRow writes, columns 0 to 3.
    GetControl(kList)->SetColumns({"Station ID (N1/B1)", "Name", "DataLink Address", "Common Address"});
    CPropertyPage::OnInitDialog();
    UpdateControls();
    return true;
}

bool CSlavePage::OnSetActive()
{
    const bool result = CPropertyPage::OnSetActive();
    UpdateControls();
    return result;
}

// Loading rebuilds the rows as well as the flag. Saving writes only the flag, since the entries
// were already stored when they were edited.
void CSlavePage::DoDataExchange(CDataExchange& dx)
{
    const SIECPropertyTable& table = SIECPropertyTable::Get();
    if (!dx.IsSaving()) {
        m_useFixedList = static_cast<std::int32_t>(m_store.GetNumber(table.StationsUseFixedList.GetKey(), 0));
        RefreshRows();
    }
    dx.Check(kUseFixedList, m_useFixedList);
    if (!dx.IsSaving() || dx.Failed()) return;
    m_store.SetNumber(table.StationsUseFixedList.GetKey(), static_cast<std::uint32_t>(m_useFixedList));
    UpdateControls();
}

void CSlavePage::OnUseFixedList()
{
    UpdateData(true);
}

void CSlavePage::UpdateControls()
{
    // Reads the box itself, not m_useFixedList, so the controls follow what the user sees.
    const bool on = IsChecked(kUseFixedList) != 0;
    for (int id : {kList, kAdd, kDelete, kProperties}) EnableControl(id, on);
}

std::uint32_t CSlavePage::EntryCount()
{
    const std::uint32_t count = SIECPropertyTable::Get().StationsCount.GetNumber(m_store);
    const std::uint32_t walk = SStationData::CountToWalk(m_store, count);
    // A count of 10 with index 2 as the highest present gives a walk of 3. Remembering the last
    // logged count keeps the repeated calls from one action from filling the log; a different
    // count is logged again.
    if (walk < count && m_loggedCount != count) {
        m_loggedCount = count;
        if (const std::optional<std::uint32_t> highest = SStationData::HighestEntryIndex(m_store)) {
            m_store.Log(ELogCategory::Driver, "Station list: IEC.Stations.Count is %u, entries present up to index %u only\r\n",
                        count, *highest);
        } else {
            m_store.Log(ELogCategory::Driver, "Station list: IEC.Stations.Count is %u, no entry present\r\n", count);
        }
    }
    return walk;
}

// Rewrites rows in place and then trims the surplus from the end, so a selection survives as long
// as its row does. With 3 entries and 5 rows, rows 4 and 3 are deleted.
void CSlavePage::RefreshRows()
{
    CControl* list = GetControl(kList);
    if (!list) return;
    const std::uint32_t count = EntryCount();
    for (std::uint32_t i = 0; i < count; ++i) FillRow(i);
    while (list->GetRowCount() > static_cast<int>(count)) list->DeleteRow(list->GetRowCount() - 1);
}

// Adds blank rows until the index exists, so it serves both a new entry and an existing one.
void CSlavePage::FillRow(std::uint32_t index)
{
    CControl* list = GetControl(kList);
    if (!list) return;
    while (list->GetRowCount() <= static_cast<int>(index)) list->AddRow({"", "", "", ""});
    SStationData entry(m_store);
    entry.Load(index);
    const int row = static_cast<int>(index);
    list->SetCell(row, 0, std::to_string(entry.N1B1));
    list->SetCell(row, 1, entry.Name);
    list->SetCell(row, 2, std::to_string(entry.DataLinkAddress));
    list->SetCell(row, 3, std::to_string(entry.CommonAddress));
}

bool CSlavePage::IsStationIdInUse(std::uint32_t id)
{
    const std::uint32_t count = EntryCount();
    for (std::uint32_t i = 0; i < count; ++i) {
        if (SIECPropertyTable::Get().StationsN1B1.GetNumber(m_store, i) == id) return true;
    }
    return false;
}

bool CSlavePage::IsLinkAddressInUse(std::uint32_t address)
{
    const std::uint32_t count = EntryCount();
    for (std::uint32_t i = 0; i < count; ++i) {
        if (SIECPropertyTable::Get().StationsDataLinkAddress.GetNumber(m_store, i) == address) return true;
    }
    return false;
}

bool CSlavePage::IsNameInUse(const std::string& name)
{
    const std::uint32_t count = EntryCount();
    for (std::uint32_t i = 0; i < count; ++i) {
        if (platform::EqualsNoCase(SIECPropertyTable::Get().StationsName.GetString(m_store, i), name)) return true;
    }
    return false;
}

void CSlavePage::SaveEntry(CConfigData& store, const SStationDataFields& record, std::uint32_t index)
{
    const SIECPropertyTable& table = SIECPropertyTable::Get();
    table.StationsN1B1.SetNumber(store, index, record.N1B1);
    table.StationsName.SetString(store, index, record.Name.c_str());
    table.StationsDataLinkAddress.SetNumber(store, index, record.DataLinkAddress);
    table.StationsCommonAddress.SetNumber(store, index, record.CommonAddress);
}

void CSlavePage::EraseEntry(CConfigData& store, std::uint32_t index)
{
    const SIECPropertyTable& table = SIECPropertyTable::Get();
    table.StationsN1B1.Erase(store, index);
    table.StationsName.Erase(store, index);
    table.StationsDataLinkAddress.Erase(store, index);
    table.StationsCommonAddress.Erase(store, index);
}

void CSlavePage::OnAdd()
{
    const std::uint32_t count = EntryCount();
    // At most count ids are in use, so count + 1 tries find a free one.
    std::uint32_t id = count + 1;
    // With ids 1 and 3 in use, the search starts at 3, finds it taken and settles on 4.
    for (std::uint32_t tries = 0; tries <= count && IsStationIdInUse(id); ++tries) ++id;
    SStationDataFields record(id);
    record.Name = std::to_string(id);
    // The new entry goes right after the last one walked. If the stored count says 10 but only 3
    // entries are present, it becomes entry 3 and the count is set to 4.
    const std::uint32_t index = EntryCount();
    CEditStationDlg dialog(*this, record, true);
    // The dialog edits the local record, so cancelling leaves the store untouched.
    if (!dialog.DoModal()) return;
    SaveEntry(m_store, record, index);
    SIECPropertyTable::Get().StationsCount.SetNumber(m_store, index + 1);
    UpdateData(false);
}

void CSlavePage::OnDelete()
{
    const int row = GetControl(kList)->GetSelection();
    if (row < 0) return;
    DeleteStation(row);
}

void CSlavePage::DeleteStation(std::int32_t index)
{
    const std::uint32_t count = EntryCount();
    // This also turns away an empty list, so count - 1 below cannot wrap around.
    if (index < 0 || static_cast<std::uint32_t>(index) >= count) return;
    // Moves each later entry down one place, in ascending order so that none is overwritten before
    // it is copied. Deleting index 1 of 4 copies 2 to 1 and 3 to 2, then erases 3 and stores a
    // count of 3.
    for (std::uint32_t j = static_cast<std::uint32_t>(index); j + 1 < count; ++j) {
        SStationData entry(m_store);
        entry.Load(j + 1);
        SaveEntry(m_store, entry, j);
    }
    // After the move the last place still holds a duplicate of its neighbour, or the deleted entry
    // itself when that was the last.
    EraseEntry(m_store, count - 1);
    SIECPropertyTable::Get().StationsCount.SetNumber(m_store, count - 1);
    UpdateData(false);
}

void CSlavePage::OnProperties()
{
    const int row = GetControl(kList)->GetSelection();
    if (row < 0) return;
    SStationData entry(m_store);
    entry.Load(static_cast<std::uint32_t>(row));
    // Copies just the fields out of the loaded entry, so the dialog works on a record apart from
    // the store until it is accepted.
    SStationDataFields record = entry;
    CEditStationDlg dialog(*this, record, false);
    if (!dialog.DoModal()) return;
    SaveEntry(m_store, record, static_cast<std::uint32_t>(row));
    // The number of entries has not changed, so redrawing this row is enough.
    FillRow(static_cast<std::uint32_t>(row));
}
