/*
 * Lets the user choose a modem, a number to dial and whether incoming calls are accepted, and
 * opens the settings of the chosen modem. The list starts with one default entry of id 0 and is
 * filled in full only when a non-zero id is stored or the user opens it. Selecting and storing go
 * by the modem id held as item data, not by position. The constructor also installs a dialog
 * presenter in CTapi, and the destructor puts the former one back.
 */
#include "ui/CModemPage.h"

#include "kit/channels/CTapi.h"
#include "platform/CModemList.h"
#include "ui/CModemSettingsDialog.h"
#include "ui/model/CDataExchange.h"
#include "ui/model/CUiContext.h"

namespace {

enum : int {
    kPhoneNumber = 51008,
    kModemList = 51014,
    kAcceptIncoming = 51016,
    kModemSettings = 53070,
    kModemLabel = 60401,
    kPhoneLabel = 60402,
};

constexpr char kDefaultModem[] = "(default modem)";
constexpr char kConfigFailed[] = "Failed to open modem settings dialog!";

SDialogTemplate MakeTemplate()
{
    using namespace dlg;
    SDialogTemplate t;
    t.id = 50109;
    t.caption = "Modem";
    t.controls = {
        Label(kModemLabel, "Select the modem to use:", 7, 9, 100),
        List(kModemList, 7, 20, 190),
        Button(kModemSettings, "Modem settings...", 203, 19, 70),
        Label(kPhoneLabel, "Dial Number:", 7, 42, 50),
        Edit(kPhoneNumber, 60, 40, 137),
        Check(kAcceptIncoming, "Accept incoming calls", 7, 60, 120),
    };
    return t;
}

} // namespace

CModemPage::CModemPage(const TIOApi<CIOGlobals>& kit, CConfigData& store)
    : CChannelPage(MakeTemplate(), store),
      m_kit(kit),
      m_lister([this](std::vector<SModem>& out) {
          std::vector<std::string> names;
          std::vector<std::uint32_t> ids;
          if (CTapi::GetListOfDevices(m_kit, nullptr, names, ids) != 0) return false;
          // Names and ids pair up by index, so the loop ends with the shorter of the two lists.
          for (std::size_t i = 0; i < names.size() && i < ids.size(); ++i) out.push_back({names[i], ids[i]});
          return true;
      }),
      m_configurator([this](std::uint32_t id) {
          CTapi line(m_kit, nullptr);
          return line.ConfigDialog(nullptr, nullptr, id) == S_OK;
      })
{
    // The presenter is set through a static call and so is shared between pages; the lambda
    // captures nothing and does not depend on this one. If two pages exist at once, the later must
    // be destroyed first, as each puts back the presenter it found.
    m_previousPresenter = CTapi::SetConfigDialogPresenter([](const platform::SModemEntry& modem, void*) -> std::int32_t {
        CModemSettingsDialog dialog(modem, platform::CModemList::FilePath());
        dialog.DoModal();
        return 0;
    });
    On(kModemList, ENotify::DropDown, [this] { OnModemDropDown(); });
    On(kModemSettings, ENotify::Clicked, [this] { OnModemSettings(); });
}

CModemPage::~CModemPage()
{
    CTapi::SetConfigDialogPresenter(std::move(m_previousPresenter));
}

bool CModemPage::OnInitDialog()
{
    CControl* list = GetControl(kModemList);
    list->AddItem(kDefaultModem, 0);
    list->SetSelection(0);
    CChannelPage::OnInitDialog();
    // Listing the modems is put off unless a stored id needs its name shown. The load is then
    // repeated to select that entry, or to clear the selection when it is not listed.
    if (m_store.GetNumber("IO.TAPI.ModemID", 0) != 0) {
        FillModemList();
        UpdateData(false);
    }
    return true;
}

void CModemPage::FillModemList()
{
    CWaitCursor wait;
    std::vector<SModem> modems;
    if (!m_lister || !m_lister(modems)) modems.clear();
    modems.insert(modems.begin(), SModem{kDefaultModem, 0});
    CControl* list = GetControl(kModemList);
    list->ResetItems();
    for (const SModem& modem : modems) list->AddItem(modem.name, modem.id);
    for (int i = 0; i < list->GetItemCount(); ++i) {
        if (static_cast<std::uint32_t>(list->GetItemData(i)) == m_modemId) {
            list->SetSelection(i);
            break;
        }
    }
    // Set after a failed listing too: the list then holds just the default entry, and opening it
    // again does not ask for the modems once more.
    m_listFilled = true;
}

void CModemPage::DoDataExchange(CDataExchange& dx)
{
    CControl* list = GetControl(kModemList);
    if (!dx.IsSaving()) {
        m_modemId = m_store.GetNumber("IO.TAPI.ModemID", 0);
        m_store.GetString("IO.TAPI.PhoneNumber", m_phoneNumber, "");
        m_acceptIncoming = m_store.GetBool("IO.TAPI.AcceptIncoming");
        // The entry of the stored id; none when the listed modems do not have it.
        int selected = -1;
        for (int i = 0; i < list->GetItemCount(); ++i) {
            if (static_cast<std::uint32_t>(list->GetItemData(i)) == m_modemId) selected = i;
        }
        // Before the list is filled, a missing id proves nothing, so the selection is left alone.
        // Once it is filled, a miss clears the selection with -1, and the save below then keeps
        // the stored id.
        if (selected >= 0 || m_listFilled) list->SetSelection(selected);
    }
    dx.Text(kPhoneNumber, m_phoneNumber);
    dx.Check(kAcceptIncoming, m_acceptIncoming);
    if (!dx.IsSaving() || dx.Failed()) return;
    // A list stored as item data stores nothing while nothing is selected: an unknown id is kept.
    if (list->GetSelection() >= 0) {
        m_modemId = static_cast<std::uint32_t>(list->GetItemData(list->GetSelection()));
        m_store.SetNumber("IO.TAPI.ModemID", m_modemId);
    }
    m_store.SetString("IO.TAPI.PhoneNumber", m_phoneNumber.c_str());
    m_store.SetBool("IO.TAPI.AcceptIncoming", m_acceptIncoming);
}

void CModemPage::UpdateControls()
{
    EnableAll(IsType("Modem"));
}

void CModemPage::OnModemDropDown()
{
    if (!m_listFilled) FillModemList();
}

void CModemPage::OnModemSettings()
{
    // The save is what copies the selected entry's id into m_modemId, which the configurator is
    // given below.
    UpdateData(true);
    CWaitCursor wait;
    if (!m_configurator || !m_configurator(m_modemId)) {
        MessageBox(kConfigFailed, pelorin_ui::kMbOk | pelorin_ui::kMbIconExclamation);
    }
}
