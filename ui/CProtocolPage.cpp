#include "ui/CProtocolPage.h"

namespace {

SDialogTemplate MakeTemplate()
{
    SDialogTemplate t;
    t.id = 138;
    t.caption = "Properties";
    return t;
}

} // namespace

CProtocolPage::CProtocolPage(CConfigData& store) : CPropertyPage(MakeTemplate()), m_store(store)
{
    (void)m_store;
}
