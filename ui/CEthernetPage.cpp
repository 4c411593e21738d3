/*
 * Edits the network side of a channel: transport, listening or connecting, a backup address and a
 * ping before connecting. DoDataExchange loads the store into members and controls or, once the
 * fields have passed, writes them back; a clicked box that affects other controls saves at once
 * and then reruns UpdateControls. The local address list depends on the IPv6 box, so it is filled
 * inside the exchange, guarded by m_listFilled. OnUseIPv6 clears that flag, and the save that
 * follows refills the list before reading its text.
 */
#include "ui/CEthernetPage.h"

#include "platform/NetInterfaces.h"
#include "platform/Text.h"
#include "ui/model/CDataExchange.h"

namespace {

enum : int {
    kMainIP = 53009,
    kMainPort = 53010,
    kMainLocalPort = 53011,
    kBackupLocalPort = 53012,
    kPingEnable = 53014,
    kPingTimeout = 53016,
    kBackupEnable = 53017,
    kListenPort = 53020,
    kBackupIP = 53022,
    kBackupPort = 53023,
    kPingTries = 53024,
    kTransport = 53025,
    kConnectGroup = 53042,
    kAccept = 53068,
    kSuppressEcho = 53069,
    kLocalIP = 53070,
    kMainLocalPortEnable = 53071,
    kBackupLocalPortEnable = 53072,
    kShareListenPort = 53073,
    kListenIP = 53075,
    kUseIPv6 = 53078,
    // Labels and frames the enable rules reach.
    kTransportLabel = 60201,
    kMainIPLabel,
    kMainPortLabel,
    kBackupFrame,
    kBackupIPLabel,
    kBackupPortLabel,
    kPingFrame,
    kPingTimeoutLabel,
    kPingTimeoutUnit,
    kPingTriesLabel,
};

// Shown in place of an empty listen address; a save turns it back into an empty string, so this
// text does not reach the store.
constexpr char kAllInterfaces[] = "(All Interfaces)";
// Port numbers have 16 bits; 0 passes the check and is also what an unset port loads as.
constexpr std::uint32_t kMaxPort = 65535;

SDialogTemplate MakeTemplate()
{
    using namespace dlg;
    SDialogTemplate t;
    t.id = 50108;
    t.caption = "Ethernet";
    t.controls = {
        Label(kTransportLabel, "Transport:", 7, 9, 40),
        List(kTransport, 50, 7, 60, pelorin_ui::kStyleSorted),
        Check(kUseIPv6, "Use IPv6", 120, 8, 50),
        Check(kSuppressEcho, "Enable 'ECHO' suppression", 176, 8, 100),
        Check(kAccept, "Listen for connections on port:", 7, 25, 120),
        Number(kListenPort, 130, 23, 40),
        Check(kLocalIP, "Local IP:", 176, 25, 40),
        Combo(kListenIP, 176, 36, 97),
        Check(kShareListenPort, "Share listen port with other drivers/processes", 17, 40, 150),
        Group(kConnectGroup, "Connect to", 7, 54, 266, 32),
        Label(kMainIPLabel, "IP:", 14, 68, 12),
        Edit(kMainIP, 28, 66, 80),
        Label(kMainPortLabel, "Port:", 112, 68, 18),
        Number(kMainPort, 132, 66, 34),
        Check(kMainLocalPortEnable, "Specify local port:", 172, 68, 66),
        Number(kMainLocalPort, 240, 66, 30),
        Group(kBackupFrame, "", 7, 90, 266, 32),
        Check(kBackupEnable, "Backup address", 12, 89, 64),
        Label(kBackupIPLabel, "IP:", 14, 104, 12),
        Edit(kBackupIP, 28, 102, 80),
        Label(kBackupPortLabel, "Port:", 112, 104, 18),
        Number(kBackupPort, 132, 102, 34),
        Check(kBackupLocalPortEnable, "Specify local port:", 172, 104, 66),
        Number(kBackupLocalPort, 240, 102, 30),
        Group(kPingFrame, "", 7, 128, 266, 32),
        Check(kPingEnable, "PING before connecting", 12, 127, 90),
        Label(kPingTimeoutLabel, "Timeout:", 14, 142, 32),
        Number(kPingTimeout, 48, 140, 40),
        Label(kPingTimeoutUnit, "ms", 92, 142, 14),
        Label(kPingTriesLabel, "Retries:", 120, 142, 30),
        Number(kPingTries, 152, 140, 30),
    };
    return t;
}

bool SameText(const std::string& a, const std::string& b)
{
    return platform::CompareNoCase(a, b) == 0;
}

} // namespace

CEthernetPage::CEthernetPage(CConfigData& store)
    : CChannelPage(MakeTemplate(), store),
      m_addresses([](bool ipv6, std::vector<std::string>& out) { return platform::GetLocalAddresses(ipv6, out); })
{
    // These boxes decide whether other controls are enabled. The transport, echo and share
    // settings have no handler, as no enable rule reads them.
    for (int id : {kBackupEnable, kPingEnable, kAccept, kLocalIP, kMainLocalPortEnable, kBackupLocalPortEnable}) {
        On(id, ENotify::Clicked, [this] { OnControlChanged(); });
    }
    On(kUseIPv6, ENotify::Clicked, [this] { OnUseIPv6(); });
}

void CEthernetPage::FillLocalIPList(bool loading)
{
    CControl* list = GetControl(kListenIP);
    // The family: the stored setting while loading (the box is not loaded yet), the box otherwise.
    const bool ipv6 = loading ? m_useIPv6 != 0 : IsChecked(kUseIPv6) != 0;
    m_useIPv6 = ipv6 ? 1 : 0;
    // Taken before ResetItems below: outside a load, what the user picked or typed is read from
    // the control itself.
    std::string current = loading ? (m_listenIP.empty() ? kAllInterfaces : m_listenIP) : list->GetText();
    // The position of the current address, matched exactly.
    const int noted = list->FindItemExact(current);

    std::vector<std::string> addresses;
    // A missing address source or a nonzero result drops whatever was gathered, leaving the
    // all-interfaces entry as the one choice.
    if (!m_addresses || m_addresses(ipv6, addresses) != 0) addresses.clear();
    list->ResetItems();
    list->AddItem(kAllInterfaces);
    for (const std::string& address : addresses) list->AddItem(address);

    // An address picked from the old list keeps its position, not its text, so the choice carries
    // over to the other family: position 2 selects entry 2 of a new list of three items. With two
    // items that position no longer exists, and the branches below go by the text. Position 0 is
    // excluded because it is the all-interfaces entry.
    if (noted > 0 && noted < list->GetItemCount()) {
        list->SetSelection(noted);
        current = list->GetItemText(noted);
    } else if (SameText(current, kAllInterfaces)) {
        list->SetSelection(0);
    } else {
        const int exact = list->FindItemExact(current);
        list->SetSelection(exact > 0 ? exact : -1);
    }
    list->SetText(current);
    if (list->GetSelection() < 0) {
        const int exact = list->FindItemExact(current);
        // The entry found must equal the text letter for letter; one that differs in case is not
        // selected here, so the text stays as entered.
        if (exact >= 0 && list->GetItemText(exact) == current) list->SetSelection(exact);
    }
    // During a save the member is left alone, because DoDataExchange sets it later from the
    // control's text.
    if (loading) m_listenIP = SameText(current, kAllInterfaces) ? std::string() : current;
    m_listFilled = true;
}

void CEthernetPage::DoDataExchange(CDataExchange& dx)
{
    if (!dx.IsSaving()) {
        if (GetControl(kTransport)->GetItemCount() == 0) {
            // The list is sorted, and these texts sort in the order they are added, so index 0 is
            // TCP and 1 is UDP, as m_transport assumes.
            GetControl(kTransport)->AddItem("TCP/IP");
            GetControl(kTransport)->AddItem("UDP/IP");
        }
        m_transport = SameText(m_store.GetString("IO.Ethernet.Transport"), "UDP") ? 1 : 0;
        m_accept = m_store.GetBool("IO.Ethernet.AcceptConnection");
        m_listenPort = m_store.GetNumber("IO.Ethernet.ListenPort", 0);
        m_store.GetString("IO.Ethernet.ListenIP", m_listenIP, "");
        // The box has no key of its own: a stored address ticks it, an empty one clears it.
        m_localIP = m_listenIP.empty() ? 0 : 1;
        m_shareListenPort = m_store.GetBool("IO.Ethernet.ShareListenPort");
        m_store.GetString("IO.Ethernet.MainIP", m_mainIP, "");
        m_mainPort = m_store.GetNumber("IO.Ethernet.MainPort", 0);
        m_mainLocalPortEnable = m_store.GetBool("IO.Ethernet.MainLocalPortEnable");
        m_mainLocalPort = m_store.GetNumber("IO.Ethernet.MainLocalPort", 0);
        m_backupEnable = m_store.GetBool("IO.Ethernet.BackupEnable");
        m_store.GetString("IO.Ethernet.BackupIP", m_backupIP, "");
        m_backupPort = m_store.GetNumber("IO.Ethernet.BackupPort", 0);
        m_backupLocalPortEnable = m_store.GetBool("IO.Ethernet.BackupLocalPortEnable");
        m_backupLocalPort = m_store.GetNumber("IO.Ethernet.BackupLocalPort", 0);
        m_pingEnable = m_store.GetBool("IO.Ethernet.PingEnable");
        m_pingTimeout = m_store.GetNumber("IO.Ethernet.PingTimeoutMs", 4000);
        m_pingTries = m_store.GetNumber("IO.Ethernet.PingTries", 1);
        // The key is spelled the same way here and in the save below; changing one of them alone
        // would lose the setting.
        m_suppressEcho = m_store.GetBool("IO.Ethernet.SupressEcho");
        m_useIPv6 = m_store.GetBool("IO.Ethernet.UseIPv6") != 0 ? 1 : 0;
    }
    dx.Index(kTransport, m_transport);
    dx.Check(kAccept, m_accept);
    dx.Text(kListenPort, m_listenPort);
    dx.Range(kListenPort, m_listenPort, 0u, kMaxPort);
    dx.Check(kLocalIP, m_localIP);
    // Must run before the list's text is handled: after a change of family, a save would otherwise
    // read an address of the old one. The IPv6 box is exchanged further down, which is why a load
    // passes true and takes the family from the member.
    if (!m_listFilled) FillLocalIPList(!dx.IsSaving());
    std::string listen = m_listenIP.empty() ? std::string(kAllInterfaces) : m_listenIP;
    if (!dx.IsSaving()) {
        CControl* list = GetControl(kListenIP);
        // Text that already matches is not set again, which leaves the selection made by the fill
        // as it is.
        if (list->GetText() != listen) {
            list->SetText(listen);
            const int exact = list->FindItemExact(listen);
            if (exact >= 0) list->SetSelection(exact);
        }
    } else {
        dx.Text(kListenIP, listen);
    }
    dx.Check(kShareListenPort, m_shareListenPort);
    dx.Text(kMainIP, m_mainIP);
    dx.Text(kMainPort, m_mainPort);
    dx.Range(kMainPort, m_mainPort, 0u, kMaxPort);
    dx.Check(kMainLocalPortEnable, m_mainLocalPortEnable);
    dx.Text(kMainLocalPort, m_mainLocalPort);
    dx.Range(kMainLocalPort, m_mainLocalPort, 0u, kMaxPort);
    dx.Check(kBackupEnable, m_backupEnable);
    dx.Text(kBackupIP, m_backupIP);
    dx.Text(kBackupPort, m_backupPort);
    dx.Range(kBackupPort, m_backupPort, 0u, kMaxPort);
    dx.Check(kBackupLocalPortEnable, m_backupLocalPortEnable);
    dx.Text(kBackupLocalPort, m_backupLocalPort);
    dx.Range(kBackupLocalPort, m_backupLocalPort, 0u, kMaxPort);
    dx.Check(kPingEnable, m_pingEnable);
    dx.Text(kPingTimeout, m_pingTimeout);
    dx.Text(kPingTries, m_pingTries);
    dx.Check(kSuppressEcho, m_suppressEcho);
    dx.Check(kUseIPv6, m_useIPv6);
    if (!dx.IsSaving() || dx.Failed()) return;

    // With neither entry selected, the stored transport stays as it was. The stored word is
    // shorter than the list text: "UDP/IP" is saved as "UDP".
    if (m_transport == 0 || m_transport == 1) {
        m_store.SetString("IO.Ethernet.Transport", GetControl(kTransport)->GetItemText(m_transport) == "UDP/IP" ? "UDP" : "TCP");
    }
    m_store.SetBool("IO.Ethernet.AcceptConnection", m_accept);
    m_store.SetNumber("IO.Ethernet.ListenPort", m_listenPort);
    // An address is stored when the box is ticked and the text is not the all-interfaces one.
    // Ticking the box but keeping that entry stores an empty string, so the next load shows the
    // box cleared.
    m_listenIP = m_localIP && !SameText(listen, kAllInterfaces) ? listen : std::string();
    m_store.SetString("IO.Ethernet.ListenIP", m_listenIP.c_str());
    m_store.SetBool("IO.Ethernet.ShareListenPort", m_shareListenPort);
    m_store.SetString("IO.Ethernet.MainIP", m_mainIP.c_str());
    m_store.SetNumber("IO.Ethernet.MainPort", m_mainPort);
    m_store.SetBool("IO.Ethernet.MainLocalPortEnable", m_mainLocalPortEnable);
    m_store.SetNumber("IO.Ethernet.MainLocalPort", m_mainLocalPort);
    m_store.SetBool("IO.Ethernet.BackupEnable", m_backupEnable);
    m_store.SetString("IO.Ethernet.BackupIP", m_backupIP.c_str());
    m_store.SetNumber("IO.Ethernet.BackupPort", m_backupPort);
    m_store.SetBool("IO.Ethernet.BackupLocalPortEnable", m_backupLocalPortEnable);
    m_store.SetNumber("IO.Ethernet.BackupLocalPort", m_backupLocalPort);
    m_store.SetBool("IO.Ethernet.PingEnable", m_pingEnable);
    m_store.SetNumber("IO.Ethernet.PingTimeoutMs", m_pingTimeout);
    m_store.SetNumber("IO.Ethernet.PingTries", m_pingTries);
    m_store.SetBool("IO.Ethernet.SupressEcho", m_suppressEcho);
    m_store.SetBool("IO.Ethernet.UseIPv6", m_useIPv6);
}

void CEthernetPage::UpdateControls()
{
    // Channel types other than these two disable the whole page except the echo box.
    const bool network = IsType("Ethernet") || IsType("RAS");
    const bool listen = IsChecked(kAccept) != 0;
    for (int id : {kTransport, kTransportLabel, kUseIPv6, kAccept}) EnableControl(id, network);
    for (int id : {kListenPort, kShareListenPort, kLocalIP}) EnableControl(id, network && listen);
    EnableControl(kListenIP, network && listen && IsChecked(kLocalIP));
    // Listening and connecting exclude each other: ticking kAccept disables the target, backup and
    // ping controls together.
    const bool connect = network && !listen;
    for (int id : {kConnectGroup, kMainIP, kMainPort, kMainIPLabel, kMainPortLabel, kMainLocalPortEnable}) {
        EnableControl(id, connect);
    }
    EnableControl(kMainLocalPort, connect && IsChecked(kMainLocalPortEnable));
    EnableControl(kBackupEnable, connect);
    EnableControl(kPingEnable, connect);
    // The backup box itself depends on connect alone; tied to its own state, it could not be
    // ticked again once cleared. The ping box follows the same pattern.
    const bool backup = connect && IsChecked(kBackupEnable);
    for (int id : {kBackupFrame, kBackupIP, kBackupPort, kBackupIPLabel, kBackupPortLabel, kBackupLocalPortEnable}) {
        EnableControl(id, backup);
    }
    EnableControl(kBackupLocalPort, backup && IsChecked(kBackupLocalPortEnable));
    const bool ping = connect && IsChecked(kPingEnable);
    for (int id : {kPingFrame, kPingTimeout, kPingTries, kPingTimeoutLabel, kPingTimeoutUnit, kPingTriesLabel}) {
        EnableControl(id, ping);
    }
    EnableControl(kSuppressEcho, true);
}

void CEthernetPage::OnUseIPv6()
{
    // Makes the save below refill the list for the newly chosen family; with the flag still set,
    // the old family's addresses would stay.
    m_listFilled = false;
    UpdateData(true);
    UpdateControls();
}
