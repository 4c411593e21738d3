#pragma once
// The protocol page's "Stations" tab (dialog 108). Its controls are not built yet: the template is
// empty, so the tab shows an empty page and stores nothing.

#include "kit/CConfigData.h"
#include "ui/model/CPropertyPage.h"

class CSlavePage : public CPropertyPage {
public:
    explicit CSlavePage(CConfigData& store);

private:
    CConfigData& m_store;
};
