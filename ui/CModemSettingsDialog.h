#pragma once
// "Modem settings": the read-only view of one entry of the modem list file (name, device, speed,
// init and dial strings) and the file's path. The modem lines are configured by editing that file;
// the dialog shows what the driver will use.

#include "platform/CModemList.h"
#include "ui/model/CDialog.h"

#include <string>

class CModemSettingsDialog : public CDialog {
public:
    CModemSettingsDialog(const platform::SModemEntry& modem, std::string filePath);

    bool OnInitDialog() override;

private:
    platform::SModemEntry m_modem;
    std::string m_filePath;
};
