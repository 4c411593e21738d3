#pragma once
// "Station Properties" (dialog 137): one entry of the fixed station list. OK refuses a station id,
// a name or a data link address that another entry already uses, with its message and the focus on
// the field, its text selected. A value left as it was is not looked up (an entry never collides
// with itself), and a name changed only in letter case counts as left. Common addresses may repeat.

#include "iec/SStationDataFields.h"
#include "ui/model/CDialog.h"

#include <cstdint>
#include <string>

class CSlavePage;

class CEditStationDlg : public CDialog {
public:
    CEditStationDlg(CSlavePage& parent, SStationDataFields& record, bool isNew);

    void DoDataExchange(CDataExchange& dx) override;
    bool OnOK() override;

private:
    CSlavePage& m_parent;
    SStationDataFields& m_record;
    bool m_isNew;
    std::uint32_t m_commonAddress;
    std::uint32_t m_dataLinkAddress;
    std::uint32_t m_n1b1;
    std::string m_name;
};
