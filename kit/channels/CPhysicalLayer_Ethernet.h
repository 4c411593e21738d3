#pragma once
// The channel kind for TCP or UDP ("IO.Type" "Ethernet" or "E"): a CPhysicalLayer that owns one CSocket.
//
// As a client it connects to the main address and, when that fails and "IO.Ethernet.BackupEnable" is
// set, to the backup address, optionally pinging first; whichever answered becomes the active one, and
// after a loss that allows it the connection manager switches to the other (SwitchToOtherIP). As a
// server ("IO.Ethernet.AcceptConnection") it listens on a port and takes the peer that connects.
//
// Host tags (N1 = -1, N3 = 4; one element at index 0):
//     N4 0 "IO.Ethernet.IPSelect"  read: 0 main active, 1 backup active; write 0 or 1 selects
//     N4 1 "IO.Ethernet.IPSwitch"  write (any value): the other address
// A change while connected drops the link, which reconnects to the newly selected address.
//
// The protocol may drop the link from any thread (ForceDisconnect); the connection thread sees the loss
// on its next turn. IIOSocket (QueryInterface) tells the socket's addresses and the active address.
//
// The TCP simulation redirect (CTcpSimulation) is read before every connection attempt from the
// registry store; while it is in force the settings go to the simulator after the connect and every
// frame is preceded by its "SYMTX:" header.
//
// Lines go to log category SOCKET; connection failures are host events of source -4, code 0, severity 2.
//
// Locks: the IP-selection lock guards the active-address choice and is held through a whole connection
// attempt (ping, connect, AfterConnect: the RAS dialogue), so a host write of IPSelect waits for a running
// attempt. While it is held the attempt posts host events and the socket reports traffic (statistics
// lock); nothing taken under it ever waits for this lock. The flags read across threads (backup active,
// forced disconnect) are atomics.

#include "kit/IIOHost.h"
#include "kit/channels/CPhysicalLayer.h"
#include "kit/channels/CSocket.h"
#include "kit/channels/IIOSocket.h"
#include "morvel/morvel.h"
#include "platform/CCriticalSection.h"

#include <atomic>
#include <cstdint>
#include <string>

class CConfigData;

// The Ethernet channel's settings, read once by the constructor.
struct SEthernetSettings {
    std::string mainAddress;
    std::uint16_t mainPort = 0;
    std::int32_t mainLocalPort = -1;  // -1: any local port
    bool backupEnable = false;
    std::string backupAddress;
    std::uint16_t backupPort = 0;
    std::int32_t backupLocalPort = -1;
    bool pingEnable = false;
    std::uint32_t pingTimeoutMs = 0;
    std::uint32_t pingTries = 0;
    bool listenMode = false;
    std::uint16_t listenPort = 0;
    bool shareListenPort = false;
    std::string listenAddress;  // empty: all interfaces
    bool suppressEcho = false;
    bool udp = false;
    bool broadcast = false;
    bool ipv6 = false;
};

class CPhysicalLayer_Ethernet : public CPhysicalLayer {
public:
    // N3 of the channel's host tags and their N4.
    static constexpr std::uint16_t kTagN3 = 4;
    static constexpr std::uint16_t kTagIPSelect = 0;
    static constexpr std::uint16_t kTagIPSwitch = 1;
    // Values of the forced-disconnect flag.
    static constexpr std::int32_t kForcedNone = 0;
    static constexpr std::int32_t kForcedNoSwitchover = 1;
    static constexpr std::int32_t kForcedSwitchover = 2;

    // Reads the "IO.Ethernet." settings (after the base's "IO." ones) and keeps a copy of the whole set
    // as a settings value for the simulation redirect.
    CPhysicalLayer_Ethernet(const TIOApi<CIOGlobals>& owner, IIOHost* host, const CConfigData& settings);

    // --- IUnknown and IIOInterface ---
    // IIOSocket gives the nested socket object (a reference added to this layer); the rest as the base.
    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return CPhysicalLayer::AddRef(); }
    ULONG Release() override { return CPhysicalLayer::Release(); }
    HRESULT ReadByte(std::uint8_t* octet) override;
    HRESULT Read(std::uint8_t* buffer, std::uint32_t count) override;
    HRESULT GetProperty(std::uint16_t n3, std::uint16_t n4, SIORequest* request, HVALUE value) override;
    HRESULT SetProperty(std::uint16_t n3, std::uint16_t n4, SIORequest* request, HVALUE value) override;
    // Any thread: S_OK when a drop was requested; S_FALSE without a link or while one is pending.
    HRESULT ForceDisconnect(bool switchoverAllowed) override;

    // --- Readings (any thread) ---
    const SEthernetSettings& GetSettings() const { return m_settings; }
    // 0 main active, 1 backup active.
    std::int32_t GetActiveIP() const { return m_backupActive.load(std::memory_order_acquire) ? 1 : 0; }
    std::int32_t GetForcedDisconnect() const { return m_forcedDisconnect.load(std::memory_order_acquire); }
    // The current connection goes to the simulator (connection thread).
    bool IsSimulating() const { return m_simulation; }
    // What the socket received and dropped: empty datagrams, and in UDP listen mode the datagrams of
    // senders other than the one that holds the link (any thread).
    CSocket::SDroppedInput GetDroppedInput() const { return m_socket.GetDroppedInput(); }
    // The listening port (TCP) or the bound port (UDP listen mode); 0 when not listening.
    std::uint16_t GetListenPort();

protected:
    ~CPhysicalLayer_Ethernet() override;

    // --- CPhysicalLayer (connection thread) ---
    bool Initialize() override;
    bool Connect() override;
    bool Send(CBuffer& frame) override;
    void OnIdle() override {}
    bool IsConnectionLost(bool& switchoverAllowed) override;
    bool AcceptIncoming() override;
    bool HasIncomingData() override;
    bool Disconnect() override;
    bool Terminate() override;
    void AbortIO() override;
    bool IsPassive() override { return m_settings.listenMode; }
    bool SwitchToOtherIP() override;

    // Runs after the socket connected, still under the IP-selection lock: S_OK here; a failure makes
    // Connect disconnect and fail the attempt (the RAS dialogue).
    virtual HRESULT AfterConnect() { return S_OK; }

    // Reads the redirect values; when they are in force replaces address and port and sets the
    // simulation flag (cleared otherwise).
    void ApplySimulationRedirect(std::string& address, std::uint16_t& port);
    // Ping (when enabled), then the socket's connect.
    bool PingAndConnect(const std::string& address, std::uint16_t port, std::int32_t localPort);

    CSocket& Socket() { return m_socket; }
    // Takes a pending forced disconnect (the flag is cleared): its value, kForcedNone when none.
    std::int32_t TakeForcedDisconnect() { return m_forcedDisconnect.exchange(kForcedNone, std::memory_order_acq_rel); }

private:
    class XIOSocket final : public IIOSocket {
    public:
        explicit XIOSocket(CPhysicalLayer_Ethernet& outer) : m_outer(outer) {}
        HRESULT QueryInterface(REFIID iid, void** out) override { return m_outer.QueryInterface(iid, out); }
        ULONG AddRef() override { return m_outer.AddRef(); }
        ULONG Release() override { return m_outer.Release(); }
        HRESULT GetLocalAddress(SSocketAddress* address) override;
        HRESULT GetPeerAddress(SSocketAddress* address) override;
        std::int32_t GetActiveIP() override { return m_outer.GetActiveIP(); }

    private:
        CPhysicalLayer_Ethernet& m_outer;
    };

    void ReadSettings(const CConfigData& settings);
    // The active (or the other) address, port and local port.
    void TakeAddress(bool backup, std::string& address, std::uint16_t& port, std::int32_t& localPort) const;
    // SetProperty for N3 4, under the IP-selection lock.
    HRESULT SetIPProperty(std::uint16_t n4, HVALUE value);
    void SendConfigurationMessage();

    CSocket m_socket;
    SEthernetSettings m_settings;
    std::atomic<bool> m_backupActive{false};
    std::atomic<std::int32_t> m_forcedDisconnect{kForcedNone};
    platform::CCriticalSection m_ipLock;
    // The settings as a "Generic Config Data v1.00" value (null when it could not be made).
    HVALUE m_configuration = HVALUE{};
    // Connection thread only.
    bool m_simulation = false;
    XIOSocket m_xSocket{*this};
};
