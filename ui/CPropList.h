#pragma once
// The list of the "Properties" tab: one row per setting, its caption and its current value as text
// (a secret shows "<hidden>"). Double-click or F2 opens "Edit Property" on the selected row, and
// after OK the row shows the new value. It works on the page's list control (report view), which
// it is attached to when the page is created.

#include "kit/CConfigData.h"

#include <string>
#include <vector>

class CControl;
class CDialog;
class CProp;

class CPropList {
public:
    explicit CPropList(CConfigData& store) : m_store(store) {}
    CPropList(const CPropList&) = delete;
    CPropList& operator=(const CPropList&) = delete;

    // Attaches the list control of dialog (the page): its columns, and its double-click and F2.
    void Attach(CDialog& dialog, int id);
    // Removes every row.
    void Clear();
    // Appends a row for prop: caption and value text.
    void AddProperty(const CProp& prop);
    // Opens the editor on the selected row; nothing without one. After OK the row's value is new.
    void EditSelected();

    // The value column's text of prop.
    static std::string ValueText(const CProp& prop, const CConfigData& store);

    const std::vector<const CProp*>& GetProperties() const { return m_props; }
    CControl* GetControl() const { return m_list; }

private:
    CConfigData& m_store;
    CControl* m_list = nullptr;
    std::vector<const CProp*> m_props;
};
