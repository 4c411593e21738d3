#pragma once
// The protocol's page of the setup sheet: the protocol role and, under it, a tab control whose tabs
// show the protocol's child pages ("General", "Master" or "Slave", "Properties", "Stations").
//
// A child page that fails to store (a number that does not parse) keeps the user where he is: the
// page's own store fails, so OK and a change of the sheet's tab stay on it, a change of the inner
// tab stays on the child, and a change of the protocol is undone.

#include "kit/CConfigData.h"
#include "ui/CCachePage.h"
#include "ui/CIECMasterPage.h"
#include "ui/CIECSlavePage.h"
#include "ui/CProtocolPage.h"
#include "ui/CSlavePage.h"
#include "ui/model/CPropertyPage.h"

#include <vector>

class CIECFactory;
class CControl;

class CIECPage : public CPropertyPage {
public:
    CIECPage(CIECFactory& factory, CConfigData& store);
    ~CIECPage() override;

    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange& dx) override;
    bool OnSetActive() override;
    void OnProtocolChanged();
    void OnTabChanged();

    void RebuildTabs();
    // False when the page shown so far could not be stored (it stays).
    bool SelectTab(int index);
    bool ShowChildPage(CPropertyPage* page);

    // Selects the first item whose item data is value; clears the selection when none has it.
    static bool SelectComboItemByData(CControl& combo, std::int64_t value);

    int GetSelectedIndex() const { return m_selected; }
    CPropertyPage* GetShownPage() const { return m_shown; }
    CCachePage& GetGeneralPage() { return m_general; }
    CIECMasterPage& GetMasterPage() { return m_master; }
    CIECSlavePage& GetSlavePage() { return m_slave; }
    CProtocolPage& GetPropertiesPage() { return m_properties; }
    CSlavePage& GetStationsPage() { return m_stations; }

    // Installs the page as CIECFactory's setup page.
    static CPropertyPage* Make(CIECFactory& factory, CConfigData& store);

private:
    CCachePage m_general;
    CIECMasterPage m_master;
    CIECSlavePage m_slave;
    CProtocolPage m_properties;
    CSlavePage m_stations;
    std::vector<CPropertyPage*> m_tabPages;
    int m_selected = -1;
    CPropertyPage* m_shown = nullptr;
    CConfigData& m_store;
};
