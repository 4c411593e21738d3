#pragma once
// The protocol page's "Properties" tab (dialog 138). Its controls are not built yet: the template is
// empty, so the tab shows an empty page and stores nothing.

#include "kit/CConfigData.h"
#include "ui/model/CPropertyPage.h"

class CProtocolPage : public CPropertyPage {
public:
    explicit CProtocolPage(CConfigData& store);

private:
    CConfigData& m_store;
};
