/*
 * Keeps the state of one dialog control of whatever kind, with the kind deciding how text and
 * selection relate. Lists and tabs derive their text from the selection, while an editable combo
 * stores both and keeps them in step. Changes to items or rows adjust the selected index so that
 * it stays on the same entry or becomes -1.
 */
#include "ui/model/CControl.h"

#include "platform/Text.h"

std::string CControl::GetText() const
{
    if (GetKind() == EControlKind::ComboList || GetKind() == EControlKind::Tab) {
        return m_selection >= 0 && m_selection < GetItemCount() ? GetItemText(m_selection) : std::string();
    }
    if (GetKind() == EControlKind::ListView) {
        // The selected row's cells, " | " between them.
        std::string text;
        if (m_selection < 0 || m_selection >= GetRowCount()) return text;
        for (const std::string& cell : GetRow(m_selection)) {
            // Compares addresses, not contents, so only the first cell goes without a separator
            // even when another cell has the same text.
            if (&cell != &GetRow(m_selection).front()) text += " | ";
            text += cell;
        }
        return text;
    }
    if (GetKind() == EControlKind::Static || GetKind() == EControlKind::GroupBox ||
        GetKind() == EControlKind::CheckBox || GetKind() == EControlKind::Radio ||
        GetKind() == EControlKind::PushButton) {
        // The template's caption shows until a text is set, and again if the text is set to empty.
        return m_text.empty() ? m_template.caption : m_text;
    }
    return m_text;
}

void CControl::SetText(const std::string& text)
{
    if (GetKind() == EControlKind::ComboList) {
        // A drop-down list holds no free text, so a text that matches no item clears the
        // selection.
        SetSelection(FindItemExact(text));
        return;
    }
    m_text = text;
    m_selStart = m_selEnd = -1;
    // An editable combo keeps its selection only while the text is that item's.
    if (GetKind() == EControlKind::ComboEdit && m_selection >= 0 && GetItemText(m_selection) != text) {
        m_selection = -1;
    }
}

int CControl::AddItem(const std::string& text, std::int64_t data)
{
    std::size_t at = m_items.size();
    if (HasStyle(pelorin_ui::kStyleSorted)) {
        // Equal texts go after those already there. Adding "b" to "A", "C" gives position 1, and a
        // selection on "C" moves from 1 to 2.
        at = 0;
        while (at < m_items.size() && platform::CompareNoCase(m_items[at].text, text) <= 0) ++at;
    }
    m_items.insert(m_items.begin() + static_cast<std::ptrdiff_t>(at), SItem{text, data});
    const int position = static_cast<int>(at);
    if (m_selection >= position) ++m_selection;
    return position;
}

void CControl::ResetItems()
{
    // The text is left alone, so an editable combo keeps what was typed.
    m_items.clear();
    m_selection = -1;
}

int CControl::FindItemExact(const std::string& text) const
{
    for (int i = 0; i < GetItemCount(); ++i) {
        if (platform::CompareNoCase(GetItemText(i), text) == 0) return i;
    }
    return -1;
}

int CControl::FindItemPrefix(const std::string& prefix, int start) const
{
    const int count = GetItemCount();
    for (int n = 0; n < count; ++n) {
        // Tries each item once, start itself last. With 3 items, start 1 gives 2, 0, 1 and start
        // -1 gives 0, 1, 2.
        const int i = (start + 1 + n + count) % count;
        const std::string& item = GetItemText(i);
        if (item.size() >= prefix.size() &&
            platform::CompareNoCase(std::string_view(item).substr(0, prefix.size()), prefix) == 0) {
            return i;
        }
    }
    return -1;
}

void CControl::SetSelection(int index)
{
    const int count = GetKind() == EControlKind::ListView ? GetRowCount() : GetItemCount();
    m_selection = index >= 0 && index < count ? index : -1;
    // Clearing the selection leaves the combo's text as it is.
    if (GetKind() == EControlKind::ComboEdit && m_selection >= 0) m_text = GetItemText(m_selection);
}

int CControl::AddRow(std::vector<std::string> cells)
{
    m_rows.push_back(std::move(cells));
    return GetRowCount() - 1;
}

bool CControl::SetCell(int row, int column, const std::string& text)
{
    if (row < 0 || row >= GetRowCount() || column < 0) return false;
    std::vector<std::string>& cells = m_rows[static_cast<std::size_t>(row)];
    // Cells added on the way to the column are empty.
    if (static_cast<std::size_t>(column) >= cells.size()) cells.resize(static_cast<std::size_t>(column) + 1);
    cells[static_cast<std::size_t>(column)] = text;
    return true;
}

bool CControl::DeleteRow(int row)
{
    if (row < 0 || row >= GetRowCount()) return false;
    m_rows.erase(m_rows.begin() + row);
    // With row 3 selected, deleting row 1 makes the selection 2, the same entry; deleting row 3
    // clears it.
    if (m_selection == row) {
        m_selection = -1;
    } else if (m_selection > row) {
        --m_selection;
    }
    return true;
}
