#pragma once
// The protocol page's "Slave" tab (dialog 140). Its controls are not built yet: the template is
// empty, so the tab shows an empty page and stores nothing.

#include "kit/CConfigData.h"
#include "kit/TIOApi.h"
#include "kit/CIOGlobals.h"
#include "ui/model/CPropertyPage.h"

class CIECSlavePage : public CPropertyPage {
public:
    // Keeps a reference to the driver's globals (kit), for the objects the page will make.
    CIECSlavePage(const TIOApi<CIOGlobals>& kit, CConfigData& store);

private:
    TIOApi<CIOGlobals> m_kit;
    CConfigData& m_store;
};
