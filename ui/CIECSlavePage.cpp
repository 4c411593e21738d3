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

CIECSlavePage::CIECSlavePage(CConfigData& store) : CPropertyPage(MakeTemplate()), m_store(store)
{
    (void)m_store;
}
