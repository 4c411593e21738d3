#include "ui/CIECSlavePage.h"

namespace {

SDialogTemplate MakeTemplate()
{
    SDialogTemplate t;
    t.id = 140;
    t.caption = "Slave";
    return t;
}

} // namespace

CIECSlavePage::CIECSlavePage(const TIOApi<CIOGlobals>& kit, CConfigData& store)
    : CPropertyPage(MakeTemplate()), m_kit(kit), m_store(store)
{
    (void)m_store;
}
