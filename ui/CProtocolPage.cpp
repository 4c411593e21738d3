/*
 * Shows the settings that suit one protocol by filtering a fixed table of rows. Each row carries a
 * mask of protocol bits; the protocol number from the store is turned into its bit, and the rows
 * whose mask contains it go to the list in table order. The list is filled on creation and again
 * on each activation, from the store and not from a cached protocol.
 */
#include "ui/CProtocolPage.h"

#include "iec/SIECPropertyTable.h"

namespace {

enum : int {
    kList = 1116,
};

constexpr std::uint32_t kDefaultProtocol = 101;

// Group masks of the rows (bits of ProtocolGroupBit); kAll also for a code without a bit.
enum : std::uint32_t {
    kAll = 0xFFFFFFFFu,
    kControlling = 0x25, // 101, 104, 1003
    kLinkPolling = 0x6B, // 101, 102, 1001, 1003, 1004
    kControlled = 0xD0,  // 1002, 1004, 1005
    // 0x6B & 0x25 gives 0x21, the bits of 101 and 1003, so this mask follows when one of the other
    // two changes.
    kSerialControlling = kLinkPolling & kControlling, // 101, 1003
    kBalanced101 = 0x60, // 1003, 1004
    k104 = 0x84,         // 104, 1005
    kOnly101 = 0x01,
    kOnly1001 = 0x08,
    kOnly1002 = 0x10,
};

// Holds a reference, so a row does not own its property; the property belongs to the table.
struct SRow {
    const CProp& prop;
    std::uint32_t groups;
};

// The order here is the order on screen.
std::vector<SRow> Rows()
{
    const SIECPropertyTable& t = SIECPropertyTable::Get();
    return {
        {t.EnableCallbacks, kControlling},
        {t.DefaultSlaveAddress, kAll},
        {t.EnableCommonAddress, kAll},
        {t.CommonAddress, kAll},
        {t.AppTimeout, kControlling},
        {t.OctetsCOT, kAll},
        {t.OctetsINFOOBJ, kAll},
        {t.OctetsSlaveAddress, kAll},
        {t.OctetsCommonAddress, kAll},
        {t.MaxPacketSize, kAll},
        {t.SlavePollTime, kLinkPolling},
        {t.SlaveReactivate, kSerialControlling},
        {t.LinkRetries, kSerialControlling},
        {t.LinkLayerStartsDisabled, kAll},
        {t.WaitEI, kControlling},
        {t.DontSendEI, kControlled},
        {t.EnableCC1Ack, kControlled},
        {t.RespondAckOrData, kControlled},
        {t.AnalogSendIntervalMs, kControlled},
        {t.AnalogDeadband, kControlled},
        {t.CyclidPeriodMs, kControlled},
        {t.CyclicRange, kControlled},
        {t.CyclicPeriodMs2, kControlled},
        {t.CyclicRange2, kControlled},
        {t.FirstWriteIsCurrentValue, kControlled},
        {t.Class1MayRespondClass2, kOnly1002},
        {t.Class2MayRespondClass1, kOnly1002},
        {t.InvertDIR, kBalanced101},
        {t.ZivPassword, kOnly1001},
        {t.IEC104T0, k104},
        {t.IEC104T1, k104},
        {t.IEC104T2, k104},
        {t.IEC104T3, k104},
        {t.IEC104K, k104},
        {t.IEC104W, k104},
        {t.TimestampFormatSP, kControlled},
        {t.TimestampFormatDP, kControlled},
        {t.TimestampFormatBO, kControlled},
        {t.TimestampFormatST, kControlled},
        {t.TimestampFormatMEn, kControlled},
        {t.TimestampFormatMEs, kControlled},
        {t.TimestampFormatMEf, kControlled},
        {t.SendFlagsSP, kControlled},
        {t.SendFlagsDP, kControlled},
        {t.SendFlagsBO, kControlled},
        {t.SendFlagsST, kControlled},
        {t.SendFlagsMEn, kControlled},
        {t.SendFlagsMEs, kControlled},
        {t.SendFlagsMEf, kControlled},
        {t.ListenMode, kOnly101},
        {t.CommandExecuteDontWaitACTTERM, kControlling},
    };
}

SDialogTemplate MakeTemplate()
{
    using namespace dlg;
    SDialogTemplate t;
    t.id = 138;
    t.caption = "Properties";
    t.width = 280;
    t.height = 182;
    t.controls = {
        Report(kList, 0, 0, 280, 166),
        Label(kStaticId, "(Double-click or press F2 to edit a property)", 0, 170, 280),
    };
    return t;
}

} // namespace

CProtocolPage::CProtocolPage(CConfigData& store) : CPropertyPage(MakeTemplate()), m_store(store), m_list(store) {}

std::uint32_t CProtocolPage::ProtocolGroupBit(std::uint32_t protocol)
{
    switch (protocol) {
    case 101: return 0x01;
    case 102: return 0x02;
    case 104: return 0x04;
    case 1001: return 0x08;
    case 1002: return 0x10;
    case 1003: return 0x20;
    case 1004: return 0x40;
    case 1005: return 0x80;
    default: return 0;
    }
}

// For 1001 the bit is 0x08, so besides the kAll rows it gets SlavePollTime (0x6B contains 0x08)
// and ZivPassword, but none of the kControlling rows (0x25 does not).
std::vector<const CProp*> CProtocolPage::RowsFor(std::uint32_t protocol)
{
    const std::uint32_t bit = ProtocolGroupBit(protocol);
    std::vector<const CProp*> rows;
    for (const SRow& row : Rows()) {
        // An unknown code has bit 0, which matches no mask, so the separate test for kAll is what
        // still gives it the common rows. The pointer taken is to the table's property, not to the
        // temporary row, and stays usable after the vector from Rows() is gone.
        if (row.groups == kAll || (row.groups & bit) != 0) rows.push_back(&row.prop);
    }
    return rows;
}

bool CProtocolPage::OnInitDialog()
{
    CPropertyPage::OnInitDialog();
    // The list must be attached before it is filled, because AddProperty drops rows while there is
    // no control.
    m_list.Attach(*this, kList);
    RebuildList();
    return true;
}

bool CProtocolPage::OnSetActive()
{
    UpdateData(false);
    RebuildList();
    return CPropertyPage::OnSetActive();
}

void CProtocolPage::RebuildList()
{
    // Without a stored protocol the rows are those of 101.
    const std::uint32_t protocol = m_store.GetNumber(SIECPropertyTable::Get().Protocol.GetKey(), kDefaultProtocol);
    m_list.Clear();
    for (const CProp* prop : RowsFor(protocol)) m_list.AddProperty(*prop);
}
