/*
 * Builds a dialog page of check boxes, size fields, drop-down lists and a text edit, and exchanges
 * them with the configuration store. A load fills the members from the store and then the
 * controls; a save goes the other way and writes only when no field failed. Edits of the list text
 * and clicks on three of the check boxes lead to OnControlChanged, which saves and then refreshes
 * what is enabled. OnRangeChanged also sets m_rangeEdited, which tells the save whether to rewrite
 * line ends. OnCheckRange saves too, then hands the text to the parser.
 */
#include "ui/CIECSlavePage.h"

#include "iec/SIECPropertyTable.h"
#include "iec/app/CDataCacheParser.h"
#include "iec/app/CDataQueue.h"
#include "ui/model/CDataExchange.h"

#include <initializer_list>

namespace {

enum : int {
    kClass1Buffering = 1081,
    kClass2Buffering = 1083,
    kClass1BufferSize = 1108,
    kClass2BufferSize = 1109,
    kEnableRange = 1084,
    kRange = 1082,
    kRemoveTimestamp = 1089,
    kCc1Ack = 1073,
    kRespondUsing = 1093,
    kClockSyncMode = 1098,
    kSelectExecuteMode = 1099,
    kTestMode = 1100,
    kCheckRange = 1085,
    kBufferingGroup = 1112,
    kInterrogationGroup = 1114,
    kRespondUsingLabel = 1115,
    kClockSyncLabel = 1101,
    kSelectExecuteLabel = 1102,
    kTestLabel = 1103,
};

constexpr std::uint32_t kDefaultProtocol = 101;
constexpr char kNoErrors[] = "No errors found!";

SDialogTemplate MakeTemplate()
{
    using namespace dlg;
    SDialogTemplate t;
    t.id = 140;
    t.caption = "Slave";
    t.width = 280;
    t.height = 182;
    t.controls = {
        Group(kBufferingGroup, "Event buffering while not connected", 0, 0, 280, 38),
        Check(kClass1Buffering, "'class1' buffer (events):", 6, 11, 100),
        Number(kClass1BufferSize, 108, 9, 44),
        Check(kClass2Buffering, "'class2' buffer (events):", 6, 24, 100),
        Number(kClass2BufferSize, 108, 22, 44),
        Group(kInterrogationGroup, "General Interrogation", 0, 40, 280, 76),
        Check(kEnableRange, "Return a pre-defined data list", 6, 51, 150),
        Button(kCheckRange, "Check!", 226, 49, 48, 13),
        Edit(kRange, 6, 64, 268, pelorin_ui::kStyleMultiLine, 34),
        Check(kRemoveTimestamp, "Remove timestamp from GI data", 6, 102, 150),
        Check(kCc1Ack, "Enable ACK using CC1", 0, 122, 120),
        Label(kRespondUsingLabel, "Respond using:", 150, 122, 60),
        List(kRespondUsing, 212, 120, 68),
        Label(kClockSyncLabel, "Clock synchronization command:", 0, 136, 120),
        List(kClockSyncMode, 124, 134, 156),
        Label(kSelectExecuteLabel, "Select/Execute command:", 0, 150, 120),
        List(kSelectExecuteMode, 124, 148, 156),
        Label(kTestLabel, "Test command:", 0, 164, 120),
        List(kTestMode, 124, 162, 156),
    };
    return t;
}

void AddItems(CControl& combo, std::initializer_list<const char*> items)
{
    for (const char* item : items) combo.AddItem(item);
}

// A combo's index as the stored value, or nothing when no item matches it.
std::int32_t IndexOf(std::uint32_t stored)
{
    // Values above 0x7FFFFFFF do not fit the signed index and become -1: 3 stays 3, 0xFFFFFFFF
    // gives -1. The number of items in the combo is not checked here.
    return stored <= 0x7FFFFFFFu ? static_cast<std::int32_t>(stored) : -1;
}

} // namespace

CIECSlavePage::CIECSlavePage(const TIOApi<CIOGlobals>& kit, CConfigData& store)
    : CPropertyPage(MakeTemplate()), m_kit(kit), m_store(store)
{
    // These boxes decide whether other controls are usable, so a click must refresh the page; the
    // timestamp and CC1 boxes have no dependants and are read at the next save.
    for (int id : {kClass1Buffering, kClass2Buffering, kEnableRange}) On(id, ENotify::Clicked, [this] { OnControlChanged(); });
    On(kRange, ENotify::Changed, [this] { OnRangeChanged(); });
    On(kCheckRange, ENotify::Clicked, [this] { OnCheckRange(); });
}

bool CIECSlavePage::OnInitDialog()
{
    // The combos are filled before the base class call, so that an index has an item to select
    // when the page is loaded. The item order is the stored format: for the clock mode 0 is the
    // default, 1 disabled, 2 pass to the application and 3 handle automatically. An entry added in
    // the middle would change what existing configurations mean.
    AddItems(*GetControl(kRespondUsing), {"(auto)", "Ack", "Data"});
    const char* const kModes[] = {"disabled", "pass to the application", "handle automatically"};
    AddItems(*GetControl(kClockSyncMode), {"default (disabled)", kModes[0], kModes[1], kModes[2]});
    AddItems(*GetControl(kSelectExecuteMode), {"default (pass to application)", kModes[0], kModes[1], kModes[2]});
    AddItems(*GetControl(kTestMode), {"default (handle automatically)", kModes[0], kModes[1], kModes[2]});
    // Shown only: nothing reads the test command's mode.
    EnableControl(kTestMode, false);
    // UpdateControls does not touch the two Test controls, so they stay disabled whatever the
    // protocol is.
    EnableControl(kTestLabel, false);
    CPropertyPage::OnInitDialog();
    UpdateControls();
    return true;
}

bool CIECSlavePage::OnSetActive()
{
    const bool result = CPropertyPage::OnSetActive();
    // The protocol may have changed while this tab was hidden, so the enable rules are worked out
    // again.
    UpdateControls();
    return result;
}

void CIECSlavePage::OnControlChanged()
{
    UpdateData(true);
    UpdateControls();
}

void CIECSlavePage::OnRangeChanged()
{
    // Must be set before the save in OnControlChanged, which reads it to decide on the line ends.
    m_rangeEdited = true;
    OnControlChanged();
}

void CIECSlavePage::OnCheckRange()
{
    // The text in the edit, or nothing: a page that cannot be stored has shown its message.
    if (!UpdateData(true)) return;
    CDataCacheParser parser(m_kit);
    // The parsed objects are dropped with this local queue; the check needs only success or the
    // error text.
    CDataQueue objects;
    std::string error;
    if (parser.Parse(objects, m_range, error)) {
        MessageBox(kNoErrors, pelorin_ui::kMbOk);
    } else {
        MessageBox(error, pelorin_ui::kMbOk | pelorin_ui::kMbIconExclamation);
    }
}

// Each CR LF pair, lone CR and lone LF gives one CR LF: "a", LF, "b", CR LF, "c" becomes "a", CR
// LF, "b", CR LF, "c". Text already in this form comes out unchanged, so saving on each keystroke
// does not pile up line ends.
std::string CIECSlavePage::ToStoredLineEnds(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            out += "\r\n";
            // Skips the LF of a CR LF pair, which would otherwise produce a second line end.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

void CIECSlavePage::DoDataExchange(CDataExchange& dx)
{
    const SIECPropertyTable& table = SIECPropertyTable::Get();
    auto number = [&](const CProp& prop) { return m_store.GetNumber(prop.GetKey(), prop.GetDefault()); };
    if (!dx.IsSaving()) {
        auto check = [&](const CProp& prop) { return static_cast<std::int32_t>(number(prop)); };
        m_class1Buffering = check(table.OfflineClass1EnableBuffering);
        m_class2Buffering = check(table.OfflineClass2EnableBuffering);
        m_class1BufferSize = number(table.OfflineClass1BufferSize);
        m_class2BufferSize = number(table.OfflineClass2BufferSize);
        m_enableRange = check(table.EnableInterrogationRange);
        m_range = table.InterrogationRange.GetString(m_store);
        // Each load clears the flag, so the text it brought in is not converted by later saves
        // until an edit sets the flag again.
        m_rangeEdited = false;
        m_removeTimestamp = check(table.InterrogationRemoveTimestamp);
        m_cc1Ack = check(table.EnableCC1Ack);
        m_respondUsing = IndexOf(number(table.RespondAckOrData));
        m_clockSyncMode = IndexOf(number(table.CommandHandleModeClockSync));
        m_selectExecuteMode = IndexOf(number(table.CommandHandleModeSelectExecute));
        m_testMode = IndexOf(number(table.CommandHandleModeTest));
    }
    dx.Check(kClass1Buffering, m_class1Buffering);
    dx.Check(kClass2Buffering, m_class2Buffering);
    dx.Text(kClass1BufferSize, m_class1BufferSize);
    dx.Text(kClass2BufferSize, m_class2BufferSize);
    dx.Check(kEnableRange, m_enableRange);
    dx.Text(kRange, m_range);
    dx.Check(kRemoveTimestamp, m_removeTimestamp);
    dx.Check(kCc1Ack, m_cc1Ack);
    dx.Index(kRespondUsing, m_respondUsing);
    dx.Index(kClockSyncMode, m_clockSyncMode);
    dx.Index(kSelectExecuteMode, m_selectExecuteMode);
    // The test mode goes to its combo on a load only; a save leaves here without reading it back,
    // so m_testMode keeps the loaded value.
    if (!dx.IsSaving()) {
        dx.Index(kTestMode, m_testMode);
        return;
    }
    if (dx.Failed()) return;

    auto store = [&](const CProp& prop, std::uint32_t value) { m_store.SetNumber(prop.GetKey(), value); };
    auto storeCheck = [&](const CProp& prop, std::int32_t value) { store(prop, static_cast<std::uint32_t>(value)); };
    // A combo without a selection keeps the stored value (one that matches no item).
    auto storeIndex = [&](const CProp& prop, std::int32_t index) {
        if (index >= 0) store(prop, static_cast<std::uint32_t>(index));
    };
    storeCheck(table.OfflineClass1EnableBuffering, m_class1Buffering);
    storeCheck(table.OfflineClass2EnableBuffering, m_class2Buffering);
    store(table.OfflineClass1BufferSize, m_class1BufferSize);
    store(table.OfflineClass2BufferSize, m_class2BufferSize);
    storeCheck(table.EnableInterrogationRange, m_enableRange);
    // Only a copy is converted: m_range keeps the line ends it got from the edit, and OnCheckRange
    // parses that form.
    const std::string range = m_rangeEdited ? ToStoredLineEnds(m_range) : m_range;
    table.InterrogationRange.SetString(m_store, range.c_str());
    storeCheck(table.InterrogationRemoveTimestamp, m_removeTimestamp);
    storeCheck(table.EnableCC1Ack, m_cc1Ack);
    storeIndex(table.RespondAckOrData, m_respondUsing);
    storeIndex(table.CommandHandleModeClockSync, m_clockSyncMode);
    storeIndex(table.CommandHandleModeSelectExecute, m_selectExecuteMode);
}

void CIECSlavePage::UpdateControls()
{
    const std::uint32_t protocol = m_store.GetNumber(SIECPropertyTable::Get().Protocol.GetKey(), kDefaultProtocol);
    const bool controlled = protocol == 1002 || protocol == 1004 || protocol == 1005;
    for (int id : {kClockSyncMode, kClockSyncLabel, kSelectExecuteMode, kSelectExecuteLabel, kBufferingGroup,
                   kClass1Buffering, kClass2Buffering, kEnableRange, kRemoveTimestamp}) {
        EnableControl(id, controlled);
    }
    // The check boxes as they are shown (also when a store has just failed).
    EnableControl(kClass1BufferSize, controlled && IsChecked(kClass1Buffering));
    EnableControl(kClass2BufferSize, controlled && IsChecked(kClass2Buffering));
    // The list text and its "Check!" button follow one rule: the role must be a controlled one and
    // the box ticked. With 101 stored, a ticked box is not enough.
    const bool range = controlled && IsChecked(kEnableRange);
    EnableControl(kRange, range);
    EnableControl(kCheckRange, range);
    // The three controlled roles part ways here: 1002 has both the CC1 option and the respond
    // choice, 1004 only the respond choice, and 1005 neither.
    EnableControl(kCc1Ack, protocol == 1002);
    EnableControl(kRespondUsingLabel, protocol == 1002 || protocol == 1004);
    EnableControl(kRespondUsing, protocol == 1002 || protocol == 1004);
}
