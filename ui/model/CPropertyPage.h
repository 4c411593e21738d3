#pragma once
// A page of a property sheet: a dialog with a tab caption (its template's caption) and the
// activation overridables. OnSetActive loads the data again on every activation but the first; a
// page whose OnKillActive fails keeps the user on it.

#include "ui/model/CDialog.h"

class CPropertyPage : public CDialog {
public:
    explicit CPropertyPage(SDialogTemplate dialogTemplate) : CDialog(std::move(dialogTemplate)) {}

    const std::string& GetCaption() const { return GetTemplate().caption; }

    virtual bool OnSetActive();
    // Saves the data; false keeps the user on the page.
    virtual bool OnKillActive();

private:
    bool m_firstSetActive = true;
};
