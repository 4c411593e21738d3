/*
 * Builds a dialog's controls from its template, moves data between members and controls, and turns
 * user actions into handler calls. Each OnUser action that alters a control does so first and then
 * calls Notify, which looks the handler up by control id and notification. Parent pointers lead up
 * and the child list leads down; focus and visibility across embedded dialogs depend on both.
 */
#include "ui/model/CDialog.h"

#include "ui/model/CDataExchange.h"
#include "ui/model/CUiContext.h"

CDialog::CDialog(SDialogTemplate dialogTemplate) : m_template(std::move(dialogTemplate)) {}

CDialog::~CDialog() = default;

bool CDialog::Create(CDialog* parent)
{
    // A repeated call succeeds without building anything, and its parent argument is ignored.
    if (m_created) return true;
    m_parent = parent;
    for (const SControlTemplate& t : m_template.controls) {
        m_controls.push_back(std::make_unique<CControl>(t));
        // Static controls stay out of the id map, so GetControl cannot find them. With a duplicate
        // id, emplace keeps the first control.
        if (t.id != kStaticId) m_byId.emplace(t.id, m_controls.back().get());
    }
    // Must be set before OnInitDialog, because UpdateData refuses to run until the dialog is
    // created.
    m_created = true;
    return OnInitDialog();
}

bool CDialog::OnInitDialog()
{
    UpdateData(false);
    return true;
}

void CDialog::DoDataExchange(CDataExchange& /*dx*/) {}

bool CDialog::OnOK()
{
    return UpdateData(true);
}

bool CDialog::UpdateData(bool save)
{
    if (!m_created) return false;
    // Every call gets a fresh exchange, so an earlier failure does not block the next attempt.
    CDataExchange dx(*this, save);
    DoDataExchange(dx);
    return !dx.Failed();
}

CControl* CDialog::GetControl(int id)
{
    const auto it = m_byId.find(id);
    return it == m_byId.end() ? nullptr : it->second;
}

const CControl* CDialog::GetControl(int id) const
{
    const auto it = m_byId.find(id);
    return it == m_byId.end() ? nullptr : it->second;
}

void CDialog::EnableControl(int id, bool on)
{
    if (CControl* control = GetControl(id)) control->Enable(on);
}

void CDialog::ShowControl(int id, bool on)
{
    if (CControl* control = GetControl(id)) control->Show(on);
}

int CDialog::IsChecked(int id) const
{
    const CControl* control = GetControl(id);
    return control ? control->GetCheck() : 0;
}

void CDialog::ClearFocus()
{
    for (auto& control : m_controls) control->SetFocusFlag(false);
    for (CDialog* child : m_children) child->ClearFocus();
}

void CDialog::FocusAndSelectAll(int id)
{
    // Clearing starts at the outermost dialog, so a focus flag in a parent or sibling page goes
    // too.
    CDialog* top = this;
    while (top->m_parent) top = top->m_parent;
    top->ClearFocus();
    if (CControl* control = GetControl(id)) {
        control->SetFocusFlag(true);
        // The selection runs from 0 to the text's length: "120" is selected from 0 to 3.
        control->SetTextSelection(0, static_cast<int>(control->GetText().size()));
    }
}

int CDialog::MessageBox(const std::string& text, int type, const std::string& caption)
{
    return CUiContext::MessageBox(text, caption, type);
}

bool CDialog::DoModal()
{
    return CUiContext::RunDialog(*this);
}

void CDialog::On(int id, ENotify notify, std::function<void()> handler)
{
    // A second handler for the same pair replaces the first. An empty function disables it, as
    // Notify tests for that.
    m_handlers[{id, notify}] = std::move(handler);
}

void CDialog::Notify(int id, ENotify notify)
{
    const auto it = m_handlers.find({id, notify});
    if (it != m_handlers.end() && it->second) {
        // A copy: the handler may replace handlers.
        const std::function<void()> handler = it->second;
        handler();
    }
}

void CDialog::OnUserSetText(CControl& control, const std::string& text)
{
    // This kind takes no free text: the text only picks an item, and SelChange is reported instead
    // of Changed.
    if (control.GetKind() == EControlKind::ComboList) {
        OnUserChoose(control, control.FindItemExact(text));
        return;
    }
    control.SetText(text);
    if (control.GetKind() == EControlKind::ComboEdit) {
        // Typing an item's text is choosing it, as the list's auto-completion does.
        const int item = control.FindItemExact(text);
        // Only an identical text selects the item. The handler still gets Changed alone, not
        // SelChange as well.
        if (item >= 0 && control.GetItemText(item) == text) control.SetSelection(item);
    }
    Notify(control.GetId(), ENotify::Changed);
}

void CDialog::OnUserClick(CControl& control)
{
    if (control.GetKind() == EControlKind::CheckBox) {
        // Any nonzero state becomes 0, and 0 becomes 1.
        control.SetCheck(!control.GetCheck());
    } else if (control.GetKind() == EControlKind::Radio) {
        control.SetCheck(1);
    }
    Notify(control.GetId(), ENotify::Clicked);
}

void CDialog::OnUserChoose(CControl& control, int item)
{
    control.SetSelection(item);
    Notify(control.GetId(), control.GetKind() == EControlKind::ComboEdit || control.GetKind() == EControlKind::ComboList ||
                                    control.GetKind() == EControlKind::Tab || control.GetKind() == EControlKind::ListView
                                ? ENotify::SelChange
                                : ENotify::Clicked);
}

void CDialog::OnUserDropDown(CControl& control)
{
    Notify(control.GetId(), ENotify::DropDown);
}

void CDialog::OnUserDoubleClickRow(CControl& control, int row)
{
    // The row is selected first so that the handler can read it from the control.
    control.SetSelection(row);
    Notify(control.GetId(), ENotify::DoubleClick);
}

void CDialog::OnUserFocus(CControl& control)
{
    CDialog* top = this;
    while (top->m_parent) top = top->m_parent;
    top->ClearFocus();
    control.SetFocusFlag(true);
}

bool CDialog::OnUserKey(CControl& control, const std::string& key)
{
    if (key != "F2") return false;
    Notify(control.GetId(), ENotify::KeyF2);
    return true;
}

void CDialog::AddChild(CDialog& child)
{
    // The child is not owned and must outlive its use here. Its parent pointer comes from Create,
    // not from this call.
    m_children.push_back(&child);
}

bool CDialog::IsShownInParent() const
{
    for (const CDialog* d = this; d; d = d->m_parent) {
        if (!d->m_visible) return false;
    }
    return true;
}
