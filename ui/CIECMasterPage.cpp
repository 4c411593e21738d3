#include "ui/CIECMasterPage.h"

namespace {

SDialogTemplate MakeTemplate()
{
    SDialogTemplate t;
    t.id = 141;
    t.caption = "Master";
    return t;
}

} // namespace

CIECMasterPage::CIECMasterPage(CConfigData& store) : CPropertyPage(MakeTemplate()), m_store(store)
{
    (void)m_store;
}
