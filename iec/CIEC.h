#pragma once
// The protocol host: the protocol object of a started driver, one per drvStartComm, released after
// drvStopComm. It is the I/O host (CIOHost) that the channel calls back: it reads frames, hands
// each received frame to the station that owns it, answers whether the channel may read
// unsolicited data, traces frames and routes the host's tag reads and writes to the stations.
//
// It owns the station registry: the stations in creation order and two indexes, by station id
// (N1B1) and by data link address. A station is in all three or in none; no two stations share an
// id or a link address. The registry holds one reference on each station; every lookup gives the
// caller its own (TComPtr<CStation>), taken under the station lock, so a station stays alive as
// long as a host thread is inside it, even when a failed forced reconnect has dropped it.
//
// What the stations share lives here too: the field sizes, the ASDU type table, the link-retry
// count, the listen-mode and link-layer-enabled switches.
//
// The variants (CIEC101 and its six roles, CIEC102, CIEC102_ZIV) fill in the virtual operations
// after those of IIOHost.
//
// Threads:
//   - the connection thread calls OnConnected, OnDisconnected, CanReceive, ReadFrame, OnReceived,
//     ProcessFrame (which may create a station) and OnSent;
//   - host threads call ReadTag and WriteTag (which may create a station or run a forced
//     reconnect: that stops and joins the connection thread, so it never runs on that thread or
//     on a station thread);
//   - station I/O threads call the frame transport, the ASDU operations and CheckInterface.
//
// Locks: the station lock guards the list and both maps. It is taken before a station's own locks
// (its queue locks, its activation lock) and is held across the joins of DeleteAllStations, so a
// station thread never takes it. It is never held while the channel or the host is called, nor
// while a station's thread is started.

#include "iec/CLinkCounters.h"
#include "iec/SFrameDropCounters.h"
#include "iec/SIECFieldSizes.h"
#include "iec/SIECTypeInfo.h"
#include "iec/SStationDataFields.h"
#include "kit/CIOHost.h"
#include "kit/STransactCounters.h"
#include "kit/TComPtr.h"
#include "platform/CCriticalSection.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <unordered_map>

class CBuffer;
class CData;
class CDataQueue;
class CIECBufferReader;
class CIECFrame;
class CIOFactory;
class CStation;
struct SIECDataUnitId;

class CIEC : public CIOHost {
public:
    // Makes the station object of a record, for tests of the registry before the station classes
    // exist (empty in the driver).
    using StationMaker = std::function<CStation*(CIEC& host, const SStationDataFields& record)>;

    // The driver tags served by the host itself (N1 = 0, N3 = 0).
    static constexpr std::uint16_t kTagLinkLayerEnabled = 996;
    static constexpr std::uint16_t kTagListenMode = 997;
    // A station's active bit: offline it reads 0 for any station.
    static constexpr std::uint16_t kTagStationActive = 992;

    // Reads the settings of the host's own copy and logs "HOST created (protocol %u: %s)". The
    // owner is referenced until the destructor.
    CIEC(CIOFactory& owner, std::int32_t protocol);
    CIEC(const CIEC&) = delete;
    CIEC& operator=(const CIEC&) = delete;

    // --- IIOHost overrides ---
    // Both: every station's queues emptied, its disconnect-request word set and its thread woken.
    HRESULT OnConnected() override;
    HRESULT OnDisconnected() override;
    // S_OK in listen mode, for a controlled role and for the balanced-like roles; else E_FAIL.
    HRESULT CanReceive() override;
    HRESULT OnReceived(CBuffer& frame) override;
    // Routes a frame received outside a transaction to its station: parsed, then RouteFrame.
    HRESULT ProcessFrame(CBuffer& frame) override;
    // One frame from the channel (ReceiveFrameBytes). With a request that carries a link address,
    // a reply from another link address is dropped and reading goes on until the reply time-out.
    HRESULT ReadFrame(CBuffer& frame, CBuffer& request) override;
    HRESULT OnSent(CBuffer& frame) override;
    // The driver tags, then the stations.
    HRESULT ReadTag(SIORequest* request, HVALUE value) override;
    HRESULT WriteTag(SIORequest* request, HVALUE value) override;
    // The fixed station list.
    HRESULT OnBeforeStart() override;
    // A failed start deletes the stations again.
    HRESULT OnAfterStart(HRESULT startResult) override;
    HRESULT OnAfterStop() override;
    // "IEC.DefaultSlaveAddress" is read again.
    HRESULT OnParameterChanged(const char* name) override;

    // --- The variants' operations ---
    virtual bool IsIEC102() const = 0;
    // What follows the common address of a received data unit identifier (the 102 record
    // address): false when the data end first.
    virtual bool ReadRecordAddress(CIECBufferReader& reader, SIECDataUnitId& id) const = 0;
    // Appends what follows the common address: false when the buffer cannot grow.
    virtual bool WriteRecordAddress(CBuffer& out, const SIECDataUnitId& id) const = 0;
    // One information element: decoded into the item, appended from it, traced (its text appended).
    // The element index is the position in the type's list (0 to 3) or -1 for a trailing element.
    virtual bool DecodeElement(std::uint8_t code, CIECBufferReader& reader, CData& item, std::int32_t elementIndex,
                               std::uint8_t parameter) = 0;
    virtual bool EncodeElement(std::uint8_t code, CBuffer& out, CData& item, std::int32_t elementIndex,
                               std::uint8_t parameter) = 0;
    virtual bool FormatElement(std::uint8_t code, CIECBufferReader& reader, std::uint32_t address,
                               std::string& text) = 0;
    // The driver is the controlled station.
    virtual bool IsSlave() const;
    // A new station for a peer (one reference), or null.
    virtual CStation* NewStationObject(const SStationDataFields& record) = 0;
    // Run by CreateStation under the station lock once the station is registered.
    virtual void OnStationCreated(CStation& station);

    // --- ASDU operations and frame log (CIEC_Asdu.cpp; CIECAsduCodec and CIECFrameTrace say what
    // each does) ---
    bool ReadDataUnitId(CIECBufferReader& reader, SIECDataUnitId& id);
    bool ReadInfoElements(CIECBufferReader& reader, std::uint32_t typeId, CData& item);
    bool GatherData(CIECBufferReader& reader, std::uint32_t typeId, CDataQueue& queue);
    bool DecodeAsdu(CIECBufferReader& reader, SIECDataUnitId& id, CDataQueue& queue);
    bool App_AppendData(CBuffer& out, CDataQueue& queue);
    bool App_AppendASDU(CBuffer& out, const SIECDataUnitId& id);
    bool App_AppendINFOOBJ(CBuffer& out, std::uint32_t ioa);
    bool App_AppendINFOELEMENT(CBuffer& out, CData& item);
    std::uint32_t GetInfoObjectSize(CData& item);
    bool MakeDataUnitId(SIECDataUnitId& id, const CStation& station, std::uint8_t cause, std::uint32_t typeId,
                        std::uint32_t count, std::uint8_t recordAddress);
    // One frame into the log (category FRAMES) with the prefix ("  << " received, "  >> " sent).
    void TraceFrame(const CBuffer& frame, const char* prefix);
    const SIECTypeInfo (&GetTypeTable() const)[kIECTypeTableSize] { return m_types; }

    // --- Station registry ---
    // The station of a tag's N1 (station id), created on demand unless the fixed list is in use.
    TComPtr<CStation> FindOrCreateStation(std::uint32_t n);
    // The station of a received frame: by link address, or the first station for a frame without
    // one; created on demand unless the fixed list is in use.
    TComPtr<CStation> FindStationByLinkAddress(std::uint32_t address, bool present);
    // A new station for the record, registered and with its thread started; null (logged) for a
    // conflict or no memory, and (silently) while a forced reconnect is under way.
    TComPtr<CStation> CreateStation(const SStationDataFields& record);
    // The fixed station list ("IEC.Stations.UseFixedList").
    void CreateFixedStations();
    // Every station: logged, thread stopped and joined, the registry's reference dropped.
    void DeleteAllStations();
    // The ACTIVE stations that may deactivate lose ACTIVE and ACTIVATENOW and get OnDeactivated.
    void DeactivateStations();
    // Lookups without creation.
    TComPtr<CStation> FindStationById(std::uint32_t id);
    std::uint32_t GetStationCount();
    // The stations in creation order (references).
    std::vector<TComPtr<CStation>> GetStations();

    // --- Frame transport (iec/CIEC_Transport.cpp), on station I/O threads ---
    // Sends the frame without waiting for a reply. Mounting failures are returned at once and count
    // nothing; otherwise the transaction's counters are added into counters (null: not counted).
    HRESULT SendFrame(const CIECFrame& frame, STransactCounters* counters);
    // Sends the frame and reads one reply into reply, with up to "IEC.LinkRetries" retries; the
    // retries end early when an attempt could not send at all (channel stopped or not connected).
    HRESULT Transact(const CIECFrame& frame, CIECFrame& reply, STransactCounters* counters);
    // Reads one frame into reply without sending; no retry.
    HRESULT ReceiveFrame(CIECFrame& reply, STransactCounters* counters);
    // The same, adding the transaction's counters into a station's atomic link counters.
    HRESULT SendFrame(const CIECFrame& frame, CLinkCounters& counters)
    {
        return Counted(counters, [&](STransactCounters* part) { return SendFrame(frame, part); });
    }
    HRESULT Transact(const CIECFrame& frame, CIECFrame& reply, CLinkCounters& counters)
    {
        return Counted(counters, [&](STransactCounters* part) { return Transact(frame, reply, part); });
    }
    HRESULT ReceiveFrame(CIECFrame& reply, CLinkCounters& counters)
    {
        return Counted(counters, [&](STransactCounters* part) { return ReceiveFrame(reply, part); });
    }
    // Reads one frame from the channel, octet by octet, on the connection thread: S_OK when buffer
    // holds exactly one valid frame; a read failure or an invalid frame clears buffer and gives the
    // failure (the read time-out is kIOErrTimeout).
    HRESULT ReceiveFrameBytes(CBuffer& buffer);
    // Marks the octets of a frame (whole, or as far as it was read) that the log must not show.
    // None by default.
    virtual void MarkSecretOctets(CBuffer& /*frame*/) const {}
    // True when the frame reader holds the channel's RX dump while it reads a frame and dumps what it
    // read itself, with the octets MarkSecretOctets marks shown as stars. False by default.
    virtual bool HoldsReceiveDump() const { return false; }
    // Why received octets were dropped, counted since the host was made.
    SFrameDropCounters GetFrameDropCounters() const;

    // --- Services to the stations ---
    bool IsBalanced() const;
    bool IsUnbalanced() const { return !IsBalanced(); }
    // "IEC.CommonAddress" when "IEC.EnableCommonAddress" is set, else n.
    std::uint32_t GetCommonAddress(std::uint32_t n);
    // Asks the channel to drop its connection; when it cannot, the next driver-tag access
    // reconnects it.
    void CheckInterface();
    // Carries out a requested reconnect (the first step of every driver-tag read and write).
    void ForcedReconnect();
    // Off to on deactivates the stations. True.
    bool SetListenMode(bool on);
    // "IEC.AnalogDeadband"; 0 when absent or not a real.
    double GetAnalogDeadband();

    const SIECFieldSizes& GetFieldSizes() const { return m_fieldSizes; }
    std::int32_t GetProtocol() const { return m_protocol; }
    std::uint32_t GetLinkRetries() const { return m_linkRetries; }
    bool IsListenMode() const { return m_listenMode.load(std::memory_order_acquire); }
    bool IsLinkLayerEnabled() const { return m_linkLayerEnabled.load(std::memory_order_acquire); }
    void SetLinkLayerEnabled(bool on) { m_linkLayerEnabled.store(on, std::memory_order_release); }
    std::uint32_t GetDefaultSlaveAddress() const { return m_defaultSlaveAddress.load(std::memory_order_acquire); }
    bool IsReconnectRequested() const { return m_reconnectRequest.load(std::memory_order_acquire) != 0; }
    const SIECTypeInfo& GetTypeInfo(std::uint8_t typeId) const { return m_types[typeId]; }
    CIOFactory& GetOwner() const { return m_owner; }

    // The maker of station objects in tests (empty: the role's station class).
    void SetStationMaker(StationMaker maker) { m_stationMaker = std::move(maker); }
    const StationMaker& GetStationMaker() const { return m_stationMaker; }

    // The field sizes of a settings store, with the common-address octets after the -1 rule.
    static SIECFieldSizes ReadFieldSizes(const CConfigData& config, std::int32_t protocol);
    // False when the sizes make every frame fail: IOA octets 0 or above 4, common-address octets
    // 0 or above 4, link octets above 4 in the roles with FT1.2 frames.
    static bool AreFieldSizesPossible(const SIECFieldSizes& sizes);
    // The role's code is one of the eight.
    static bool IsProtocolCode(std::int32_t protocol);

protected:
    // Released, never deleted. Logs "HOST destroyed (protocol %u: %s)", releases the owner; the
    // stations were deleted by OnAfterStop.
    ~CIEC() override;

    // The variant's station class, or the test maker when one is set. Without either: logs "%s:
    // failed to create (no station class for protocol %u yet)" and gives null.
    CStation* MakeStationOrLog(const SStationDataFields& record);

    // The type table, filled by the variant's constructor.
    SIECTypeInfo m_types[kIECTypeTableSize];

    // Steps 2 to 6 of routing a frame once it parsed: the parsed frame (control field, link address
    // and whether the frame has one, user data) and the frame's octets.
    HRESULT RouteFrame(const CIECFrame& parsed, CBuffer& frame);

private:
    template <typename TCall>
    static HRESULT Counted(CLinkCounters& counters, TCall call)
    {
        STransactCounters part;
        const HRESULT hr = call(&part);
        counters.Add(part);
        return hr;
    }

    // How a creation was asked for: a direct request (the fixed list), or a lookup that found
    // nothing and may meet a station made meanwhile by another thread.
    enum class ECreateFor { Record, Id, LinkAddress, NoAddress };

    TComPtr<CStation> CreateStationFor(const SStationDataFields& record, ECreateFor why);
    // The driver tags 996 and 997.
    static bool IsHostTag(const SIORequest* request);
    bool ReadDriverTag(HVALUE value, SIORequest* request);
    bool WriteDriverTag(HVALUE value, SIORequest* request);
    bool IsFixedList();
    // True when this thread runs a forced reconnect, or (for creation) any thread does.
    bool IsReconnectingHere() const;
    void FlushAndWakeStations();
    void CountDrop(EFrameDropReason reason);
    // The reading of ReceiveFrameBytes; with keep, the octets read stay in buffer on a failure.
    HRESULT ReadFrameOctets(CBuffer& buffer, bool keep);
    // The reading of ReceiveFrameBytes once a start octet came.
    HRESULT ReceiveFrameRest(CBuffer& buffer);
    // The first count octets of a frame as hexadecimal text, its secret octets as "**".
    std::string FrameHexText(CBuffer& buffer, std::uint32_t count) const;

    CIOFactory& m_owner;
    SIECFieldSizes m_fieldSizes;
    std::atomic<bool> m_listenMode{false};
    std::uint32_t m_linkRetries = 0;
    std::atomic<bool> m_linkLayerEnabled{true};
    std::atomic<std::uint32_t> m_reconnectRequest{0};
    const std::int32_t m_protocol;
    std::atomic<std::uint32_t> m_defaultSlaveAddress{0};
    std::atomic<bool> m_reconnecting{false};
    std::atomic<std::uint32_t> m_reconnectThread{0};
    StationMaker m_stationMaker;
    // Written by the connection thread, read by anyone.
    std::atomic<std::uint32_t> m_drops[kFrameDropReasons] = {};

    platform::CCriticalSection m_stationLock;
    std::list<CStation*> m_stations;                             // one reference each; guarded
    std::unordered_map<std::uint32_t, CStation*> m_byId;          // guarded
    std::unordered_map<std::uint32_t, CStation*> m_byLinkAddress; // guarded
};
