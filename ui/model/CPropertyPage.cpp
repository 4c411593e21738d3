/*
 * Reloads a page's data on reactivation and saves it on leaving; creation does the first load by
 * default.
 */
#include "ui/model/CPropertyPage.h"

bool CPropertyPage::OnSetActive()
{
    if (m_firstSetActive) {
        m_firstSetActive = false;
    } else {
        UpdateData(false);
    }
    return true;
}

bool CPropertyPage::OnKillActive()
{
    return UpdateData(true);
}
