/*
 * Carries out the connection manager's steps on one socket and decides which of two configured
 * addresses an attempt uses. The settings are read once at construction; afterwards two atomics
 * hold what other threads may change: the active address and a pending drop. A host write or
 * ForceDisconnect sets these and wakes the connection thread, which closes the link in
 * IsConnectionLost and connects again through Connect. Connect works under the IP-selection lock:
 * it takes the active address, applies the simulation redirect, pings if enabled, connects, and
 * tries the other address once before it fails. The simulation flag left by that attempt then
 * decides whether Send puts a header before the frame.
 */
#include "kit/channels/CPhysicalLayer_Ethernet.h"

#include "kit/CTxDumpSecrets.h"
#include "kit/CBuffer.h"
#include "kit/CConfigData.h"
#include "kit/channels/CPinger.h"
#include "kit/channels/CTcpSimulation.h"
#include "platform/CCriticalSectionLock.h"
#include "platform/CRegistryStore.h"

#include <strings.h>

namespace {

// Settings.
constexpr char kKeyMainIP[] = "IO.Ethernet.MainIP";
constexpr char kKeyMainPort[] = "IO.Ethernet.MainPort";
constexpr char kKeyMainLocalPortEnable[] = "IO.Ethernet.MainLocalPortEnable";
constexpr char kKeyMainLocalPort[] = "IO.Ethernet.MainLocalPort";
constexpr char kKeyBackupEnable[] = "IO.Ethernet.BackupEnable";
constexpr char kKeyBackupIP[] = "IO.Ethernet.BackupIP";
constexpr char kKeyBackupPort[] = "IO.Ethernet.BackupPort";
constexpr char kKeyBackupLocalPortEnable[] = "IO.Ethernet.BackupLocalPortEnable";
constexpr char kKeyBackupLocalPort[] = "IO.Ethernet.BackupLocalPort";
constexpr char kKeyPingEnable[] = "IO.Ethernet.PingEnable";
constexpr char kKeyPingTimeoutMs[] = "IO.Ethernet.PingTimeoutMs";
constexpr char kKeyPingTries[] = "IO.Ethernet.PingTries";
constexpr char kKeyAcceptConnection[] = "IO.Ethernet.AcceptConnection";
constexpr char kKeyListenPort[] = "IO.Ethernet.ListenPort";
constexpr char kKeyShareListenPort[] = "IO.Ethernet.ShareListenPort";
constexpr char kKeyListenIP[] = "IO.Ethernet.ListenIP";
constexpr char kKeySupressEcho[] = "IO.Ethernet.SupressEcho";
constexpr char kKeyTransport[] = "IO.Ethernet.Transport";
constexpr char kKeyBroadcastMode[] = "IO.Ethernet.UDP.BroadcastMode";
constexpr char kKeyUseIPv6[] = "IO.Ethernet.UseIPv6";
constexpr char kTransportUdp[] = "UDP";

// Host events (source -4, code 0) and lines.
constexpr std::int32_t kEventConnectError = 0;
constexpr char kTextConnectError[] = "Error connecting to %s on port %u: %s";
constexpr char kTextConnectErrorBackup[] = "Error connecting to %s on port %u (backup IP): %s";
constexpr char kLineTryingAlternate[] = "trying connection with alternate IP";
constexpr char kLineMainSwitched[] = "Main IP switched to %s (port %u)";
constexpr char kLineSimulation[] = "Simulation ENABLED (%s:%u routed to %s:%u)";
constexpr char kLineSimulationPort[] = "Simulation: SimulatorPort %u is no port number, port %u is kept";
constexpr char kLineSwitchToBackup[] = "Automatic switchover to backup IP ('%s')!";
constexpr char kLineSwitchToMain[] = "Automatic switchover to main IP ('%s')!";
constexpr char kLineForced[] = "Driver forced socket disconnection (%s)!";
constexpr char kTextSwitchoverAllowed[] = "switchover allowed";
constexpr char kTextSwitchoverNotAllowed[] = "switchover NOT allowed";
constexpr char kLineSelectInvalid[] = "Cannot select active IP (invalid parameter)";
constexpr char kLineSelectNoBackup[] = "Cannot select active IP (the backup IP is not enabled)";
constexpr char kLineSelectMain[] = "Manual select main IP ('%s') as active!";
constexpr char kLineSelectBackup[] = "Manual select backup IP ('%s') as active!";
constexpr char kLineForcingReconnection[] = "Forcing reconnection to apply new active IP";

// A null request counts as a mismatch, so the property methods need no null check of their own.
// Size 2 at index 0 is refused, and so is size 1 at index 1.
bool IsOneElementAtZero(const SIORequest* request)
{
    return request && request->m_size == 1 && request->m_elementIndex == 0;
}

}  // namespace

// ReadSettings must run in the body, not earlier: it fills m_settings, which is constructed after
// m_socket, and it also configures the socket.
CPhysicalLayer_Ethernet::CPhysicalLayer_Ethernet(const TIOApi<CIOGlobals>& owner, IIOHost* host,
                                                 const CConfigData& settings)
    : CPhysicalLayer(owner, host, settings), m_socket(owner, this)
{
    ReadSettings(settings);
    // The copy leaves the process (to the simulator, over plain TCP): it carries no secret. Without
    // a clean copy there is no configuration message.
    m_configuration = hvCreate();
    // BlankSecrets runs only on a set that was saved completely. If either step fails the value is
    // released and nulled, which makes Connect skip the configuration message and the destructor
    // skip a second release.
    if (m_configuration &&
        (!settings.SaveGenericConfig(m_configuration) || !CTcpSimulation::BlankSecrets(m_configuration))) {
        hvRelease(m_configuration);
        m_configuration = HVALUE{};
    }
}

// The base destructor stops a running thread too, but by then this class's overrides and the
// socket are gone, and the thread would still be calling them.
CPhysicalLayer_Ethernet::~CPhysicalLayer_Ethernet()
{
    // The thread calls this kind's operations: it ends before any part of the kind goes.
    StopThread();
    if (m_configuration) hvRelease(m_configuration);
}

void CPhysicalLayer_Ethernet::ReadSettings(const CConfigData& settings)
{
    SEthernetSettings& s = m_settings;
    settings.GetString(kKeyMainIP, s.mainAddress, "");
    s.mainPort = static_cast<std::uint16_t>(settings.GetNumber(kKeyMainPort, 0));
    // Without the enable flag the local port keeps its preset of -1, so a port number left in the
    // settings has no effect. The backup's local port works the same way.
    if (settings.GetBool(kKeyMainLocalPortEnable) != 0) {
        s.mainLocalPort = static_cast<std::int32_t>(settings.GetNumber(kKeyMainLocalPort, 0));
    }
    s.backupEnable = settings.GetBool(kKeyBackupEnable) != 0;
    settings.GetString(kKeyBackupIP, s.backupAddress, "");
    s.backupPort = static_cast<std::uint16_t>(settings.GetNumber(kKeyBackupPort, 0));
    if (settings.GetBool(kKeyBackupLocalPortEnable) != 0) {
        s.backupLocalPort = static_cast<std::int32_t>(settings.GetNumber(kKeyBackupLocalPort, 0));
    }
    s.pingEnable = settings.GetBool(kKeyPingEnable) != 0;
    s.pingTimeoutMs = settings.GetNumber(kKeyPingTimeoutMs, 0);
    s.pingTries = settings.GetNumber(kKeyPingTries, 0);
    s.listenMode = settings.GetBool(kKeyAcceptConnection) != 0;
    s.listenPort = static_cast<std::uint16_t>(settings.GetNumber(kKeyListenPort, 0));
    s.shareListenPort = settings.GetBool(kKeyShareListenPort) != 0;
    settings.GetString(kKeyListenIP, s.listenAddress, "");
    s.suppressEcho = settings.GetBool(kKeySupressEcho) != 0;
    std::string transport;
    settings.GetString(kKeyTransport, transport, "TCP");
    // The comparison ignores case, so "udp" works as well; any other text, a misspelling included,
    // means TCP.
    s.udp = strcasecmp(transport.c_str(), kTransportUdp) == 0;
    s.broadcast = settings.GetBool(kKeyBroadcastMode) != 0;
    s.ipv6 = settings.GetBool(kKeyUseIPv6) != 0;
    m_socket.SetEchoSuppression(s.suppressEcho);
}

// --- IUnknown and IIOInterface ---

HRESULT CPhysicalLayer_Ethernet::QueryInterface(REFIID iid, void** out)
{
    if (!out) return E_POINTER;
    if (iid == IID_IIOSocket) {
        *out = static_cast<IIOSocket*>(&m_xSocket);
        // The reference is counted on the layer. XIOSocket forwards AddRef and Release here, so a
        // Release through the nested pointer balances this one, and the nested object lives as
        // long as the layer does.
        AddRef();
        return S_OK;
    }
    return CPhysicalLayer::QueryInterface(iid, out);
}

HRESULT CPhysicalLayer_Ethernet::ReadByte(std::uint8_t* octet)
{
    if (!octet) return E_POINTER;
    return m_socket.Read(octet, 1, false);
}

HRESULT CPhysicalLayer_Ethernet::Read(std::uint8_t* buffer, std::uint32_t count)
{
    if (!buffer) return E_POINTER;
    return m_socket.Read(buffer, count, false);
}

HRESULT CPhysicalLayer_Ethernet::GetProperty(std::uint16_t n3, std::uint16_t n4, SIORequest* request, HVALUE value)
{
    // IPSwitch can only be written: a read of it goes to the base like any tag this kind does not
    // know.
    if (n3 != kTagN3 || n4 != kTagIPSelect) return CPhysicalLayer::GetProperty(n3, n4, request, value);
    if (!IsOneElementAtZero(request)) return E_FAIL;
    if (!value) return E_POINTER;
    // Reads the atomic without the IP-selection lock, so a host read does not wait for a running
    // connection attempt.
    return hvSetI32(value, GetActiveIP()) ? S_OK : E_FAIL;
}

HRESULT CPhysicalLayer_Ethernet::SetProperty(std::uint16_t n3, std::uint16_t n4, SIORequest* request, HVALUE value)
{
    // Unlike GetProperty, nothing is forwarded to the base: another N3 fails here.
    if (n3 != kTagN3 || !IsOneElementAtZero(request)) return E_FAIL;
    // Connect takes the address and clears the pending drop under this same lock. Without it, a
    // selection made between those two steps would lose its drop request, and the link would come
    // up on the old address.
    platform::CCriticalSectionLock lock(m_ipLock);
    return SetIPProperty(n4, value);
}

HRESULT CPhysicalLayer_Ethernet::SetIPProperty(std::uint16_t n4, HVALUE value)
{
    const bool current = m_backupActive.load(std::memory_order_acquire);
    bool wanted = current;
    if (n4 == kTagIPSwitch) {
        if (!m_settings.backupEnable) return E_FAIL;
        // The value is not looked at, so it may be null: with main active any write selects the
        // backup, and the next write selects main again.
        wanted = !current;
    } else if (n4 == kTagIPSelect) {
        std::int32_t selection = 0;
        if (!value || !hvGetI32(value, &selection)) return E_FAIL;
        if (selection != 0 && selection != 1) {
            Log(ELogCategory::Socket, kLineSelectInvalid);
            return E_FAIL;
        }
        if (selection == 1 && !m_settings.backupEnable) {
            Log(ELogCategory::Socket, kLineSelectNoBackup);
            return E_FAIL;
        }
        wanted = selection == 1;
        // Selecting the address that is already active ends before the store and the drop, so a
        // host that keeps writing 1 while the backup is active does not break the link each time.
        if (wanted == current) return S_OK;
    } else {
        return E_FAIL;
    }

    // Stored before the drop is requested, so that the connection thread finds the new choice when
    // it reconnects.
    m_backupActive.store(wanted, std::memory_order_release);
    if (wanted) {
        Log(ELogCategory::Socket, kLineSelectBackup, m_settings.backupAddress.c_str());
    } else {
        Log(ELogCategory::Socket, kLineSelectMain, m_settings.mainAddress.c_str());
    }
    // Without a link there is nothing to drop, and the next Connect reads the new choice by
    // itself. With one, the flag is overwritten whatever it held: a pending drop with switchover
    // would otherwise turn away from the address just selected.
    if (m_socket.IsConnected()) {
        Log(ELogCategory::Socket, kLineForcingReconnection);
        // No switchover: the reconnect goes to the address just selected.
        m_forcedDisconnect.store(kForcedNoSwitchover, std::memory_order_release);
        WakeThread();
    }
    return S_OK;
}

HRESULT CPhysicalLayer_Ethernet::ForceDisconnect(bool switchoverAllowed)
{
    if (!m_socket.IsConnected()) return S_FALSE;
    std::int32_t expected = kForcedNone;
    const std::int32_t wanted = switchoverAllowed ? kForcedSwitchover : kForcedNoSwitchover;
    // The first request wins. If kForcedNoSwitchover is pending and a caller asks for a
    // switchover, the exchange fails, the flag keeps its value and the caller gets S_FALSE.
    if (!m_forcedDisconnect.compare_exchange_strong(expected, wanted, std::memory_order_acq_rel)) return S_FALSE;
    Log(ELogCategory::Socket, kLineForced, switchoverAllowed ? kTextSwitchoverAllowed : kTextSwitchoverNotAllowed);
    WakeThread();
    return S_OK;
}

std::uint16_t CPhysicalLayer_Ethernet::GetListenPort()
{
    std::uint16_t port = 0;
    if (Failed(m_socket.GetListenPort(port))) return 0;
    return port;
}

// --- IIOSocket ---

HRESULT CPhysicalLayer_Ethernet::XIOSocket::GetLocalAddress(SSocketAddress* address)
{
    if (!address) return E_POINTER;
    return m_outer.m_socket.GetLocalAddress(*address);
}

HRESULT CPhysicalLayer_Ethernet::XIOSocket::GetPeerAddress(SSocketAddress* address)
{
    if (!address) return E_POINTER;
    return m_outer.m_socket.GetPeerAddress(*address);
}

// --- The channel operations ---

bool CPhysicalLayer_Ethernet::Initialize()
{
    // A client needs no more than this; a listener must also get its port, and a failure of either
    // step fails the start of the thread.
    if (Failed(m_socket.Initialize(GetTimeout(), m_settings.udp, m_settings.broadcast, m_settings.ipv6))) return false;
    if (!m_settings.listenMode) return true;
    const char* where = m_settings.listenAddress.empty() ? nullptr : m_settings.listenAddress.c_str();
    return Succeeded(m_socket.Listen(where, m_settings.listenPort, m_settings.shareListenPort));
}

// The choice is a parameter rather than read from m_backupActive, so Connect can fetch the other
// address without changing which one is active.
void CPhysicalLayer_Ethernet::TakeAddress(bool backup, std::string& address, std::uint16_t& port,
                                          std::int32_t& localPort) const
{
    address = backup ? m_settings.backupAddress : m_settings.mainAddress;
    port = backup ? m_settings.backupPort : m_settings.mainPort;
    localPort = backup ? m_settings.backupLocalPort : m_settings.mainLocalPort;
}

// Example with main active and the backup enabled: main fails and is reported, the backup is
// tried, and if it answers m_backupActive becomes true, so the next attempt starts with the
// backup. If both fail, the choice stays on main.
bool CPhysicalLayer_Ethernet::Connect()
{
    platform::CCriticalSectionLock lock(m_ipLock);
    const bool backup = m_backupActive.load(std::memory_order_acquire);
    std::string address;
    std::uint16_t port = 0;
    std::int32_t localPort = -1;
    TakeAddress(backup, address, port, localPort);
    ApplySimulationRedirect(address, port);
    // A drop still pending was meant for an earlier link; left set, it would close the new link on
    // the next check.
    m_forcedDisconnect.store(kForcedNone, std::memory_order_release);

    if (!PingAndConnect(address, port, localPort)) {
        PostHostEvent(kEventSeverityError, EEventSource::Ethernet, kEventConnectError, kTextConnectError,
                      address.c_str(), static_cast<unsigned>(port), m_socket.GetLastErrorText().c_str());
        if (!m_settings.backupEnable) return false;
        // A stop ended the attempt (its abort event is used up): no second ping and connect to wait for.
        if (!IsRunning()) return false;
        Log(ELogCategory::Socket, kLineTryingAlternate);
        TakeAddress(!backup, address, port, localPort);
        // Needed again because TakeAddress has just overwritten the redirected values. When the
        // redirect gives both address and port, both tries therefore go to the same target.
        ApplySimulationRedirect(address, port);
        if (!PingAndConnect(address, port, localPort)) {
            PostHostEvent(kEventSeverityError, EEventSource::Ethernet, kEventConnectError, kTextConnectErrorBackup,
                          address.c_str(), static_cast<unsigned>(port), m_socket.GetLastErrorText().c_str());
            return false;
        }
        Log(ELogCategory::Socket, kLineMainSwitched, address.c_str(), static_cast<unsigned>(port));
        // Set only after the other address has connected, but before AfterConnect: if that step
        // fails, the next attempt still starts with the address that answered.
        m_backupActive.store(!backup, std::memory_order_release);
    }

    // The socket is already open at this point, so a failure has to close it; otherwise the
    // attempt would count as failed while a link stays up.
    if (Failed(AfterConnect())) {
        Disconnect();
        return false;
    }
    if (m_simulation && m_configuration) SendConfigurationMessage();
    return true;
}

void CPhysicalLayer_Ethernet::ApplySimulationRedirect(std::string& address, std::uint16_t& port)
{
    // Cleared first, so that each early return below leaves frames without a header, even if the
    // previous attempt was simulated.
    m_simulation = false;
    platform::CRegistryStore store;
    std::string reason;
    const platform::CRegistryStore::ELoad loaded = store.Load(reason);
    if (loaded != platform::CRegistryStore::ELoad::Loaded) {
        // A file that is not safe to trust redirects nothing, but says why.
        if (!reason.empty()) Log(ELogCategory::Socket, "%s", reason.c_str());
        return;
    }
    const CTcpSimulation::SRedirect redirect = CTcpSimulation::ReadRedirect(store);
    if (!redirect.enabled) return;

    const std::string oldAddress = address;
    const std::uint16_t oldPort = port;
    // Port and address are replaced independently: a redirect that gives only a port keeps the
    // configured address. The port comes first so that the line about an invalid number can name
    // the port in use.
    if (redirect.portGiven) port = redirect.port;
    if (redirect.portInvalid) Log(ELogCategory::Socket, kLineSimulationPort, redirect.rawPort, static_cast<unsigned>(port));
    if (redirect.addressGiven) address = redirect.address;
    Log(ELogCategory::Socket, kLineSimulation, oldAddress.c_str(), static_cast<unsigned>(oldPort), address.c_str(),
        static_cast<unsigned>(port));
    // Depends on the redirect being enabled, not on a changed target: with neither address nor
    // port given, frames still get the header.
    m_simulation = true;
}

bool CPhysicalLayer_Ethernet::PingAndConnect(const std::string& address, std::uint16_t port, std::int32_t localPort)
{
    if (m_settings.pingEnable) {
        CPinger pinger(*this);
        // The ping gets the socket's own abort event, so an abort can end it as well as a socket
        // operation. With ping enabled, a peer that does not answer it fails the attempt without a
        // connect being tried.
        if (Failed(pinger.Ping(address.c_str(), m_settings.pingTimeoutMs, m_settings.pingTries,
                               &m_socket.GetAbortEvent()))) {
            return false;
        }
    }
    return Succeeded(m_socket.Connect(address.c_str(), port, localPort));
}

void CPhysicalLayer_Ethernet::SendConfigurationMessage()
{
    CBuffer message;
    // Compared with S_OK rather than tested with Failed, so a success code such as S_FALSE also
    // sends nothing.
    if (CTcpSimulation::BuildConfigurationMessage(m_configuration, message) != S_OK) return;
    // Its outcome does not decide the connection: a lost link shows on the next turn.
    m_socket.Send(message.GetData(), message.GetLength(), true);
}

bool CPhysicalLayer_Ethernet::Send(CBuffer& frame)
{
    // The TX dump of this frame shows its secret octets as stars.
    const CTxDumpSecrets secrets(frame);
    // Must come before the length is read for the header: if the host changes the frame here, the
    // header still matches the octets that follow.
    GetHost()->OnBeforeSend(frame);
    if (m_simulation) {
        std::uint8_t header[CTcpSimulation::kHeaderLength];
        CTcpSimulation::BuildFrameHeader(frame.GetLength(), header);
        // The header goes out as a write of its own. If it fails, the frame is not sent and the
        // host gets no OnSent.
        if (Failed(m_socket.Send(header, sizeof header, true))) return false;
    }
    if (Failed(m_socket.Send(frame.GetData(), frame.GetLength(), false))) return false;
    GetHost()->OnSent(frame);
    return true;
}

bool CPhysicalLayer_Ethernet::IsConnectionLost(bool& switchoverAllowed)
{
    switchoverAllowed = true;
    // Closed by the peer, by an error or by an abort. A drop still pending was asked for that link and
    // ends with it: kept, it would drop the next link at once (a listener never runs Connect, which
    // clears it).
    if (!m_socket.IsConnected()) {
        m_forcedDisconnect.store(kForcedNone, std::memory_order_release);
        return true;
    }
    // Taking the flag also clears it in one atomic step, so one request closes one link. A value
    // of 1 closes it and forbids the switchover, 2 closes it and allows it.
    const std::int32_t forced = TakeForcedDisconnect();
    if (forced == kForcedNone) return false;
    switchoverAllowed = forced == kForcedSwitchover;
    // In a forced drop the socket is still open, so it is closed here before the loss is reported.
    Disconnect();
    return true;
}

bool CPhysicalLayer_Ethernet::AcceptIncoming()
{
    // For a client the test stops at listenMode, and Accept is not called.
    return m_settings.listenMode && Succeeded(m_socket.Accept());
}

bool CPhysicalLayer_Ethernet::HasIncomingData()
{
    return m_socket.HasData();
}

bool CPhysicalLayer_Ethernet::Disconnect()
{
    // Closes once: "socket closed" is logged only when a socket was open, and the handle stays -1.
    m_socket.CloseDataSocket();
    return true;
}

bool CPhysicalLayer_Ethernet::Terminate()
{
    // Only the listening side is closed here; the thread has already run Disconnect for a link
    // that was up.
    m_socket.CloseListenSocket();
    m_socket.Cleanup();
    return true;
}

// Takes no lock on purpose: the connection thread may hold the IP-selection lock through a whole
// attempt, and waiting for it here would mean waiting for the very call this has to break.
void CPhysicalLayer_Ethernet::AbortIO()
{
    m_socket.AbortIO();
}

bool CPhysicalLayer_Ethernet::SwitchToOtherIP()
{
    if (!m_settings.backupEnable) return false;
    // Reading the choice and storing its opposite are two steps; the lock keeps a host's selection
    // from falling between them and being overwritten.
    platform::CCriticalSectionLock lock(m_ipLock);
    const bool nowBackup = !m_backupActive.load(std::memory_order_acquire);
    m_backupActive.store(nowBackup, std::memory_order_release);
    if (nowBackup) {
        Log(ELogCategory::Socket, kLineSwitchToBackup, m_settings.backupAddress.c_str());
    } else {
        Log(ELogCategory::Socket, kLineSwitchToMain, m_settings.mainAddress.c_str());
    }
    // Only the choice has changed so far; true tells the connection manager to reconnect at once,
    // and Connect then uses the new address.
    return true;
}
