/*
 * Holds the protocol host's set-up, its reactions to channel events and the routing of parsed
 * frames to stations. The constructor copies settings into members that the channel, host and
 * station threads then share. A received frame passes the direction check, the link-layer switch
 * and the station lookup before a station gets it; a failure at one of these steps drops the
 * frame. Stations from the fixed list are made before the start and deleted after a stop or a
 * failed start.
 */
#include "iec/CIEC.h"

#include "iec/CIECFrame.h"
#include "iec/CStation.h"
#include "iec/GetProtocolName.h"
#include "iec/SIECPropertyTable.h"
#include "iec/IECTypeTables.h"
#include "kit/CBuffer.h"
#include "kit/CIOFactory.h"
#include "kit/ELogCategory.h"
#include "kit/IIOInterface.h"
#include "morvel/morvel.h"
#include "platform/CCriticalSectionLock.h"
#include "platform/Text.h"

namespace {

// The largest address field any frame of ours can carry.
constexpr std::uint32_t kMaxAddressOctets = 4;

// Control field of an FT1.2 frame.
constexpr std::uint8_t kControlPrm = 0x40;
// Keeps the low four bits: a control octet of 0x28 gives function 8.
constexpr std::uint8_t kControlFunctionMask = 0x0F;
// Function code of a secondary station's user data response.
constexpr std::uint8_t kFunctionUserDataResponse = 8;

bool IsBalancedCode(std::int32_t protocol)
{
    // Of the codes IsProtocolCode accepts, this leaves 101, 102, 1001 and 1002 as unbalanced.
    return protocol == 104 || protocol == 1003 || protocol == 1004 || protocol == 1005;
}

bool Is104Code(std::int32_t protocol)
{
    return protocol == 104 || protocol == 1005;
}

} // namespace

CIEC::CIEC(CIOFactory& owner, std::int32_t protocol) : CIOHost(owner), m_owner(owner), m_protocol(protocol)
{
    // Paired with the Release that ends the destructor, so the owner outlives the host's clean-up.
    m_owner.AddRef();
    const SIECPropertyTable& table = SIECPropertyTable::Get();
    const CConfigData& config = GetConfig();
    // The setting is inverted: 0 means that the link layer starts enabled.
    m_linkLayerEnabled.store(table.LinkLayerStartsDisabled.GetNumber(config) == 0);
    m_defaultSlaveAddress.store(table.DefaultSlaveAddress.GetNumber(config));
    m_fieldSizes = ReadFieldSizes(config, protocol);
    m_listenMode.store(table.ListenMode.GetNumber(config) != 0);
    m_linkRetries = table.LinkRetries.GetNumber(config);
    // Only an empty table is made here, since a derived constructor body runs after this one and
    // fills it.
    ClearIECTypeTable(m_types);
    Log(ELogCategory::Driver, "HOST created (protocol %u: %s)\r\n", static_cast<unsigned>(m_protocol),
        GetProtocolName(m_protocol));
}

CIEC::~CIEC()
{
    Log(ELogCategory::Driver, "HOST destroyed (protocol %u: %s)\r\n", static_cast<unsigned>(m_protocol),
        GetProtocolName(m_protocol));
    // The stations went at the stop; a host that never started may still hold some.
    for (CStation* station : m_stations) {
        // The thread is stopped before the reference is dropped, so it cannot run on in a station
        // that is being freed.
        station->StopThread();
        station->Release();
    }
    m_stations.clear();
    m_owner.Release();
}

SIECFieldSizes CIEC::ReadFieldSizes(const CConfigData& config, std::int32_t protocol)
{
    const SIECPropertyTable& table = SIECPropertyTable::Get();
    SIECFieldSizes sizes;
    sizes.linkAddressOctets = table.OctetsSlaveAddress.GetNumber(config);
    sizes.commonAddressOctets = table.OctetsCommonAddress.GetNumber(config);
    // A negative size means the same as the link address: -1 with 2 link octets gives 2.
    if (sizes.commonAddressOctets < 0) sizes.commonAddressOctets = sizes.linkAddressOctets;
    sizes.cotOctets = table.OctetsCOT.GetNumber(config);
    sizes.ioaOctets = table.OctetsINFOOBJ.GetNumber(config);
    sizes.protocol = protocol;
    return sizes;
}

bool CIEC::AreFieldSizesPossible(const SIECFieldSizes& sizes)
{
    if (sizes.ioaOctets == 0 || sizes.ioaOctets > kMaxAddressOctets) return false;
    if (sizes.commonAddressOctets <= 0 || sizes.commonAddressOctets > static_cast<std::int32_t>(kMaxAddressOctets))
        return false;
    // The codes 104 and 1005 skip the link address check, so a large size there does not count as
    // impossible.
    if (!Is104Code(sizes.protocol) && sizes.linkAddressOctets > kMaxAddressOctets) return false;
    return true;
}

bool CIEC::IsProtocolCode(std::int32_t protocol)
{
    switch (protocol) {
    case 101:
    case 102:
    case 104:
    case 1001:
    case 1002:
    case 1003:
    case 1004:
    case 1005:
        return true;
    default:
        return false;
    }
}

// --- IIOHost ---

void CIEC::FlushAndWakeStations()
{
    // The lock is held over the whole loop, so no station can leave the list while it is walked.
    platform::CCriticalSectionLock lock(m_stationLock);
    for (CStation* station : m_stations) {
        station->DiscardUnsentFrames();
        station->DiscardReceivedFrames();
        // Asked for after both queues are emptied, so frames left from the former connection are
        // already gone when the station reacts.
        station->RequestDisconnect();
    }
}

HRESULT CIEC::OnConnected()
{
    FlushAndWakeStations();
    return S_OK;
}

HRESULT CIEC::OnDisconnected()
{
    FlushAndWakeStations();
    return S_OK;
}

HRESULT CIEC::CanReceive()
{
    // An unbalanced master outside listen mode is the case refused here.
    return IsListenMode() || IsSlave() || IsBalanced() ? S_OK : E_FAIL;
}

HRESULT CIEC::OnReceived(CBuffer& frame)
{
    TraceFrame(frame, "  << ");
    return S_OK;
}

HRESULT CIEC::OnSent(CBuffer& frame)
{
    TraceFrame(frame, "  >> ");
    return S_OK;
}

HRESULT CIEC::RouteFrame(const CIECFrame& parsed, CBuffer& frame)
{
    const std::uint8_t control = parsed.GetControl();
    const std::uint32_t address = parsed.GetLinkAddress();
    const bool present = parsed.HasLinkAddress();
    // In unbalanced mode the PRM bit tells the direction. Control 0x08 has bit 0x40 clear, so a
    // master accepts it and a slave drops it; 0x53 has it set and is treated the other way round.
    // Balanced roles skip the test, as either end may send as primary.
    if (!IsBalanced()) {
        const bool prm = (control & kControlPrm) != 0;
        if (IsSlave() && !prm) {
            Log(ELogCategory::Driver, "Frame dropped, unbalanced slave received packet from another slave (PRM=0)!\r\n");
            return E_FAIL;
        }
        if (!IsSlave() && prm) {
            Log(ELogCategory::Driver,
                "Frame dropped, unbalanced master received packet from another master (PRM=1)!\r\n");
            return E_FAIL;
        }
    }
    if (!IsLinkLayerEnabled()) {
        Log(ELogCategory::Driver, "Frame dropped, link layer is disabled, forcing reconnect!\r\n");
        CheckInterface();
        return E_FAIL;
    }
    // The smart pointer keeps its own reference, so the station stays alive until routing ends
    // even if the registry drops it meanwhile.
    const TComPtr<CStation> station = FindStationByLinkAddress(address, present);
    if (!station) {
        Log(ELogCategory::Driver, "Frame dropped, station %u is not created\r\n", address);
        return E_FAIL;
    }
    // Here the frame is only queued. For an unbalanced master, the code below handles the reply at
    // once on the calling thread.
    if (IsSlave() || IsBalanced()) return station->QueueReceivedFrame(frame);
    station->SetLastReceiveTime(hvGetCurrentTimeStamp());
    // Only user data is processed. Other function codes, such as 0 or 9, end in E_FAIL, though
    // they have already refreshed the receive time.
    if ((control & kControlFunctionMask) == kFunctionUserDataResponse) {
        return station->ProcessReplyItems(parsed.GetUserData()) ? S_OK : E_FAIL;
    }
    return E_FAIL;
}

HRESULT CIEC::OnBeforeStart()
{
    CreateFixedStations();
    return S_OK;
}

HRESULT CIEC::OnAfterStart(HRESULT startResult)
{
    // OnBeforeStart may already have made the fixed stations, so a failed start has to remove
    // them.
    if (Failed(startResult)) DeleteAllStations();
    return S_OK;
}

HRESULT CIEC::OnAfterStop()
{
    DeleteAllStations();
    return S_OK;
}

HRESULT CIEC::OnParameterChanged(const char* name)
{
    const CULongProp& defaultSlaveAddress = SIECPropertyTable::Get().DefaultSlaveAddress;
    // Only this setting is taken over while running; a change to the field sizes or link retries
    // has no effect here. A null name is ignored.
    if (name && platform::EqualsNoCase(name, defaultSlaveAddress.GetKey())) {
        m_defaultSlaveAddress.store(defaultSlaveAddress.GetNumber(GetConfig()), std::memory_order_release);
    }
    return S_OK;
}

// --- Variants ---

bool CIEC::IsSlave() const
{
    // The controlling side is the default; a controlled role overrides this.
    return false;
}

void CIEC::OnStationCreated(CStation& station)
{
    if (SIECPropertyTable::Get().FirstWriteIsCurrentValue.IsSet(GetConfig()))
        station.GetPointStore().SetFirstWriteIsCurrentValue();
}

CStation* CIEC::MakeStationOrLog(const SStationDataFields& record)
{
    // An installed maker takes precedence, and its result is passed on even when null.
    if (m_stationMaker) return m_stationMaker(*this, record);
    Log(ELogCategory::Driver, "%s: failed to create (no station class for protocol %u yet)\r\n",
        record.DisplayName().c_str(), static_cast<unsigned>(m_protocol));
    return nullptr;
}

// --- Services ---

bool CIEC::IsBalanced() const
{
    return IsBalancedCode(m_protocol);
}

std::uint32_t CIEC::GetCommonAddress(std::uint32_t n)
{
    const SIECPropertyTable& table = SIECPropertyTable::Get();
    const CConfigData& config = GetConfig();
    // With the override on and a common address of 7, a station number of 3 gives 7; with it off,
    // 3.
    if (table.EnableCommonAddress.GetNumber(config) != 0) return table.CommonAddress.GetNumber(config);
    return n;
}

void CIEC::CheckInterface()
{
    TComPtr<IIOInterface> channel;
    // All three steps must succeed for the early return; otherwise the request is left for later.
    if (Succeeded(GetInterface(channel.Put())) && channel && Succeeded(channel->ForceDisconnect(true))) return;
    // The word is a flag, not a count: repeated failures before the reconnect still ask for just
    // one.
    m_reconnectRequest.exchange(1, std::memory_order_acq_rel);
}

double CIEC::GetAnalogDeadband()
{
    // 0 when absent or not a real (the descriptor's default is 0).
    return SIECPropertyTable::Get().AnalogDeadband.GetDouble(GetConfig());
}
