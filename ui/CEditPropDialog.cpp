/*
 * Picks one of four editors for a setting and carries its value from the store to that editor and
 * back. OnInitDialog reads the value in the forms the editors need, settles m_mode from the
 * descriptor's kind and then shows the matching control. From then on m_mode steers both the
 * exchange and OnOK, so it must be set before the dialog's data is first exchanged. The descriptor
 * and the store are held by reference and must outlive the dialog.
 */
#include "ui/CEditPropDialog.h"

#include "iec/CDoubleProp.h"
#include "iec/CNumericProp.h"
#include "iec/COptionProp.h"
#include "ui/CControlComboSink.h"
#include "ui/model/CDataExchange.h"

#include <cmath>

namespace {

enum : int {
    kOptions = 1063,
    kLabel = 1117,
    kNumber = 1118,
    kReal = 1119,
    kText = 1120,
    kOk = 1,
    kCancel = 2,
};

// The signed kind is told by its concrete class, not by whether its range reaches below zero.
bool IsSignedKind(const CProp& prop)
{
    return dynamic_cast<const CNumericProp<int>*>(&prop) != nullptr;
}

SDialogTemplate MakeTemplate(const CProp& prop)
{
    using namespace dlg;
    // The number field takes what the kind can hold; a secret's shows no text.
    std::uint32_t numberStyle = IsSignedKind(prop) ? pelorin_ui::kStyleMinus : pelorin_ui::kStyleDigits;
    if (prop.IsSecret()) numberStyle |= pelorin_ui::kStylePassword;
    SDialogTemplate t;
    t.id = 139;
    t.caption = "Edit Property";
    t.width = 250;
    t.height = 62;
    t.controls = {
        // The label is the setting's caption: a script names the editor by it.
        Label(kLabel, std::string(prop.GetCaption()) + ":", 7, 7, 236, 16),
        List(kOptions, 7, 24, 236),
        Hidden(Edit(kNumber, 7, 24, 236, numberStyle)),
        Hidden(Edit(kReal, 7, 24, 236)),
        Hidden(Edit(kText, 7, 24, 236)),
        Button(kOk, "OK", 139, 43, 50, 14, pelorin_ui::kStyleDefault),
        Button(kCancel, "Cancel", 193, 43, 50, 14),
    };
    return t;
}

} // namespace

CEditPropDialog::CEditPropDialog(const CProp& prop, CConfigData& store)
    : CDialog(MakeTemplate(prop)), m_prop(prop), m_store(store)
{
}

bool CEditPropDialog::IsSigned() const
{
    return IsSignedKind(m_prop);
}

bool CEditPropDialog::OnInitDialog()
{
    const char* key = m_prop.GetKey();
    m_number = m_store.GetNumber(key, m_prop.GetDefault());
    if (const auto* signedProp = dynamic_cast<const CNumericProp<int>*>(&m_prop)) m_signedNumber = signedProp->GetNumber(m_store);
    if (const auto* real = dynamic_cast<const CDoubleProp*>(&m_prop)) {
        m_real = real->GetDouble(m_store);
    } else {
        m_real = static_cast<double>(m_prop.GetDefault());
    }
    m_text = m_prop.ReadText(m_store);

    // 0 means that the drop-down list stays in place.
    int field = 0;
    CControl* combo = GetControl(kOptions);
    if (m_prop.IsString()) {
        m_mode = EMode::Text;
        field = kText;
    } else if (m_prop.IsDouble()) {
        m_mode = EMode::Real;
        field = kReal;
    } else {
        CControlComboSink sink(*combo);
        // FillCombo both fills the list and answers whether the setting has options; on false the
        // dialog falls back to the number field.
        if (m_prop.FillCombo(m_store, sink)) {
            m_mode = EMode::Options;
        } else {
            m_mode = EMode::Number;
            field = kNumber;
        }
    }
    // Comes after the mode is chosen, because DoDataExchange fills just the field that m_mode
    // names.
    UpdateData(false);
    if (field != 0) {
        // The chosen field takes the list's place.
        ShowControl(field, true);
        ShowControl(kOptions, false);
        FocusAndSelectAll(field);
    } else {
        FocusAndSelectAll(kOptions);
    }
    return true;
}

void CEditPropDialog::DoDataExchange(CDataExchange& dx)
{
    // Only the chosen editor is exchanged: the hidden fields hold nothing the user could correct.
    switch (m_mode) {
    case EMode::Text:
        dx.Text(kText, m_text);
        break;
    case EMode::Real:
        dx.Text(kReal, m_real);
        // Tested after the parse has succeeded, so that one bad entry is not reported twice.
        if (dx.IsSaving() && !dx.Failed() && !std::isfinite(m_real)) dx.Fail(kReal, kMsgNumber);
        break;
    case EMode::Number: {
        std::int64_t minimum = 0;
        std::int64_t maximum = 0;
        const bool ranged = m_prop.GetRange(minimum, maximum);
        if (IsSigned()) {
            dx.Text(kNumber, m_signedNumber);
            if (ranged) dx.Range(kNumber, m_signedNumber, static_cast<std::int32_t>(minimum), static_cast<std::int32_t>(maximum));
        } else {
            dx.Text(kNumber, m_number);
            // Bounds that do not fit an unsigned 32-bit number are not checked, as the casts would
            // change them: a minimum of -1 would become 4294967295 and refuse nearly every entry,
            // and a maximum of 4294967296 would become 0.
            if (ranged && minimum >= 0 && maximum <= 0xFFFFFFFFll) {
                dx.Range(kNumber, m_number, static_cast<std::uint32_t>(minimum), static_cast<std::uint32_t>(maximum));
            }
        }
        break;
    }
    case EMode::Options:
        break;
    }
}

bool CEditPropDialog::OnOK()
{
    // A refused field ends here, before the store is touched.
    if (!UpdateData(true)) return false;
    const char* key = m_prop.GetKey();
    switch (m_mode) {
    case EMode::Number:
        if (const auto* signedProp = dynamic_cast<const CNumericProp<int>*>(&m_prop)) {
            signedProp->SetNumber(m_store, m_signedNumber);
        } else {
            m_store.SetNumber(key, m_number);
        }
        break;
    case EMode::Real:
        if (const auto* real = dynamic_cast<const CDoubleProp*>(&m_prop)) real->WriteDouble(m_real, m_store);
        break;
    case EMode::Text:
        m_store.SetString(key, m_text.c_str());
        break;
    // What is stored is the number attached to the chosen entry, not its position in the list.
    case EMode::Options: {
        const CControl* combo = GetControl(kOptions);
        const int selected = combo->GetSelection();
        // No option chosen: nothing is written.
        if (selected >= 0) m_store.SetNumber(key, static_cast<std::uint32_t>(combo->GetItemData(selected)));
        break;
    }
    }
    return true;
}
