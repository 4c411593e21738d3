#pragma once
// One control of a dialog as the model keeps it: what it shows (text, check, items, rows, tabs) and
// its enabled, visible, focus and text-selection states. Setting a state never runs a handler: only
// the user's actions do (CDialog::OnUser*).

#include "ui/model/SDialogTemplate.h"

#include <cstdint>
#include <string>
#include <vector>

class CControl {
public:
    explicit CControl(const SControlTemplate& t) : m_template(t), m_visible(t.visible) {}

    int GetId() const { return m_template.id; }
    EControlKind GetKind() const { return m_template.kind; }
    const SControlTemplate& GetTemplate() const { return m_template; }
    bool HasStyle(std::uint32_t bit) const { return (m_template.style & bit) != 0; }
    bool IsCombo() const { return GetKind() == EControlKind::ComboList || GetKind() == EControlKind::ComboEdit; }

    bool IsEnabled() const { return m_enabled; }
    void Enable(bool on) { m_enabled = on; }
    bool IsVisible() const { return m_visible; }
    void Show(bool on) { m_visible = on; }
    bool HasFocus() const { return m_focus; }
    void SetFocusFlag(bool on) { m_focus = on; }
    int GetSelStart() const { return m_selStart; }
    int GetSelEnd() const { return m_selEnd; }
    void SetTextSelection(int start, int end)
    {
        m_selStart = start;
        m_selEnd = end;
    }

    // Edit and editable combo: the text. A drop-down list's text is its selected item's; a list
    // view's the selected row's cells with " | " between them.
    std::string GetText() const;
    void SetText(const std::string& text);

    int GetCheck() const { return m_check; }
    void SetCheck(int check) { m_check = check ? 1 : 0; }

    // Combo items and tabs. A sorted combo inserts in ASCII order (case-insensitive) and returns the
    // position.
    int AddItem(const std::string& text, std::int64_t data = 0);
    void ResetItems();
    int GetItemCount() const { return static_cast<int>(m_items.size()); }
    const std::string& GetItemText(int index) const { return m_items.at(static_cast<std::size_t>(index)).text; }
    std::int64_t GetItemData(int index) const { return m_items.at(static_cast<std::size_t>(index)).data; }
    // The first item whose text equals text (case-insensitive), or -1.
    int FindItemExact(const std::string& text) const;
    // The first item from start + 1 on (wrapping) whose text begins with prefix (case-insensitive), or -1.
    int FindItemPrefix(const std::string& prefix, int start = -1) const;
    int GetSelection() const { return m_selection; }
    // An index outside the items clears the selection. An editable combo takes the item's text.
    void SetSelection(int index);

    // List view rows (one text per column) and headers.
    void SetColumns(std::vector<std::string> headers) { m_headers = std::move(headers); }
    const std::vector<std::string>& GetColumns() const { return m_headers; }
    int AddRow(std::vector<std::string> cells);
    void ResetRows() { m_rows.clear(); m_selection = -1; }
    int GetRowCount() const { return static_cast<int>(m_rows.size()); }
    const std::vector<std::string>& GetRow(int row) const { return m_rows.at(static_cast<std::size_t>(row)); }
    // Sets one cell of an existing row (the row grows to the column); false for a row or column
    // outside the list.
    bool SetCell(int row, int column, const std::string& text);
    // Removes a row; a selection on it or after it moves up with the rows.
    bool DeleteRow(int row);

private:
    struct SItem {
        std::string text;
        std::int64_t data = 0;
    };

    SControlTemplate m_template;
    bool m_enabled = true;
    bool m_visible = true;
    bool m_focus = false;
    int m_selStart = -1;
    int m_selEnd = -1;
    std::string m_text;
    int m_check = 0;
    std::vector<SItem> m_items;
    int m_selection = -1;
    std::vector<std::string> m_headers;
    std::vector<std::vector<std::string>> m_rows;
};
