/*
 * Moves the protocol settings between the store and the page's controls. A load reads the store
 * into members and then into the controls; a save runs the same exchange the other way, checks the
 * ranges and writes the store once no field has failed. A change to one of the handled controls
 * saves at once and then reruns the enable rules. The common address size may be unset, which is
 * stored as -1, and its field then mirrors the slave address size.
 */
#include "ui/CCachePage.h"

#include "iec/SIECPropertyTable.h"
#include "ui/model/CDataExchange.h"

namespace {

enum : int {
    kSlaveAddressSize = 1009,
    kCommonAddressSize = 1010,
    kCotSize = 1011,
    kInfoObjectSize = 1013,
    kListenMode = 1064,
    kDefaultSlaveAddress = 1072,
    kCommonAddress = 1075,
    kBooleanSep = 1090,
    kBooleanDco = 1092,
    kBooleanRco = 1094,
    kEnableCommonAddress = 1095,
    kBooleanDiq = 1096,
    kCommonAddressSizeUsed = 1125,
};

SDialogTemplate MakeTemplate()
{
    using namespace dlg;
    SDialogTemplate t;
    t.id = 109;
    t.caption = "General";
    t.controls = {
        Group(kStaticId, "Field sizes (in octets):", 4, 2, 272, 48),
        Label(kStaticId, "Slave Address:", 10, 15, 90),
        Number(kSlaveAddressSize, 104, 13, 24),
        Check(kCommonAddressSizeUsed, "Common Address of ASDU:", 140, 15, 100),
        Number(kCommonAddressSize, 244, 13, 24),
        Label(kStaticId, "Cause of Transmission:", 10, 32, 90),
        Number(kCotSize, 104, 30, 24),
        Label(kStaticId, "Information Object Address:", 140, 32, 100),
        Number(kInfoObjectSize, 244, 30, 24),
        Label(kStaticId, "Default slave address:", 4, 58, 96),
        Number(kDefaultSlaveAddress, 104, 56, 50),
        Check(kEnableCommonAddress, "Force Common Address:", 4, 74, 96),
        Number(kCommonAddress, 104, 72, 50),
        Check(kListenMode, "Driver starts in listen mode", 4, 90, 150),
        Group(kStaticId, "Convert the following objects to Boolean values (0 / 1)", 4, 104, 272, 66),
        Check(kBooleanDiq, "DIQ (used in M_DP_NA_1, M_DP_TA_1 and M_DP_TB_1)", 10, 117, 260),
        Check(kBooleanSep, "SEP (used in M_EP_TA_1 and M_EP_TD_1)", 10, 130, 260),
        Check(kBooleanDco, "DCO (used in C_DC_NA_1 and C_DC_TA_1)", 10, 143, 260),
        Check(kBooleanRco, "RCO (used in C_RC_NA_1 and C_RC_TA_1)", 10, 156, 260),
    };
    return t;
}

// The descriptor's range as a check of the field (as the property list checks it).
void RangeOf(CDataExchange& dx, int id, std::uint32_t value, const CProp& prop)
{
    std::int64_t minimum = 0;
    std::int64_t maximum = 0;
    if (!prop.GetRange(minimum, maximum)) return;
    // The fields are unsigned, so a negative lower bound is raised to 0: a range of -1 to 3 is
    // checked as 0 to 3. Without this the cast would turn -1 into 4294967295 and valid entries
    // would be refused.
    if (minimum < 0) minimum = 0;
    // A range wholly below zero, such as -5 to -1, has become 0 to -1 here, which leaves nothing
    // to check against.
    if (maximum < minimum) return;
    dx.Range(id, value, static_cast<std::uint32_t>(minimum), static_cast<std::uint32_t>(maximum));
}

} // namespace

CCachePage::CCachePage(CConfigData& store) : CPropertyPage(MakeTemplate()), m_store(store)
{
    On(kEnableCommonAddress, ENotify::Clicked, [this] { OnControlChanged(); });
    On(kCommonAddressSizeUsed, ENotify::Clicked, [this] { OnControlChanged(); });
    // The common address size may be mirroring this field, so a new slave address size is saved at
    // once to refresh the mirror.
    On(kSlaveAddressSize, ENotify::Changed, [this] { OnControlChanged(); });
}

bool CCachePage::OnInitDialog()
{
    CPropertyPage::OnInitDialog();
    UpdateControls();
    return true;
}

bool CCachePage::OnSetActive()
{
    // The rules depend on the protocol in the store, which may have changed since the page was
    // last shown.
    UpdateControls();
    return CPropertyPage::OnSetActive();
}

void CCachePage::OnControlChanged()
{
    UpdateData(true);
    // Runs whether or not the save succeeded, as the enable rules read the check boxes themselves
    // and not the members.
    UpdateControls();
}

void CCachePage::DoDataExchange(CDataExchange& dx)
{
    const SIECPropertyTable& table = SIECPropertyTable::Get();
    if (!dx.IsSaving()) {
        auto number = [&](const CProp& prop) { return m_store.GetNumber(prop.GetKey(), prop.GetDefault()); };
        m_slaveAddressSize = number(table.OctetsSlaveAddress);
        m_cotSize = number(table.OctetsCOT);
        m_infoObjectSize = number(table.OctetsINFOOBJ);
        m_defaultSlaveAddress = number(table.DefaultSlaveAddress);
        m_enableCommonAddress = static_cast<std::int32_t>(number(table.EnableCommonAddress));
        m_commonAddress = number(table.CommonAddress);
        m_listenMode = static_cast<std::int32_t>(number(table.ListenMode));
        m_booleanDiq = static_cast<std::int32_t>(number(table.UseBooleanDIQ));
        m_booleanSep = static_cast<std::int32_t>(number(table.UseBooleanSEP));
        m_booleanDco = static_cast<std::int32_t>(number(table.UseBooleanDCO));
        m_booleanRco = static_cast<std::int32_t>(number(table.UseBooleanRCO));
        // Read through the descriptor as a signed number, because a negative value means that no
        // separate size is set. With a slave address size of 2, a stored -1 clears the box and
        // shows 2, while a stored 1 ticks the box and shows 1.
        const int commonAddressSize = table.OctetsCommonAddress.GetNumber(m_store);
        m_commonAddressSizeUsed = commonAddressSize >= 0 ? 1 : 0;
        m_commonAddressSize = commonAddressSize >= 0 ? static_cast<std::uint32_t>(commonAddressSize) : m_slaveAddressSize;
    }
    dx.Octet(kSlaveAddressSize, m_slaveAddressSize);
    RangeOf(dx, kSlaveAddressSize, m_slaveAddressSize, table.OctetsSlaveAddress);
    dx.Check(kCommonAddressSizeUsed, m_commonAddressSizeUsed);
    dx.Octet(kCommonAddressSize, m_commonAddressSize);
    // While the box is cleared the field's number is not stored, so its range is left unchecked.
    if (m_commonAddressSizeUsed) RangeOf(dx, kCommonAddressSize, m_commonAddressSize, table.OctetsCommonAddress);
    dx.Octet(kCotSize, m_cotSize);
    RangeOf(dx, kCotSize, m_cotSize, table.OctetsCOT);
    dx.Octet(kInfoObjectSize, m_infoObjectSize);
    RangeOf(dx, kInfoObjectSize, m_infoObjectSize, table.OctetsINFOOBJ);
    dx.Text(kDefaultSlaveAddress, m_defaultSlaveAddress);
    dx.Check(kEnableCommonAddress, m_enableCommonAddress);
    dx.Text(kCommonAddress, m_commonAddress);
    dx.Check(kListenMode, m_listenMode);
    dx.Check(kBooleanDiq, m_booleanDiq);
    dx.Check(kBooleanSep, m_booleanSep);
    dx.Check(kBooleanDco, m_booleanDco);
    dx.Check(kBooleanRco, m_booleanRco);
    // A load ends here, and so does a save with a failed field: the store takes the whole set of
    // values or none of it.
    if (!dx.IsSaving() || dx.Failed()) return;

    auto store = [&](const CProp& prop, std::uint32_t value) { m_store.SetNumber(prop.GetKey(), value); };
    store(table.ListenMode, static_cast<std::uint32_t>(m_listenMode));
    store(table.OctetsCOT, m_cotSize);
    store(table.OctetsINFOOBJ, m_infoObjectSize);
    store(table.OctetsSlaveAddress, m_slaveAddressSize);
    store(table.DefaultSlaveAddress, m_defaultSlaveAddress);
    store(table.EnableCommonAddress, static_cast<std::uint32_t>(m_enableCommonAddress));
    store(table.CommonAddress, m_commonAddress);
    store(table.UseBooleanDCO, static_cast<std::uint32_t>(m_booleanDco));
    store(table.UseBooleanDIQ, static_cast<std::uint32_t>(m_booleanDiq));
    store(table.UseBooleanRCO, static_cast<std::uint32_t>(m_booleanRco));
    store(table.UseBooleanSEP, static_cast<std::uint32_t>(m_booleanSep));
    if (m_commonAddressSizeUsed) {
        table.OctetsCommonAddress.SetNumber(m_store, static_cast<int>(m_commonAddressSize));
    } else {
        // Cleared: the common address takes the station address's size, which the field mirrors.
        table.OctetsCommonAddress.SetNumber(m_store, -1);
        GetControl(kCommonAddressSize)->SetText(std::to_string(m_slaveAddressSize));
        // The reload has to follow the stores above; earlier it would overwrite the members with
        // old settings and could tick the box again. The nested call is a load, so it returns
        // before the store section and goes no deeper.
        UpdateData(false);
    }
}

void CCachePage::UpdateControls()
{
    // An unset protocol counts as 101, which leaves the Boolean boxes enabled; 102 and 1001
    // disable them. The exchange does not look at the protocol, so it handles the boxes the same
    // way in either case.
    const std::uint32_t protocol = m_store.GetNumber("IEC.Protocol", 101);
    const bool booleans = protocol != 102 && protocol != 1001;
    for (int id : {kBooleanDiq, kBooleanSep, kBooleanDco, kBooleanRco}) EnableControl(id, booleans);
    EnableControl(kCommonAddress, IsChecked(kEnableCommonAddress) != 0);
    EnableControl(kCommonAddressSize, IsChecked(kCommonAddressSizeUsed) != 0);
}
