/*
 * Presents pages and their embedded dialogs to a backend as flat control lists addressed by page
 * and index, and tracks which page is active, whether the sheet is open and how it ended. Queries
 * and user actions both find their control through EntryFor, which for actions also demands that a
 * user could reach it. Actions then go to the dialog owning the control. The revision number rises
 * after activations, actions and closing, so a backend can tell that its picture may be stale.
 */
#include "ui/model/CPropertySheet.h"

using namespace pelorin_ui;

CPropertySheet::CPropertySheet(CDialog& dialog) : m_title(dialog.GetTemplate().caption), m_single(true)
{
    // m_pages and m_entries grow together, so a valid page number is a valid index into both.
    m_pages.push_back(&dialog);
    m_entries.emplace_back();
}

void CPropertySheet::AddPage(CPropertyPage& page)
{
    m_pages.push_back(&page);
    m_entries.emplace_back();
}

CDialog* CPropertySheet::GetPage(int index) const
{
    return index >= 0 && index < static_cast<int>(m_pages.size()) ? m_pages[static_cast<std::size_t>(index)] : nullptr;
}

void CPropertySheet::Start()
{
    // The active page starts at -1, so a repeated Start neither reloads nor resets the page.
    if (m_active < 0 && !m_pages.empty()) Activate(0);
}

void CPropertySheet::Collect(CDialog& dialog, int x, int y, std::vector<SEntry>& out)
{
    // A dialog's own controls come before those of its children, which sets the index order.
    // Offsets add up on the way down: a child at (5, 5) holding another at (10, 20) gives the
    // inner controls the origin (15, 25).
    for (const auto& control : dialog.Controls()) out.push_back(SEntry{&dialog, control.get(), x, y});
    for (CDialog* child : dialog.Children()) Collect(*child, x + child->GetX(), y + child->GetY(), out);
}

const std::vector<CPropertySheet::SEntry>& CPropertySheet::Entries(int page)
{
    // The function returns a reference, so the empty result needs storage that outlives the call.
    static const std::vector<SEntry> kNone;
    CDialog* dialog = GetPage(page);
    if (!dialog || !dialog->IsCreated()) return kNone;
    std::vector<SEntry>& entries = m_entries[static_cast<std::size_t>(page)];
    // The list is collected once and then kept, which holds indexes steady for the backend. Child
    // dialogs added after that do not appear in it.
    if (entries.empty()) Collect(*dialog, 0, 0, entries);
    return entries;
}

int CPropertySheet::FindControl(int page, int id)
{
    const std::vector<SEntry>& entries = Entries(page);
    int any = -1;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].control->GetId() != id) continue;
        // Pages embedded in one dialog may reuse an id, so a match in a shown dialog wins at once;
        // the first hidden match is only the fallback.
        if (entries[i].owner->IsShownInParent()) return static_cast<int>(i);
        if (any < 0) any = static_cast<int>(i);
    }
    return any;
}

bool CPropertySheet::Activate(int page)
{
    CDialog* dialog = GetPage(page);
    if (!dialog) return false;
    // Set before Create and OnSetActive, so code they run already sees the new page as active.
    m_active = page;
    if (!dialog->IsCreated()) {
        dialog->Create(nullptr);
        // Fills the list now, because EntryFor reads the stored entries directly and never
        // collects them.
        Entries(page);
    }
    // A plain dialog has no activation step; its data was loaded by Create.
    if (auto* p = dynamic_cast<CPropertyPage*>(dialog)) p->OnSetActive();
    ++m_revision;
    return true;
}

const char* CPropertySheet::PageCaption(int page)
{
    CDialog* dialog = GetPage(page);
    return dialog ? dialog->GetTemplate().caption.c_str() : "";
}

void CPropertySheet::PageSize(int page, int* width, int* height)
{
    CDialog* dialog = GetPage(page);
    if (width) *width = dialog ? dialog->GetTemplate().width : 0;
    if (height) *height = dialog ? dialog->GetTemplate().height : 0;
}

int CPropertySheet::ControlCount(int page)
{
    return static_cast<int>(Entries(page).size());
}

CPropertySheet::SEntry* CPropertySheet::EntryFor(int page, int index, bool mustBeUsable)
{
    // A page not yet created has no entries, so every query on it fails here until it is first
    // activated.
    if (!GetPage(page) || !GetPage(page)->IsCreated()) return nullptr;
    std::vector<SEntry>& entries = m_entries[static_cast<std::size_t>(page)];
    if (index < 0 || index >= static_cast<int>(entries.size())) return nullptr;
    SEntry& entry = entries[static_cast<std::size_t>(index)];
    if (mustBeUsable) {
        // A user cannot reach a control that is disabled, hidden or on another page.
        if (!m_open || page != m_active || !entry.control->IsEnabled() || !entry.control->IsVisible() ||
            !entry.owner->IsShownInParent()) {
            return nullptr;
        }
    }
    return &entry;
}

int CPropertySheet::ControlInfo(int page, int index, SControlInfoAbi* out)
{
    const SEntry* entry = EntryFor(page, index, false);
    if (!entry || !out) return 0;
    const SControlTemplate& t = entry->control->GetTemplate();
    out->id = t.id;
    out->kind = static_cast<int>(t.kind);
    out->style = t.style;
    // The template position is relative to the owning dialog; adding the entry's offset makes it
    // relative to the page.
    out->x = entry->x + t.x;
    out->y = entry->y + t.y;
    out->width = t.width;
    out->height = t.height;
    out->caption = t.caption.c_str();
    return 1;
}

int CPropertySheet::ControlState(int page, int index, SControlStateAbi* out)
{
    const SEntry* entry = EntryFor(page, index, false);
    if (!entry || !out) return 0;
    const CControl& c = *entry->control;
    out->enabled = c.IsEnabled() ? 1 : 0;
    // A control's own flag is not enough: one on a hidden child page is reported as invisible.
    out->visible = c.IsVisible() && entry->owner->IsShownInParent() ? 1 : 0;
    out->check = c.GetCheck();
    out->selection = c.GetSelection();
    // List views count rows, all other kinds count items.
    out->itemCount = c.GetKind() == EControlKind::ListView ? c.GetRowCount() : c.GetItemCount();
    out->columnCount = static_cast<int>(c.GetColumns().size());
    out->focus = c.HasFocus() ? 1 : 0;
    out->textSelStart = c.GetSelStart();
    out->textSelEnd = c.GetSelEnd();
    // The copy keeps out->text valid until the next ControlState call on this sheet, whichever
    // control that asks about.
    m_stateText = c.GetText();
    out->text = m_stateText.c_str();
    return 1;
}

const char* CPropertySheet::ControlItem(int page, int index, int item)
{
    const SEntry* entry = EntryFor(page, index, false);
    if (!entry || item < 0 || item >= entry->control->GetItemCount()) return nullptr;
    return entry->control->GetItemText(item).c_str();
}

const char* CPropertySheet::ListCell(int page, int index, int row, int column)
{
    const SEntry* entry = EntryFor(page, index, false);
    if (!entry || row < 0 || row >= entry->control->GetRowCount()) return nullptr;
    const std::vector<std::string>& cells = entry->control->GetRow(row);
    // A row shorter than the header yields an empty cell; null is kept for a missing control or
    // row.
    if (column < 0 || column >= static_cast<int>(cells.size())) return "";
    return cells[static_cast<std::size_t>(column)].c_str();
}

const char* CPropertySheet::ListHeader(int page, int index, int column)
{
    const SEntry* entry = EntryFor(page, index, false);
    if (!entry) return nullptr;
    const auto& headers = entry->control->GetColumns();
    if (column < 0 || column >= static_cast<int>(headers.size())) return nullptr;
    return headers[static_cast<std::size_t>(column)].c_str();
}

int CPropertySheet::UserSelectPage(int page)
{
    if (!m_open || !GetPage(page) || m_single) return 0;
    // Choosing the active page again succeeds without saving or reloading it.
    if (page == m_active) return 1;
    if (auto* current = dynamic_cast<CPropertyPage*>(GetPage(m_active))) {
        // The old page must save before the new one is activated. On failure the active page
        // stays, and the revision still rises because the failed exchange may have moved the
        // focus.
        if (current->IsCreated() && !current->OnKillActive()) {
            ++m_revision;
            return 0;
        }
    }
    return Activate(page) ? 1 : 0;
}

template <typename Call>
void CPropertySheet::UserAction(int page, int index, Call call)
{
    // An action on a control the user cannot reach is dropped silently and leaves the revision
    // unchanged.
    if (SEntry* entry = EntryFor(page, index, true)) {
        // The owner may be an embedded dialog rather than the page, and the handlers are
        // registered there.
        call(*entry->owner, *entry->control);
        ++m_revision;
    }
}

void CPropertySheet::UserSetText(int page, int index, const char* text)
{
    UserAction(page, index, [&](CDialog& owner, CControl& control) { owner.OnUserSetText(control, text ? text : ""); });
}

void CPropertySheet::UserClick(int page, int index)
{
    UserAction(page, index, [](CDialog& owner, CControl& control) { owner.OnUserClick(control); });
}

void CPropertySheet::UserChoose(int page, int index, int item)
{
    UserAction(page, index, [&](CDialog& owner, CControl& control) { owner.OnUserChoose(control, item); });
}

void CPropertySheet::UserDropDown(int page, int index)
{
    UserAction(page, index, [](CDialog& owner, CControl& control) { owner.OnUserDropDown(control); });
}

void CPropertySheet::UserDoubleClickRow(int page, int index, int row)
{
    UserAction(page, index, [&](CDialog& owner, CControl& control) { owner.OnUserDoubleClickRow(control, row); });
}

void CPropertySheet::UserFocus(int page, int index)
{
    UserAction(page, index, [](CDialog& owner, CControl& control) { owner.OnUserFocus(control); });
}

int CPropertySheet::UserKey(int page, int index, const char* key)
{
    SEntry* entry = EntryFor(page, index, true);
    if (!entry) return 0;
    const int known = entry->owner->OnUserKey(*entry->control, key ? key : "") ? 1 : 0;
    // Rises even for a key the dialog does not handle; only the return value tells the two apart.
    ++m_revision;
    return known;
}

int CPropertySheet::UserOk()
{
    // A closed sheet answers 1 whatever closed it; Result tells OK from Cancel.
    if (!m_open) return 1;
    CDialog* current = GetPage(m_active);
    // A single dialog is saved through OnOK, a page through OnKillActive. Other pages need no save
    // here, since UserSelectPage saved each one when it was left.
    if (m_single) {
        if (current && !current->OnOK()) {
            ++m_revision;
            return 0;
        }
    } else if (auto* page = dynamic_cast<CPropertyPage*>(current)) {
        if (page->IsCreated() && !page->OnKillActive()) {
            ++m_revision;
            return 0;
        }
    }
    m_open = false;
    m_result = 1;
    ++m_revision;
    return 1;
}

void CPropertySheet::UserCancel()
{
    if (!m_open) return;
    for (CDialog* page : m_pages) {
        // Pages never shown were not created and get no OnCancel.
        if (page->IsCreated()) page->OnCancel();
    }
    m_open = false;
    m_result = 0;
    ++m_revision;
}
