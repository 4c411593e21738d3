#pragma once
// The "Setup" page: the channel type, the time-out, starting offline, connection management and
// logging.

#include "ui/CChannelPage.h"

#include <cstdint>
#include <string>

class CSetupPage : public CChannelPage {
public:
    explicit CSetupPage(CConfigData& store);

    void DoDataExchange(CDataExchange& dx) override;
    void UpdateControls() override;
    void OnStartOffline();

    // String 50001 in the user interface's language (Portuguese when the locale says "pt").
    static std::string OfflineQuestion();

private:
    std::int32_t m_type = -1;
    std::uint32_t m_timeout = 0;
    std::int32_t m_startOffline = 0;
    std::int32_t m_mode = -1;
    std::uint32_t m_storedMode = 0;
    std::int32_t m_recoverEnable = 0;
    std::uint32_t m_recoverPeriod = 0;
    std::int32_t m_giveUpEnable = 0;
    std::uint32_t m_giveUpTries = 0;
    std::int32_t m_inactivityEnable = 0;
    std::uint32_t m_inactivityPeriod = 0;
    std::int32_t m_logEnable = 0;
    std::string m_logFile;
    std::int32_t m_debug = 0;
};
