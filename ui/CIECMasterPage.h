#pragma once
// The protocol page's "Master" tab (dialog 141). Its controls are not built yet: the template is
// empty, so the tab shows an empty page and stores nothing.

#include "kit/CConfigData.h"
#include "ui/model/CPropertyPage.h"

class CIECMasterPage : public CPropertyPage {
public:
    explicit CIECMasterPage(CConfigData& store);

private:
    CConfigData& m_store;
};
