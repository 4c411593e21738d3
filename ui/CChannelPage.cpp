/*
 * Saves a changed control's data before applying the derived page's enable rules, so that rules
 * reading the store, as IsType does, see the values just stored.
 */
#include "ui/CChannelPage.h"

#include "platform/Text.h"

bool CChannelPage::OnInitDialog()
{
    CPropertyPage::OnInitDialog();
    UpdateControls();
    return true;
}

bool CChannelPage::OnSetActive()
{
    UpdateControls();
    return CPropertyPage::OnSetActive();
}

void CChannelPage::OnControlChanged()
{
    UpdateData(true);
    UpdateControls();
}

bool CChannelPage::IsType(const char* type) const
{
    return platform::CompareNoCase(m_store.GetString("IO.Type"), type) == 0;
}

void CChannelPage::EnableAll(bool on)
{
    for (const auto& control : Controls()) control->Enable(on);
}
