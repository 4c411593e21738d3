#include "ui/CSlavePage.h"

namespace {

SDialogTemplate MakeTemplate()
{
    SDialogTemplate t;
    t.id = 108;
    t.caption = "Stations";
    return t;
}

} // namespace

CSlavePage::CSlavePage(CConfigData& store) : CPropertyPage(MakeTemplate()), m_store(store)
{
    (void)m_store;
}
