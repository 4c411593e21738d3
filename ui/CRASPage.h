#pragma once
// The "RAS" page: the AT command and the connection time-out of the RAS dialogue.

#include "ui/CChannelPage.h"

#include <cstdint>
#include <string>

class CRASPage : public CChannelPage {
public:
    explicit CRASPage(CConfigData& store);

    void DoDataExchange(CDataExchange& dx) override;
    void UpdateControls() override;

private:
    std::string m_atCommand;
    std::uint32_t m_timeout = 0;
};
