/*
 * Passes a descriptor's list-filling calls straight on to a control it references but does not
 * own; the control must outlive it.
 */
#include "ui/CControlComboSink.h"

#include <string>

CControlComboSink::CControlComboSink(CControl& combo) : m_combo(combo) {}

void CControlComboSink::Clear()
{
    m_combo.ResetItems();
}

int CControlComboSink::AddItem(std::string_view text, std::int32_t itemData)
{
    return m_combo.AddItem(std::string(text), itemData);
}

void CControlComboSink::Select(int position)
{
    m_combo.SetSelection(position);
}
