/*
 * Builds a small form and fills it once from a copied modem entry and the path it came from. The
 * template gives each field an id, and the initialisation looks the fields up by those same ids.
 * Nothing is read back from the controls, so the dialog writes neither the entry nor the file.
 */
#include "ui/CModemSettingsDialog.h"

#include <string>

namespace {

enum : int {
    kName = 1001,
    kDevice = 1002,
    kSpeed = 1003,
    kInit = 1004,
    kDial = 1005,
    kFile = 1006,
    kOk = 1,
};

SDialogTemplate MakeTemplate()
{
    using namespace dlg;
    constexpr std::uint32_t kReadOnly = pelorin_ui::kStyleReadOnly;
    SDialogTemplate t;
    t.id = 50111;
    t.caption = "Modem settings";
    t.width = 260;
    t.height = 128;
    t.controls = {
        Label(kStaticId, "Name:", 7, 9, 60),      Edit(kName, 70, 7, 183, kReadOnly),
        Label(kStaticId, "Device:", 7, 25, 60),   Edit(kDevice, 70, 23, 183, kReadOnly),
        Label(kStaticId, "Speed:", 7, 41, 60),    Edit(kSpeed, 70, 39, 60, kReadOnly),
        Label(kStaticId, "Init string:", 7, 57, 60), Edit(kInit, 70, 55, 183, kReadOnly),
        Label(kStaticId, "Dial string:", 7, 73, 60), Edit(kDial, 70, 71, 183, kReadOnly),
        Label(kStaticId, "Modem list:", 7, 89, 60), Edit(kFile, 70, 87, 183, kReadOnly),
        Button(kOk, "OK", 203, 107, 50, 14, pelorin_ui::kStyleDefault),
    };
    return t;
}

} // namespace

CModemSettingsDialog::CModemSettingsDialog(const platform::SModemEntry& modem, std::string filePath)
    : CDialog(MakeTemplate()), m_modem(modem), m_filePath(std::move(filePath))
{
}

// The returned controls are used without a test, which relies on MakeTemplate placing an edit
// field for each id named here. A field removed there has to go here too.
bool CModemSettingsDialog::OnInitDialog()
{
    GetControl(kName)->SetText(m_modem.Name);
    GetControl(kDevice)->SetText(m_modem.Device);
    GetControl(kSpeed)->SetText(std::to_string(m_modem.Speed));
    GetControl(kInit)->SetText(m_modem.Init);
    GetControl(kDial)->SetText(m_modem.Dial);
    GetControl(kFile)->SetText(m_filePath);
    return true;
}
