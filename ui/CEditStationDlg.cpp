/*
 * Edits copies of one station record's values and writes them back when OK has passed its checks,
 * so a cancelled or refused dialog leaves the caller's record as it was. OnOK first runs the
 * exchange and then asks the parent page about the id, the name and the link address in turn,
 * stopping at the first conflict. The parent and the record are held by reference and must outlive
 * the dialog.
 */
#include "ui/CEditStationDlg.h"

#include "platform/Text.h"
#include "ui/CSlavePage.h"
#include "ui/model/CDataExchange.h"

namespace {

enum : int {
    kN1B1 = 1104,
    kName = 1105,
    kDataLinkAddress = 1107,
    kCommonAddress = 1075,
    kOk = 1,
    kCancel = 2,
};

SDialogTemplate MakeTemplate()
{
    using namespace dlg;
    SDialogTemplate t;
    t.id = 137;
    t.caption = "Station Properties";
    t.width = 186;
    t.height = 94;
    t.controls = {
        Label(kStaticId, "Station ID (N1/B1):", 7, 9, 80),  Number(kN1B1, 90, 7, 88),
        Label(kStaticId, "Name (ParamDevice):", 7, 25, 80), Edit(kName, 90, 23, 88),
        Label(kStaticId, "Data Link Address:", 7, 41, 80),  Number(kDataLinkAddress, 90, 39, 88),
        Label(kStaticId, "Common Address:", 7, 57, 80),     Number(kCommonAddress, 90, 55, 88),
        Button(kOk, "OK", 74, 74, 50, 14, pelorin_ui::kStyleDefault),
        Button(kCancel, "Cancel", 128, 74, 50, 14),
    };
    return t;
}

} // namespace

CEditStationDlg::CEditStationDlg(CSlavePage& parent, SStationDataFields& record, bool isNew)
    : CDialog(MakeTemplate()), m_parent(parent), m_record(record), m_isNew(isNew),
      m_commonAddress(record.CommonAddress), m_dataLinkAddress(record.DataLinkAddress), m_n1b1(record.N1B1),
      m_name(record.Name)
{
}

void CEditStationDlg::DoDataExchange(CDataExchange& dx)
{
    dx.Text(kCommonAddress, m_commonAddress);
    dx.Text(kDataLinkAddress, m_dataLinkAddress);
    dx.Text(kN1B1, m_n1b1);
    dx.Text(kName, m_name);
}

bool CEditStationDlg::OnOK()
{
    if (!UpdateData(true)) return false;
    // Returns false so that a check can report, move the focus and refuse OK in one statement.
    auto refuse = [this](const char* message, int id) {
        MessageBox(message, pelorin_ui::kMbOk | pelorin_ui::kMbIconExclamation);
        FocusAndSelectAll(id);
        return false;
    };
    // A new entry is looked up even if its starting value was not touched, since that value may
    // belong to another station. An existing entry with id 5 left at 5 skips the lookup, which
    // would find the entry itself.
    if ((m_isNew || m_n1b1 != m_record.N1B1) && m_parent.IsStationIdInUse(m_n1b1)) {
        return refuse("The Station ID is already in use.", kN1B1);
    }
    if ((m_isNew || !platform::EqualsNoCase(m_name, m_record.Name)) && m_parent.IsNameInUse(m_name)) {
        return refuse("The station Name is already in use.", kName);
    }
    if ((m_isNew || m_dataLinkAddress != m_record.DataLinkAddress) && m_parent.IsLinkAddressInUse(m_dataLinkAddress)) {
        return refuse("The station Data Link Address is already in use.", kDataLinkAddress);
    }
    m_record.CommonAddress = m_commonAddress;
    m_record.DataLinkAddress = m_dataLinkAddress;
    m_record.N1B1 = m_n1b1;
    m_record.Name = m_name;
    return true;
}
