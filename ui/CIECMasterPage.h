#pragma once
// The protocol page's "Master" tab (dialog 141), shown for the controlling roles: the periodic
// operations of a controlling station (general interrogation, clock synchronisation, test command),
// the application timeout and the link-layer settings.
//
// Its one range check is the link-retry count (0..10); the property list checks the other ranges.
// Every control is enabled only where the chosen role uses it (for 102 and 1001 none is).

#include "kit/CConfigData.h"
#include "ui/model/CPropertyPage.h"

#include <cstdint>

class CIECMasterPage : public CPropertyPage {
public:
    explicit CIECMasterPage(CConfigData& store);

    bool OnInitDialog() override;
    bool OnSetActive() override;
    void DoDataExchange(CDataExchange& dx) override;
    // A click on one of the check boxes others depend on: store, then the enable rules.
    void OnControlChanged();
    void UpdateControls();

private:
    CConfigData& m_store;
    std::int32_t m_interrogateAutoRun = 0;
    std::uint32_t m_interrogatePollTime = 0;
    std::int32_t m_interrogateRepeat = 0;
    std::int32_t m_clockSyncAutoRun = 0;
    std::uint32_t m_clockSyncPollTime = 0;
    std::int32_t m_clockSyncRepeat = 0;
    std::int32_t m_waitActTerm = 0;
    std::int32_t m_processAtEnd = 0;
    std::uint32_t m_appTimeout = 0;
    std::uint32_t m_linkRetries = 0;
    std::uint32_t m_slavePollTime = 0;
    std::uint32_t m_slaveReactivate = 0;
    std::int32_t m_waitEI = 0;
    std::int32_t m_testCommandEnabled = 0;
    std::uint32_t m_testCommandIdleTime = 0;
};
