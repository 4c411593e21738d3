#pragma once
// The protocol page's "General" tab: field sizes, default slave address, forced common address,
// listen mode and the Boolean conversions.

#include "kit/CConfigData.h"
#include "ui/model/CPropertyPage.h"

#include <cstdint>

class CCachePage : public CPropertyPage {
public:
    explicit CCachePage(CConfigData& store);

    bool OnInitDialog() override;
    bool OnSetActive() override;
    void DoDataExchange(CDataExchange& dx) override;
    void OnControlChanged();
    void UpdateControls();

private:
    CConfigData& m_store;
    std::uint32_t m_slaveAddressSize = 0;
    std::int32_t m_commonAddressSizeUsed = 0;
    std::uint32_t m_commonAddressSize = 0;
    std::uint32_t m_cotSize = 0;
    std::uint32_t m_infoObjectSize = 0;
    std::uint32_t m_defaultSlaveAddress = 0;
    std::int32_t m_enableCommonAddress = 0;
    std::uint32_t m_commonAddress = 0;
    std::int32_t m_listenMode = 0;
    std::int32_t m_booleanDiq = 0;
    std::int32_t m_booleanSep = 0;
    std::int32_t m_booleanDco = 0;
    std::int32_t m_booleanRco = 0;
};
