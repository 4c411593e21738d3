#pragma once
// The protocol page's "Slave" tab (dialog 140). Its controls are not built yet: the template is
// empty, so the tab shows an empty page and stores nothing.

#include "kit/CConfigData.h"
#include "ui/model/CPropertyPage.h"

class CIECSlavePage : public CPropertyPage {
public:
    explicit CIECSlavePage(CConfigData& store);

private:
    CConfigData& m_store;
};
