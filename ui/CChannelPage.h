#pragma once
// What the kit's five channel pages share: the settings store they edit, the enable rules run on
// initialisation, on every activation and after each handled control, and the reading of the
// channel type from the store.

#include "kit/CConfigData.h"
#include "ui/model/CPropertyPage.h"

#include <string>

class CChannelPage : public CPropertyPage {
public:
    CChannelPage(SDialogTemplate dialogTemplate, CConfigData& store) : CPropertyPage(std::move(dialogTemplate)), m_store(store) {}

    bool OnInitDialog() override;
    bool OnSetActive() override;
    // Saves the data (the store is updated at once), then the enable rules.
    void OnControlChanged();
    virtual void UpdateControls() = 0;

protected:
    // "IO.Type" of the store compared case-insensitively with type.
    bool IsType(const char* type) const;
    void EnableAll(bool on);

    CConfigData& m_store;
};
