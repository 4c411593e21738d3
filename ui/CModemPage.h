#pragma once
// The "Modem" page: the modem line to use, its own settings dialog, the number to dial and
// whether incoming calls are answered.

#include "platform/CAtLineService.h"
#include "ui/CChannelPage.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class CModemPage : public CChannelPage {
public:
    struct SModem {
        std::string name;
        std::uint32_t id = 0;
    };
    // The data modems (false: the list cannot be read) and the modem's own configuration dialog
    // (false: it cannot be opened).
    using ModemLister = std::function<bool(std::vector<SModem>& out)>;
    using ModemConfigurator = std::function<bool(std::uint32_t id)>;

    // Lists the modems of the modem list file and opens their settings dialog (CTapi); registers
    // CModemSettingsDialog as the modem configuration dialog while the page lives.
    CModemPage(const TIOApi<CIOGlobals>& kit, CConfigData& store);
    ~CModemPage() override;

    void DoDataExchange(CDataExchange& dx) override;
    bool OnInitDialog() override;
    void UpdateControls() override;
    void OnModemDropDown();
    void OnModemSettings();

    void SetModemLister(ModemLister lister) { m_lister = std::move(lister); }
    void SetModemConfigurator(ModemConfigurator configurator) { m_configurator = std::move(configurator); }

private:
    void FillModemList();

    const TIOApi<CIOGlobals>& m_kit;
    ModemLister m_lister;
    ModemConfigurator m_configurator;
    platform::CAtLineService::ConfigDialogPresenter m_previousPresenter;
    bool m_listFilled = false;
    std::uint32_t m_modemId = 0;
    std::string m_phoneNumber;
    std::int32_t m_acceptIncoming = 0;
};
