#include "ui/model/CControl.h"

#include "platform/Text.h"

std::string CControl::GetText() const
{
    if (GetKind() == EControlKind::ComboList || GetKind() == EControlKind::Tab) {
        return m_selection >= 0 && m_selection < GetItemCount() ? GetItemText(m_selection) : std::string();
    }
    if (GetKind() == EControlKind::ListView) {
        return m_selection >= 0 && m_selection < GetRowCount() && !GetRow(m_selection).empty()
                   ? GetRow(m_selection).front()
                   : std::string();
    }
    if (GetKind() == EControlKind::Static || GetKind() == EControlKind::GroupBox ||
        GetKind() == EControlKind::CheckBox || GetKind() == EControlKind::Radio ||
        GetKind() == EControlKind::PushButton) {
        return m_text.empty() ? m_template.caption : m_text;
    }
    return m_text;
}

void CControl::SetText(const std::string& text)
{
    if (GetKind() == EControlKind::ComboList) {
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
    if (GetKind() == EControlKind::ComboEdit && m_selection >= 0) m_text = GetItemText(m_selection);
}

int CControl::AddRow(std::vector<std::string> cells)
{
    m_rows.push_back(std::move(cells));
    return GetRowCount() - 1;
}
