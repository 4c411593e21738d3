/*
 * Keeps a list control and a vector of property pointers in step, so that a row number is also the
 * index of its property. Attach comes first, since rows are neither added nor edited without a
 * control.
 */
#include "ui/CPropList.h"

#include "iec/CProp.h"
#include "ui/CEditPropDialog.h"
#include "ui/model/CDialog.h"

void CPropList::Attach(CDialog& dialog, int id)
{
    m_list = dialog.GetControl(id);
    if (!m_list) return;
    m_list->SetColumns({"Property", "Value"});
    dialog.On(id, ENotify::DoubleClick, [this] { EditSelected(); });
    dialog.On(id, ENotify::KeyF2, [this] { EditSelected(); });
}

void CPropList::Clear()
{
    m_props.clear();
    if (m_list) m_list->ResetRows();
}

std::string CPropList::ValueText(const CProp& prop, const CConfigData& store)
{
    return prop.IsSecret() ? std::string(kHiddenValueText) : prop.Text(store);
}

void CPropList::AddProperty(const CProp& prop)
{
    if (!m_list) return;
    // Only the address is kept, so the property has to outlive its row.
    m_props.push_back(&prop);
    m_list->AddRow({prop.GetCaption(), ValueText(prop, m_store)});
}

void CPropList::EditSelected()
{
    if (!m_list) return;
    const int row = m_list->GetSelection();
    if (row < 0 || row >= static_cast<int>(m_props.size())) return;
    const CProp& prop = *m_props[static_cast<std::size_t>(row)];
    CEditPropDialog dialog(prop, m_store);
    if (dialog.DoModal()) m_list->SetCell(row, 1, ValueText(prop, m_store));
}
