/*
 * Moves two settings between the store and the page's fields. Loading goes from the store through
 * the members to the controls, and saving takes the same path backwards. The controls are enabled
 * only while the channel type is "RAS".
 */
#include "ui/CRASPage.h"

#include "ui/model/CDataExchange.h"

namespace {

enum : int {
    kCommandTimeout = 53011,
    kATCommand = 53022,
    kNote = 53061,
};

SDialogTemplate MakeTemplate()
{
    using namespace dlg;
    SDialogTemplate t;
    t.id = 50110;
    t.caption = "RAS";
    t.controls = {
        Label(60301, "AT command:", 7, 12, 70),
        Edit(kATCommand, 80, 10, 190),
        Label(60302, "Connection timeout:", 7, 30, 70),
        Number(kCommandTimeout, 80, 28, 40),
        Label(60303, "seconds", 124, 30, 40),
        Label(kNote, "Other socket settings should be configured in the \"Ethernet\" tab!", 7, 60, 266, 8,
              pelorin_ui::kStyleCentred),
    };
    return t;
}

} // namespace

CRASPage::CRASPage(CConfigData& store) : CChannelPage(MakeTemplate(), store) {}

void CRASPage::DoDataExchange(CDataExchange& dx)
{
    if (!dx.IsSaving()) {
        m_store.GetString("IO.RAS.ATCommand", m_atCommand, "");
        m_timeout = m_store.GetNumber("IO.RAS.CommandTimeoutSec", 0);
    }
    dx.Text(kATCommand, m_atCommand);
    dx.Text(kCommandTimeout, m_timeout);
    // Loading ends here. A save in which a field failed ends here as well, before the first write,
    // so the store gets both values or neither.
    if (!dx.IsSaving() || dx.Failed()) return;
    m_store.SetString("IO.RAS.ATCommand", m_atCommand.c_str());
    m_store.SetNumber("IO.RAS.CommandTimeoutSec", m_timeout);
}

void CRASPage::UpdateControls()
{
    EnableAll(IsType("RAS"));
}
