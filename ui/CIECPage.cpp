/*
 * Runs a page with a protocol list and a tab strip and shows one of five child pages beneath them.
 * The child pages are members; m_tabPages points to the four that fit the stored protocol, and
 * m_shown to the visible one. Tab switches pass through SelectTab and ShowChildPage, which save
 * the page being left before showing the next and refuse when that save fails. A protocol change
 * is stored first, and RebuildTabs then reads it back from the store to choose the tabs.
 */
#include "ui/CIECPage.h"

#include "iec/CIECFactory.h"
#include "iec/SIECPropertyTable.h"
#include "ui/CControlComboSink.h"
#include "ui/model/CDataExchange.h"

#include <new>

namespace {

enum : int {
    kProtocol = 1065,
    kTabs = 1122,
    kPlaceholder = 1123,
};

constexpr std::uint32_t kDefaultProtocol = 101;

SDialogTemplate MakeTemplate()
{
    using namespace dlg;
    SDialogTemplate t;
    t.id = 107;
    t.caption = "Pelorin";
    t.width = 296;
    t.height = 230;
    // The protocol list is sorted, so an entry's position says nothing about its protocol number
    // and the code goes by item data instead. The hidden label only marks where the child pages
    // are placed.
    t.controls = {
        Label(kStaticId, "Protocol:", 7, 9, 40),
        List(kProtocol, 50, 7, 180, pelorin_ui::kStyleSorted),
        Tabs(kTabs, 4, 24, 288, 202),
        Hidden(Label(kPlaceholder, "", 8, 40, 280, 182)),
    };
    return t;
}

// Any other number, the default 101 included, gets the Master tab.
bool IsControlledRole(std::uint32_t protocol)
{
    return protocol == 1002 || protocol == 1004 || protocol == 1005;
}

// Installs the page as the factory's setup page when the library loads.
const bool g_installed = [] {
    CIECFactory::SetSetupPageMaker(&CIECPage::Make);
    return true;
}();

} // namespace

CPropertyPage* CIECPage::Make(CIECFactory& factory, CConfigData& store)
{
    (void)g_installed;
    // Gives null when memory for the page cannot be allocated; an exception thrown by the
    // constructor still reaches the caller.
    return new (std::nothrow) CIECPage(factory, store);
}

CIECPage::CIECPage(CIECFactory& factory, CConfigData& store)
    : CPropertyPage(MakeTemplate()),
      m_general(store),
      m_master(store),
      m_slave(factory, store),
      m_properties(store),
      m_stations(store),
      m_store(store)
{
    On(kProtocol, ENotify::SelChange, [this] { OnProtocolChanged(); });
    On(kTabs, ENotify::SelChange, [this] { OnTabChanged(); });
}

CIECPage::~CIECPage() = default;

bool CIECPage::SelectComboItemByData(CControl& combo, std::int64_t value)
{
    for (int i = 0; i < combo.GetItemCount(); ++i) {
        if (combo.GetItemData(i) == value) {
            combo.SetSelection(i);
            return true;
        }
    }
    combo.SetSelection(-1);
    return false;
}

bool CIECPage::OnInitDialog()
{
    CPropertyPage::OnInitDialog();
    CControlComboSink sink(*GetControl(kProtocol));
    SIECPropertyTable::Get().Protocol.FillCombo(m_store, sink);
    const CControl* placeholder = GetControl(kPlaceholder);
    for (CPropertyPage* child : std::initializer_list<CPropertyPage*>{&m_general, &m_master, &m_slave, &m_properties,
                                                                      &m_stations}) {
        AddChild(*child);
        child->PlaceAt(placeholder->GetTemplate().x, placeholder->GetTemplate().y);
        child->ShowWindow(false);
        child->Create(this);
    }
    UpdateData(false);
    RebuildTabs();
    return true;
}

void CIECPage::DoDataExchange(CDataExchange& dx)
{
    CControl* combo = GetControl(kProtocol);
    if (!dx.IsSaving()) {
        // An empty list is skipped, so a load that runs before OnInitDialog has filled it does
        // nothing; OnInitDialog loads again afterwards.
        if (combo->GetItemCount() > 0) SelectComboItemByData(*combo, m_store.GetNumber("IEC.Protocol", kDefaultProtocol));
        return;
    }
    const int selected = combo->GetSelection();
    const std::int64_t protocol = selected >= 0 ? combo->GetItemData(selected) : kDefaultProtocol;
    // The shown child first: when it cannot be stored, nothing of this page is written either.
    if (m_shown && !m_shown->UpdateData(true)) {
        dx.FailQuietly();
        return;
    }
    m_store.SetNumber("IEC.Protocol", static_cast<std::uint32_t>(protocol));
}

bool CIECPage::OnSetActive()
{
    RebuildTabs();
    CPropertyPage::OnSetActive();
    if (m_shown) m_shown->OnSetActive();
    return true;
}

void CIECPage::OnProtocolChanged()
{
    if (!UpdateData(true)) {
        // The shown child could not be stored: the protocol stays as it was.
        SelectComboItemByData(*GetControl(kProtocol), m_store.GetNumber("IEC.Protocol", kDefaultProtocol));
        return;
    }
    RebuildTabs();
    // ShowChildPage does nothing for a page that is already shown. Going from 101 to 1004 on the
    // General tab keeps the same child, so it is activated here to take up the new protocol.
    if (m_shown) m_shown->OnSetActive();
}

void CIECPage::OnTabChanged()
{
    CControl* tabs = GetControl(kTabs);
    // A refused switch leaves m_selected alone, so the strip is moved back to the tab whose page
    // is still shown.
    if (!SelectTab(tabs->GetSelection())) tabs->SetSelection(m_selected);
}

void CIECPage::RebuildTabs()
{
    const bool controlled = IsControlledRole(m_store.GetNumber("IEC.Protocol", kDefaultProtocol));
    const int remembered = m_selected;
    CControl* tabs = GetControl(kTabs);
    tabs->ResetItems();
    m_tabPages.clear();
    tabs->AddItem("General");
    m_tabPages.push_back(&m_general);
    if (controlled) {
        tabs->AddItem("Slave");
        m_tabPages.push_back(&m_slave);
    } else {
        tabs->AddItem("Master");
        m_tabPages.push_back(&m_master);
    }
    tabs->AddItem("Properties");
    m_tabPages.push_back(&m_properties);
    tabs->AddItem("Stations");
    m_tabPages.push_back(&m_stations);
    m_selected = remembered;
    // Both roles have four tabs, so the remembered index stays valid: index 1 turns from Master to
    // Slave, and 3 remains Stations. The first time it is -1, which SelectTab turns into 0.
    SelectTab(remembered);
    tabs->SetSelection(m_selected);
}

bool CIECPage::SelectTab(int index)
{
    if (m_tabPages.empty()) {
        if (m_shown) m_shown->ShowWindow(false);
        m_shown = nullptr;
        m_selected = -1;
        return true;
    }
    if (index < 0) index = 0;
    if (index >= static_cast<int>(m_tabPages.size())) index = static_cast<int>(m_tabPages.size()) - 1;
    if (!ShowChildPage(m_tabPages[static_cast<std::size_t>(index)])) return false;
    m_selected = index;
    return true;
}

bool CIECPage::ShowChildPage(CPropertyPage* page)
{
    if (page == m_shown) return true;
    if (m_shown) {
        // The save comes before anything is hidden or moved, so on failure the old page stays
        // visible and m_shown still points to it.
        if (!m_shown->UpdateData(true)) return false;
        m_shown->ShowWindow(false);
    }
    const CControl* placeholder = GetControl(kPlaceholder);
    page->PlaceAt(placeholder->GetTemplate().x, placeholder->GetTemplate().y);
    page->ShowWindow(true);
    m_shown = page;
    page->OnSetActive();
    return true;
}
