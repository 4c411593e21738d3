/*
 * Builds a dialog page of check boxes and number fields and moves their values between the
 * controls and the configuration store. DoDataExchange serves both directions: a load fills the
 * members from the store and then the controls, a save fills the members from the controls and
 * then writes them to the store. UpdateControls works out what is enabled from the stored protocol
 * number and the check boxes as shown. A click on a box that others depend on runs a save and then
 * UpdateControls, in that order.
 */
#include "ui/CIECMasterPage.h"

#include "iec/SIECPropertyTable.h"
#include "ui/model/CDataExchange.h"

#include <initializer_list>

namespace {

enum : int {
    kInterrogateAutoRun = 1026,
    kInterrogatePollTime = 1031,
    kInterrogateRepeat = 1032,
    kClockSyncAutoRun = 1030,
    kClockSyncPollTime = 1038,
    kClockSyncRepeat = 1035,
    kWaitActTerm = 1113,
    kProcessAtEnd = 1115,
    kAppTimeout = 1044,
    kLinkRetries = 1037,
    kSlavePollTime = 1025,
    kSlaveReactivate = 1029,
    kWaitEI = 1071,
    kTestCommandEnabled = 1036,
    kTestCommandIdleTime = 1039,
    kInterrogationGroup = 1067,
    kClockSyncGroup = 1069,
    kLinkLayerGroup = 1119,
    kTestCommandGroup = 1121,
    kAppTimeoutLabel = 1120,
    kLinkRetriesLabel = 1116,
    kSlavePollTimeLabel = 1117,
    kSlaveReactivateLabel = 1118,
};

// Stands in when the store holds no protocol number, so a fresh configuration is treated as 101,
// with both the controlling and the link-layer fields available.
constexpr std::uint32_t kDefaultProtocol = 101;
constexpr std::uint32_t kMaxLinkRetries = 10;

SDialogTemplate MakeTemplate()
{
    using namespace dlg;
    SDialogTemplate t;
    t.id = 141;
    t.caption = "Master";
    t.width = 280;
    t.height = 182;
    t.controls = {
        Group(kInterrogationGroup, "General Interrogation", 0, 0, 138, 66),
        Check(kInterrogateAutoRun, "Auto-run general interrogation", 6, 11, 128),
        Check(kInterrogateRepeat, "Repeat every (sec):", 14, 25, 80),
        Number(kInterrogatePollTime, 96, 23, 36),
        Check(kWaitActTerm, "Wait ACTTERM", 14, 39, 118),
        Check(kProcessAtEnd, "Process data only at GI end", 14, 52, 118),
        Group(kClockSyncGroup, "Clock Synchronization", 0, 70, 138, 42),
        Check(kClockSyncAutoRun, "Auto-run clock synchronization", 6, 81, 128),
        Check(kClockSyncRepeat, "Repeat every (sec):", 14, 95, 80),
        Number(kClockSyncPollTime, 96, 93, 36),
        Group(kTestCommandGroup, "Test Command", 0, 116, 138, 30),
        Check(kTestCommandEnabled, "Send when App Layer is idle (sec):", 6, 129, 90, 10),
        Number(kTestCommandIdleTime, 98, 127, 34),
        Label(kAppTimeoutLabel, "App Layer Timeout (sec):", 144, 4, 90),
        Number(kAppTimeout, 238, 2, 40),
        Group(kLinkLayerGroup, "Link layer", 142, 20, 138, 82),
        Label(kLinkRetriesLabel, "Link layer retries:", 148, 33, 86),
        Number(kLinkRetries, 236, 31, 38),
        Label(kSlavePollTimeLabel, "Slave polling rate (ms):", 148, 49, 86),
        Number(kSlavePollTime, 236, 47, 38),
        Label(kSlaveReactivateLabel, "Try to reactivate failed slaves every (sec):", 148, 63, 86, 16),
        Number(kSlaveReactivate, 236, 65, 38),
        Check(kWaitEI, "Wait M_EI_NA on activation", 148, 86, 128),
    };
    return t;
}

} // namespace

CIECMasterPage::CIECMasterPage(CConfigData& store) : CPropertyPage(MakeTemplate()), m_store(store)
{
    // UpdateControls looks at just these five boxes, so they alone need a click handler; the
    // others are read at the next save. A box that gains dependent controls must be added here.
    for (int id : {kInterrogateAutoRun, kInterrogateRepeat, kClockSyncAutoRun, kClockSyncRepeat, kTestCommandEnabled}) {
        On(id, ENotify::Clicked, [this] { OnControlChanged(); });
    }
}

bool CIECMasterPage::OnInitDialog()
{
    CPropertyPage::OnInitDialog();
    UpdateControls();
    return true;
}

bool CIECMasterPage::OnSetActive()
{
    // The store is read again on activation, since the protocol may have changed on the parent
    // page while this tab was hidden. The enable rules come after the load because they read the
    // boxes it sets.
    UpdateData(false);
    UpdateControls();
    return CPropertyPage::OnSetActive();
}

void CIECMasterPage::OnControlChanged()
{
    // The enable rules run whether or not the save succeeds: they read the boxes from the
    // controls, so a bad number in some field does not hold them back.
    UpdateData(true);
    UpdateControls();
}

void CIECMasterPage::DoDataExchange(CDataExchange& dx)
{
    const SIECPropertyTable& table = SIECPropertyTable::Get();
    // The members must be filled before the dx calls, which on a load copy them to the controls.
    // On a save this block is skipped and the same dx calls run the other way.
    if (!dx.IsSaving()) {
        auto number = [&](const CProp& prop) { return m_store.GetNumber(prop.GetKey(), prop.GetDefault()); };
        auto check = [&](const CProp& prop) { return static_cast<std::int32_t>(number(prop)); };
        m_interrogateAutoRun = check(table.InterrogateAutoRun);
        m_interrogatePollTime = number(table.InterrogatePollTime);
        m_interrogateRepeat = check(table.InterrogateRepeat);
        m_clockSyncAutoRun = check(table.ClockSyncAutoRun);
        m_clockSyncPollTime = number(table.ClockSyncPollTime);
        m_clockSyncRepeat = check(table.ClockSyncRepeat);
        m_waitActTerm = check(table.InterrogateWaitACTTERM);
        m_processAtEnd = check(table.InterrogateProcessAtEnd);
        m_appTimeout = number(table.AppTimeout);
        m_linkRetries = number(table.LinkRetries);
        m_slavePollTime = number(table.SlavePollTime);
        m_slaveReactivate = number(table.SlaveReactivate);
        m_waitEI = check(table.WaitEI);
        m_testCommandEnabled = check(table.TestCommandEnabled);
        m_testCommandIdleTime = number(table.TestCommandIdleTimeSec);
    }
    dx.Check(kInterrogateAutoRun, m_interrogateAutoRun);
    dx.Text(kInterrogatePollTime, m_interrogatePollTime);
    dx.Check(kInterrogateRepeat, m_interrogateRepeat);
    dx.Check(kClockSyncAutoRun, m_clockSyncAutoRun);
    dx.Text(kClockSyncPollTime, m_clockSyncPollTime);
    dx.Check(kClockSyncRepeat, m_clockSyncRepeat);
    dx.Check(kWaitActTerm, m_waitActTerm);
    dx.Check(kProcessAtEnd, m_processAtEnd);
    dx.Text(kAppTimeout, m_appTimeout);
    dx.Text(kLinkRetries, m_linkRetries);
    // Follows the Text call for the same field, so that on a save it tests the number just read:
    // 10 passes, 11 fails the exchange.
    dx.Range(kLinkRetries, m_linkRetries, 0u, kMaxLinkRetries);
    dx.Text(kSlavePollTime, m_slavePollTime);
    dx.Text(kSlaveReactivate, m_slaveReactivate);
    dx.Check(kWaitEI, m_waitEI);
    dx.Check(kTestCommandEnabled, m_testCommandEnabled);
    dx.Text(kTestCommandIdleTime, m_testCommandIdleTime);
    // The store writes all sit below this line, so a save is all or nothing: one field that fails
    // keeps the valid ones from being written too.
    if (!dx.IsSaving() || dx.Failed()) return;

    auto store = [&](const CProp& prop, std::uint32_t value) { m_store.SetNumber(prop.GetKey(), value); };
    auto storeCheck = [&](const CProp& prop, std::int32_t value) { store(prop, static_cast<std::uint32_t>(value)); };
    storeCheck(table.InterrogateAutoRun, m_interrogateAutoRun);
    store(table.InterrogatePollTime, m_interrogatePollTime);
    storeCheck(table.InterrogateRepeat, m_interrogateRepeat);
    storeCheck(table.ClockSyncAutoRun, m_clockSyncAutoRun);
    store(table.ClockSyncPollTime, m_clockSyncPollTime);
    storeCheck(table.ClockSyncRepeat, m_clockSyncRepeat);
    storeCheck(table.InterrogateWaitACTTERM, m_waitActTerm);
    storeCheck(table.InterrogateProcessAtEnd, m_processAtEnd);
    store(table.AppTimeout, m_appTimeout);
    store(table.LinkRetries, m_linkRetries);
    store(table.SlavePollTime, m_slavePollTime);
    store(table.SlaveReactivate, m_slaveReactivate);
    storeCheck(table.WaitEI, m_waitEI);
    storeCheck(table.TestCommandEnabled, m_testCommandEnabled);
    store(table.TestCommandIdleTimeSec, m_testCommandIdleTime);
}

void CIECMasterPage::UpdateControls()
{
    // Read from the store and not from a member, so a protocol the parent page has just stored
    // counts at once. For 101 and 1003 both flags below are true; for 104 only the first is, which
    // leaves the link retry and slave polling fields off; for 1004 both are false.
    const std::uint32_t protocol = m_store.GetNumber(SIECPropertyTable::Get().Protocol.GetKey(), kDefaultProtocol);
    const bool controlling = protocol == 101 || protocol == 104 || protocol == 1003;
    const bool serial = protocol == 101 || protocol == 1003;
    // The check boxes as they are shown (also when a store has just failed).
    const bool interrogation = controlling && IsChecked(kInterrogateAutoRun);
    const bool clockSync = controlling && IsChecked(kClockSyncAutoRun);
    for (int id : {kInterrogationGroup, kInterrogateAutoRun, kClockSyncGroup, kClockSyncAutoRun, kTestCommandGroup,
                   kTestCommandEnabled, kAppTimeoutLabel, kAppTimeout, kLinkLayerGroup, kWaitEI}) {
        EnableControl(id, controlling);
    }
    for (int id : {kInterrogateRepeat, kWaitActTerm, kProcessAtEnd}) EnableControl(id, interrogation);
    // The poll time needs a controlling role, auto-run and repeat together. With auto-run cleared
    // it is disabled even if the repeat box is still ticked.
    EnableControl(kInterrogatePollTime, interrogation && IsChecked(kInterrogateRepeat));
    EnableControl(kClockSyncRepeat, clockSync);
    EnableControl(kClockSyncPollTime, clockSync && IsChecked(kClockSyncRepeat));
    EnableControl(kTestCommandIdleTime, controlling && IsChecked(kTestCommandEnabled));
    for (int id : {kLinkRetriesLabel, kLinkRetries, kSlaveReactivateLabel, kSlaveReactivate}) EnableControl(id, serial);
    // 1004 is the exception: neither flag covers it, yet its slave polling rate stays editable
    // while the rest of the page is disabled.
    for (int id : {kSlavePollTimeLabel, kSlavePollTime}) EnableControl(id, serial || protocol == 1004);
}
