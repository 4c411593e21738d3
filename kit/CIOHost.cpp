/*
 * Keeps at most one communication channel for a protocol object and routes tag requests, status
 * calls and log settings around it. Start picks the channel kind from the settings copy through
 * CreateInterface and CreateChannel; Stop detaches the channel, stops it and adds its totals to
 * the cumulative counters. In between, code that calls the channel first takes a counted reference
 * under the interface lock and calls after leaving it, so a concurrent Stop cannot free the
 * channel in mid-call. DispatchTag sends reserved requests to the special tags or the channel's
 * properties and the others to operation slots that end in ReadTag or WriteTag, which a protocol
 * overrides. Status calls change the settings copy first and then reapply it to the logger shared
 * through the globals.
 */
#include "kit/CIOHost.h"

#include "kit/CBuffer.h"
#include "kit/CIOFactory.h"
#include "kit/CIOGlobals.h"
#include "kit/EIOOperation.h"
#include "kit/ELogCategory.h"
#include "kit/IIOLogger.h"
#include "kit/SPhysicalLayerStatistics.h"
#include "kit/TComPtr.h"
#include "kit/channels/CPhysicalLayer_Ethernet.h"
#include "kit/channels/CPhysicalLayer_Modem.h"
#include "kit/channels/CPhysicalLayer_RAS.h"
#include "kit/channels/CPhysicalLayer_Serial.h"
#include "platform/CCriticalSectionLock.h"
#include "platform/Format.h"
#include "platform/Text.h"
#include "platform/ThisThread.h"

#include <cstdarg>
#include <new>
#include <string>
#include <utility>

namespace {

constexpr char kSettingStartOffline[] = "IO.StartOffline";
constexpr char kSettingType[] = "IO.Type";
// The two log settings are the link between SetStatus and the logger: SetStatus writes them, and
// ApplyLogSettingsOf reads them back.
constexpr char kSettingLogEnable[] = "IO.Log.Enable";
constexpr char kSettingLogFilename[] = "IO.Log.Filename";
// The fallback for "IO.Type". ChannelKindOf turns it into the kind None, so Start then returns 1
// (offline) instead of an error.
constexpr char kDefaultType[] = "None";

constexpr char kStatusLog[] = "LOG";
constexpr char kStatusLogFile[] = "LOGFILE";

// Elements 0 to 3 are severity, source, code and text; QueueEvent's indexes must stay below this
// number.
constexpr std::uint32_t kEventRowElements = 4;

// Log lines (category DRIVER).
constexpr char kLineStopping[] = "I/O Interface not activated, the driver is stopping\r\n";
constexpr char kLineStartOffline[] = "I/O Interface not activated, the driver is OFFLINE!!!\r\n";
constexpr char kLineChannelNone[] = "I/O Interface was configured as 'NONE', the driver is OFFLINE!!!\r\n";
constexpr char kLineCreateFailed[] = "Failed do create I/O Interface (hr = %08X)\r\n";
constexpr char kLineSgetcNotConnected[] = "sgetc failed, I/O interface is not connected (hr=%08X)!\r\n";
constexpr char kLineSgetsNotConnected[] = "sgets failed, I/O interface is not connected (hr=%08X)!\r\n";
constexpr char kLineGetStatusLog[] = "drvGetStatus('%s') = %d (%s)\r\n";
constexpr char kLineGetStatusLogFile[] = "drvGetStatus('%s') = '%s'\r\n";
constexpr char kLineGetStatusInvalid[] = "drvGetStatus('%s') = error, invalid parameter\r\n";
constexpr char kLineSetStatusOff[] = "drvSetStatus('%s') = OFF\r\n";
constexpr char kLineSetStatusOn[] = "drvSetStatus('%s') = ON\r\n";
constexpr char kLineSetStatusBeforeApply[] = "drvSetStatus('%s') = '%s' (before apply)\r\n";
constexpr char kLineSetStatusAfterApply[] = "drvSetStatus('%s') = '%s' (after apply)\r\n";
constexpr char kLineSetStatusInvalid[] = "drvSetStatus('%s') = error, invalid parameter\r\n";
constexpr char kTextOn[] = "ON";
constexpr char kTextOff[] = "OFF";

// The channel pointer comes in by reference so that it is read after the lock is taken. Passed by
// value it would be read before, and a Stop in between could release the channel before the new
// reference is counted.
TComPtr<IIOInterface> TakeReference(platform::CCriticalSection& lock, IIOInterface* const& channel)
{
    platform::CCriticalSectionLock hold(lock);
    // The returned pointer is built before hold goes out of scope, so its reference is counted
    // while the lock still protects the member.
    return TComPtr<IIOInterface>(channel);
}

} // namespace

CIOHost::CIOHost(CIOFactory& instance)
    : CSafeHVALUE(static_cast<const TIOApi<CIOGlobals>&>(instance)), m_config(instance, instance.GetSettingsHandle())
{
    // CreateInterface logs the settings when a channel is made, so a dump here would only repeat
    // them.
    ApplyLogSettings(true);
}

CIOHost::CIOHost(const TIOApi<CIOGlobals>& owner, HVALUE settings) : CSafeHVALUE(owner), m_config(owner, settings)
{
    ApplyLogSettings(true);
}

CIOHost::~CIOHost()
{
    {
        platform::CCriticalSectionLock hold(m_eventLock);
        // The queue holds raw handles, not owning objects, so clearing it alone would leak one
        // reference per row.
        for (HVALUE row : m_events) hvRelease(row);
        m_events.clear();
    }
    if (CIOGlobals* globals = GetGlobals()) {
        // The logger belongs to the shared globals and may outlive this object, so it is closed
        // here and not released.
        if (IIOLogger* logger = globals->GetLogger()) logger->Close();
    }
    IIOInterface* channel = nullptr;
    {
        platform::CCriticalSectionLock hold(m_interfaceLock);
        // Normally Stop has already emptied the member. A channel still there is detached under
        // the lock and released after it, because the last Release may run the channel's own
        // teardown.
        channel = std::exchange(m_interface, nullptr);
    }
    if (channel) channel->Release();
}

// --- IUnknown ---

HRESULT CIOHost::QueryInterface(REFIID iid, void** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    // Both ids get the same IIOHost pointer, so two queries for IUnknown compare equal.
    if (!(iid == IID_IUnknown || iid == IID_IIOHost)) return E_NOINTERFACE;
    *out = static_cast<IIOHost*>(this);
    AddRef();
    return S_OK;
}

ULONG CIOHost::AddRef()
{
    // The caller already holds a reference, so the object cannot vanish here and the increment
    // needs no memory ordering.
    return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1;
}

ULONG CIOHost::Release()
{
    // The acquire-release order makes what other threads wrote before their own Release visible to
    // the thread that deletes. The count is kept in a local because the members are gone after the
    // delete.
    const ULONG count = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0) delete this;
    return count;
}

// --- Channel callbacks: the kit's defaults ---

HRESULT CIOHost::OnConnected()
{
    return S_OK;
}

HRESULT CIOHost::OnDisconnected()
{
    return S_OK;
}

HRESULT CIOHost::CanReceive()
{
    return E_FAIL;
}

HRESULT CIOHost::OnBeforeSend(CBuffer& /*frame*/)
{
    return S_OK;
}

HRESULT CIOHost::OnReceived(CBuffer& /*frame*/)
{
    return S_OK;
}

HRESULT CIOHost::ProcessFrame(CBuffer& /*frame*/)
{
    return E_FAIL;
}

HRESULT CIOHost::OnSent(CBuffer& /*frame*/)
{
    return S_OK;
}

// --- Host events ---

HRESULT CIOHost::PostEvent(std::int32_t severity, std::int32_t source, std::int32_t code, const char* format, ...)
{
    if (!format) return E_POINTER;
    std::string text;
    bool formatted = false;
    // Building the text can run out of memory; the exception becomes a result here so that it does
    // not cross the interface to the caller.
    try {
        va_list args;
        va_start(args, format);
        formatted = platform::FormatV(text, format, args);
        va_end(args);
        // A format the C library refuses is queued as it is rather than lost.
        if (!formatted) text = format;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // For example, PostEvent(1, 2, 3, "unit %d", 7) queues the row {1, 2, 3, "unit 7"}.
    return QueueEvent(severity, source, code, text.c_str());
}

HRESULT CIOHost::QueueEvent(std::int32_t severity, std::int32_t source, std::int32_t code, const char* text)
{
    // The row is built completely before the event lock is taken, which keeps the lock short and
    // means that a half-filled row is not seen in the queue. Until push_back succeeds this
    // function owns the row and must release it on failure.
    const HVALUE row = hvCreate();
    if (!row) return E_OUTOFMEMORY;
    if (!hvSetArray(row, MORVEL_TYPE_ARRAY_HVAL, kEventRowElements)) {
        hvRelease(row);
        return E_OUTOFMEMORY;
    }
    if (!hvSetAtI32(row, 0, severity) || !hvSetAtI32(row, 1, source) || !hvSetAtI32(row, 2, code) ||
        !hvSetAtSTR(row, 3, text)) {
        hvRelease(row);
        return E_OUTOFMEMORY;
    }

    // Every row comes in here one at a time, so at most one row is beyond the limit.
    HVALUE dropped = 0;
    {
        platform::CCriticalSectionLock hold(m_eventLock);
        try {
            m_events.push_back(row);
        } catch (const std::bad_alloc&) {
            // The row did not enter the queue, so it is still owned here; the lock is left first
            // so that hvRelease runs outside it.
            hold.Unlock();
            hvRelease(row);
            return E_OUTOFMEMORY;
        }
        // With 100 rows queued, the push makes 101, the front (oldest) row is taken out and 100
        // remain. The dropped row is released after the lock is left.
        if (m_events.size() > kMaxEventRows) {
            dropped = m_events.front();
            m_events.pop_front();
        }
    }
    if (dropped) hvRelease(dropped);
    return S_OK;
}

std::uint32_t CIOHost::GetEventCount()
{
    platform::CCriticalSectionLock hold(m_eventLock);
    return static_cast<std::uint32_t>(m_events.size());
}

// --- Tag operations ---

HRESULT CIOHost::ReadValue(SIORequest* request, HVALUE value)
{
    // The request is passed on unchanged, so a ReadTag override can still tell value, block and
    // element reads apart by m_operation.
    return ReadTag(request, value);
}

HRESULT CIOHost::WriteValue(SIORequest* request, HVALUE value)
{
    return WriteTag(request, value);
}

HRESULT CIOHost::ReadBlock(SIORequest* request, HVALUE value)
{
    return ReadTag(request, value);
}

HRESULT CIOHost::WriteBlock(SIORequest* request, HVALUE value)
{
    return WriteTag(request, value);
}

HRESULT CIOHost::ReadBlockElement(SIORequest* request, HVALUE value)
{
    return ReadTag(request, value);
}

HRESULT CIOHost::WriteBlockElement(SIORequest* request, HVALUE value)
{
    return WriteTag(request, value);
}

HRESULT CIOHost::MaskWriteValue(SIORequest* request, HVALUE value)
{
    // Both masked operations meet in MaskWrite, so one override there covers them.
    return MaskWrite(request, value);
}

HRESULT CIOHost::MaskWriteBlockElement(SIORequest* request, HVALUE value)
{
    return MaskWrite(request, value);
}

HRESULT CIOHost::MaskWrite(SIORequest* request, HVALUE value)
{
    // The mask is not looked at here: unless MaskWrite is overridden, a WriteTag override receives
    // masked requests as well and must tell them apart by m_operation.
    return WriteTag(request, value);
}

HRESULT CIOHost::ReadTag(SIORequest* /*request*/, HVALUE /*value*/)
{
    return E_NOTIMPL;
}

HRESULT CIOHost::WriteTag(SIORequest* /*request*/, HVALUE /*value*/)
{
    return E_NOTIMPL;
}

// --- Hooks ---

HRESULT CIOHost::OnBeforeStart()
{
    return S_OK;
}

HRESULT CIOHost::OnAfterStart(HRESULT /*startResult*/)
{
    return S_OK;
}

HRESULT CIOHost::OnAfterStop()
{
    return S_OK;
}

HRESULT CIOHost::OnBeforeStop()
{
    return S_OK;
}

HRESULT CIOHost::OnParameterChanged(const char* /*name*/)
{
    return S_OK;
}

HRESULT CIOHost::WaitInterfaceReady(SIORequest* /*request*/, HVALUE /*value*/)
{
    // Only the object's first tag request waits; it clears the flag before it waits, so requests
    // that overlap it go on at once.
    if (!m_firstWait.exchange(false, std::memory_order_acq_rel)) return S_OK;
    // The counted reference keeps the channel object valid during the polling even if Stop takes
    // it out of the member meanwhile.
    const TComPtr<IIOInterface> channel = TakeReference(m_interfaceLock, m_interface);
    if (!channel) return S_OK;
    // The loop is steered by the result of GetStatus, not by state, which is just a place for the
    // output. It ends with the first result other than kIOStatePending, whether the connection
    // attempt succeeded or not, and the request then goes on.
    EPhysicalLayerState state = EPhysicalLayerState::Stopped;
    while (channel->GetStatus(&state) == kIOStatePending) platform::SleepMs(kInterfaceReadyPollMs);
    return S_OK;
}

// --- Start and stop ---

HRESULT CIOHost::Start(bool forced)
{
    platform::CCriticalSectionLock lock(m_interfaceLock);
    if (m_interface) return E_FAIL;
    if (m_retired) {
        Log(ELogCategory::Driver, kLineStopping);
        return E_FAIL;
    }
    // A forced start skips the offline setting, but not the two checks above.
    if (!forced && m_config.GetBool(kSettingStartOffline) != 0) {
        Log(ELogCategory::Driver, kLineStartOffline);
        // A positive result counts as success for Failed, so a caller has to compare with S_OK to
        // tell a started channel from an offline driver.
        return 1;
    }

    lock.Unlock();
    // The lock is left so that the hook may use methods that take it on another thread. The hook's
    // result is not used, so it cannot prevent the start.
    OnBeforeStart();
    lock.Lock();

    // The checks made before the hook may be out of date, so both are repeated. If another Start
    // made a channel in the gap, neither branch below runs and the result stays S_OK.
    HRESULT result = S_OK;
    if (m_retired) {
        // drvStopComm came while the hook ran.
        Log(ELogCategory::Driver, kLineStopping);
        result = E_FAIL;
    } else if (!m_interface) {
        // The lock stays held while the channel is made and initialises.
        IIOInterface* created = nullptr;
        const HRESULT hr = CreateInterface(&created);
        // Tested ahead of Failed so that the choice of no channel ends as the offline result 1 and
        // not as an error.
        if (hr == kIOErrChannelNone) {
            Log(ELogCategory::Driver, kLineChannelNone);
            result = 1;
        } else if (Failed(hr)) {
            Log(ELogCategory::Driver, kLineCreateFailed, static_cast<unsigned>(hr));
            result = hr;
        } else {
            // The channel comes with one reference for the receiver; the member takes it over, so
            // there is no AddRef.
            m_interface = created;
        }
    }
    lock.Unlock();

    // Runs whenever OnBeforeStart has run, also after a failure, and gets the result to tell the
    // cases apart.
    OnAfterStart(result);
    return result;
}

HRESULT CIOHost::Stop()
{
    platform::CCriticalSectionLock lock(m_interfaceLock);
    if (m_interface) {
        lock.Unlock();
        OnBeforeStop();
        lock.Lock();
        // A concurrent Stop (the special tag racing drvStopComm) may have taken the channel while
        // the hook ran: then there is nothing left to stop here.
        TComPtr<IIOInterface> channel = TComPtr<IIOInterface>::Attach(std::exchange(m_interface, nullptr));
        // The channel is stopped without the lock because its connection thread may be inside
        // sgetc, sgets or IsConnected, which need it. Stopping under the lock could leave the two
        // threads waiting for each other.
        lock.Unlock();
        if (channel) {
            channel->Stop();
            SPhysicalLayerStatistics statistics;
            // Read after Stop, so that traffic up to the end is counted, and before Reset, which
            // may destroy the channel. The channel has already left m_interface, so a reader does
            // not find the same totals in both places.
            if (Succeeded(channel->GetStatistics(&statistics))) AddToCumulative(statistics.Total);
            channel.Reset();
        }
    }
    // Without a channel the lock is still held here and must be left before the hook. After the
    // branch above it is already left, so Unlock has to accept a repeated call.
    lock.Unlock();
    OnAfterStop();
    return S_OK;
}

HRESULT CIOHost::StopAndRetire()
{
    {
        platform::CCriticalSectionLock hold(m_interfaceLock);
        // The flag is set before Stop and under the lock that Start holds while it creates a
        // channel. A Start past its second check finishes first and the Stop below takes its
        // channel; a later one sees the flag and fails.
        m_retired = true;
    }
    return Stop();
}

void CIOHost::AddToCumulative(const SConnectionCounters& total)
{
    // One lock spans all five sums, so GetCumulativeStatistics cannot copy a half-added set. A
    // channel that sent 40 octets after earlier ones sent 100 leaves BytesSent at 140.
    platform::CCriticalSectionLock hold(m_statisticsLock);
    m_cumulative.BytesSent += total.BytesSent;
    m_cumulative.BytesRecv += total.BytesRecv;
    m_cumulative.TimeConnectedMs += total.TimeConnectedMs;
    m_cumulative.TimeDisconnectedMs += total.TimeDisconnectedMs;
    m_cumulative.ConnectionCount += total.ConnectionCount;
}

SConnectionCounters CIOHost::GetCumulativeStatistics()
{
    platform::CCriticalSectionLock hold(m_statisticsLock);
    return m_cumulative;
}

// --- The channel ---

EIOChannelKind CIOHost::ChannelKindOf(std::string_view type)
{
    struct SKindName {
        const char* name;
        const char* letter;
        EIOChannelKind kind;
    };
    // The letters are all different, so the order of the rows does not matter. A new kind needs a
    // row here, a case in ChannelKindName and a branch in CreateChannel.
    static constexpr SKindName kKinds[] = {
        {"None", "N", EIOChannelKind::None},
        {"Serial", "S", EIOChannelKind::Serial},
        {"Modem", "M", EIOChannelKind::Modem},
        {"Ethernet", "E", EIOChannelKind::Ethernet},
        {"RAS", "R", EIOChannelKind::Ras},
    };
    for (const SKindName& entry : kKinds) {
        // The whole text must match: "ethernet" and "e" give Ethernet, while "Eth" matches neither
        // column and ends as Unknown.
        if (platform::EqualsNoCase(type, entry.name) || platform::EqualsNoCase(type, entry.letter)) return entry.kind;
    }
    return EIOChannelKind::Unknown;
}

const char* CIOHost::ChannelKindName(EIOChannelKind kind)
{
    switch (kind) {
    case EIOChannelKind::None: return "None";
    case EIOChannelKind::Serial: return "Serial";
    case EIOChannelKind::Modem: return "Modem";
    case EIOChannelKind::Ethernet: return "Ethernet";
    case EIOChannelKind::Ras: return "RAS";
    case EIOChannelKind::Unknown: break;
    }
    // Reached for Unknown and for a number outside the enumeration, so the caller gets printable
    // text in both cases.
    return "unknown";
}

HRESULT CIOHost::CreateInterface(IIOInterface** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    // Logged before the type is examined, so the log shows the settings even when the type is then
    // refused.
    m_config.DumpConfiguration();

    std::string type;
    try {
        m_config.GetString(kSettingType, type, kDefaultType);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    const EIOChannelKind kind = ChannelKindOf(type);
    // None and Unknown are settled here, which is why CreateChannel can count on a kind that has a
    // channel.
    if (kind == EIOChannelKind::None) return kIOErrChannelNone;
    if (kind == EIOChannelKind::Unknown) return E_FAIL;
    return CreateChannel(kind, out);
}

HRESULT CIOHost::CreateChannel(EIOChannelKind kind, IIOInterface** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    // One branch per channel kind. A kind's branch makes its channel on this object's globals,
    // with this object as the channel's host and the settings copy:
    //     return StartChannel(new (std::nothrow) CPhysicalLayer_Xxx(*this, this, m_config), out);
    switch (kind) {
    // --- Serial channel (CPhysicalLayer_Serial) ---
    case EIOChannelKind::Serial:
        // The non-throwing new yields null when memory runs out, and StartChannel turns that into
        // a result. From here StartChannel owns the object: it hands the reference on or releases
        // it.
        return StartChannel(new (std::nothrow) CPhysicalLayer_Serial(*this, this, m_config), out);

    // --- Modem channel (CPhysicalLayer_Modem) ---
    case EIOChannelKind::Modem:
        return StartChannel(new (std::nothrow) CPhysicalLayer_Modem(*this, this, m_config), out);

    // --- Ethernet channel (CPhysicalLayer_Ethernet) ---
    case EIOChannelKind::Ethernet:
        return StartChannel(new (std::nothrow) CPhysicalLayer_Ethernet(*this, this, m_config), out);

    // --- RAS channel (CPhysicalLayer_RAS) ---
    case EIOChannelKind::Ras:
        return StartChannel(new (std::nothrow) CPhysicalLayer_RAS(*this, this, m_config), out);

    case EIOChannelKind::None:
        // CreateInterface does not pass None or Unknown on; these cases keep the switch complete
        // and give a direct caller the same answers.
        return kIOErrChannelNone;
    case EIOChannelKind::Unknown:
        break;
    }
    return E_FAIL;
}

HRESULT CIOHost::GetInterface(IIOInterface** out)
{
    if (!out) return E_POINTER;
    platform::CCriticalSectionLock hold(m_interfaceLock);
    *out = m_interface;
    if (!m_interface) return E_FAIL;
    // Counted before the lock is left; afterwards Stop could drop the last reference before the
    // caller has its own.
    m_interface->AddRef();
    return S_OK;
}

bool CIOHost::IsOnline()
{
    platform::CCriticalSectionLock hold(m_interfaceLock);
    // The pointer is compared but not followed, so no reference is needed. The answer may be out
    // of date as soon as the lock is left.
    return m_interface != nullptr;
}

bool CIOHost::IsConnected()
{
    const TComPtr<IIOInterface> channel = TakeReference(m_interfaceLock, m_interface);
    if (!channel) return false;
    EPhysicalLayerState state = EPhysicalLayerState::Stopped;
    const HRESULT hr = channel->GetStatus(&state);
    // A failed status query counts as not connected, whatever it left in state.
    return Succeeded(hr) && state == EPhysicalLayerState::Connected;
}

HRESULT CIOHost::sgetc(CBuffer& buffer, std::uint8_t* octet)
{
    if (!octet) return E_POINTER;
    *octet = 0;
    const TComPtr<IIOInterface> channel = TakeReference(m_interfaceLock, m_interface);
    if (!channel) {
        Log(ELogCategory::Driver, kLineSgetcNotConnected,
            static_cast<unsigned>(E_FAIL));
        return E_FAIL;
    }
    const HRESULT hr = channel->ReadByte(octet);
    if (Failed(hr)) return hr;
    const HRESULT appended = buffer.AppendByte(*octet);
    // The channel's own success code is passed on instead of a plain S_OK. If the append fails,
    // the octet has already been taken from the channel and remains available in *octet.
    return Failed(appended) ? appended : hr;
}

HRESULT CIOHost::sgets(CBuffer& buffer, std::int32_t count)
{
    // Checked before the casts to unsigned below, where -1 would become a request for 4294967295
    // octets.
    if (count < 1) return E_INVALIDARG;
    const TComPtr<IIOInterface> channel = TakeReference(m_interfaceLock, m_interface);
    if (!channel) {
        Log(ELogCategory::Driver, kLineSgetsNotConnected,
            static_cast<unsigned>(E_FAIL));
        return E_FAIL;
    }
    // Room for length + count octets is reserved before the length grows by count.
    std::uint8_t* room = nullptr;
    // The channel writes straight into the buffer through room. With 2 octets present and count 6,
    // the length becomes 8 and the read fills octets 2 to 7.
    const HRESULT reserved = buffer.AppendSpace(static_cast<std::uint32_t>(count), &room);
    if (Failed(reserved)) return reserved;
    return channel->Read(room, static_cast<std::uint32_t>(count));
}

// --- The drvIO dispatch ---

HRESULT CIOHost::DispatchTag(SIORequest* request, HVALUE value)
{
    if (!request) return E_POINTER;
    // These requests bypass WaitInterfaceReady, so they are answered even while the channel is
    // still making its first connection attempt. With N2 = 0, N3 = 3 goes to the channel's
    // properties, while N3 = 1 or 6 gives E_NOTIMPL.
    if (request->m_n1 == -1) {
        if (request->m_n2 != 0) return E_NOTIMPL;
        if (request->m_n3 == 0) return HandleSpecialTag(request->m_n4, request, value);
        if (request->m_n3 >= 2 && request->m_n3 <= 5) return DispatchChannelProperty(request, value);
        return E_NOTIMPL;
    }

    const HRESULT ready = WaitInterfaceReady(request, value);
    if (Failed(ready)) return ready;
    // The operation is a plain number from the request; one that matches no case falls through to
    // E_NOTIMPL below.
    switch (static_cast<EIOOperation>(request->m_operation)) {
    case EIOOperation::ReadValue: return ReadValue(request, value);
    case EIOOperation::WriteValue: return WriteValue(request, value);
    case EIOOperation::ReadBlock: return ReadBlock(request, value);
    case EIOOperation::WriteBlock: return WriteBlock(request, value);
    case EIOOperation::ReadBlockElement: return ReadBlockElement(request, value);
    case EIOOperation::WriteBlockElement: return WriteBlockElement(request, value);
    case EIOOperation::MaskWriteValue: return MaskWriteValue(request, value);
    case EIOOperation::MaskWriteBlockElement: return MaskWriteBlockElement(request, value);
    }
    return E_NOTIMPL;
}

HRESULT CIOHost::DispatchChannelProperty(SIORequest* request, HVALUE value)
{
    const TComPtr<IIOInterface> channel = TakeReference(m_interfaceLock, m_interface);
    if (!channel) return E_FAIL;
    // The three read forms share one property call and the three write forms another, with N3 and
    // N4 choosing the property. Masked writes end in the default branch and are refused.
    switch (static_cast<EIOOperation>(request->m_operation)) {
    case EIOOperation::ReadValue:
    case EIOOperation::ReadBlock:
    case EIOOperation::ReadBlockElement:
        return channel->GetProperty(request->m_n3, request->m_n4, request, value);
    case EIOOperation::WriteValue:
    case EIOOperation::WriteBlock:
    case EIOOperation::WriteBlockElement:
        return channel->SetProperty(request->m_n3, request->m_n4, request, value);
    default:
        break;
    }
    return E_NOTIMPL;
}

// --- drvGetStatus and drvSetStatus ---

HRESULT CIOHost::GetStatus(const char* name, HVALUE value)
{
    if (!name || !value) return E_POINTER;
    // Cleared before the name is examined, so an unknown name leaves the value empty instead of
    // holding old content.
    hvClear(value);
    try {
        // The string_view makes this a comparison of contents; two bare char pointers would
        // compare addresses.
        if (std::string_view(name) == kStatusLog) {
            const std::int32_t enabled = m_config.GetBool(kSettingLogEnable);
            if (!hvSetI32(value, enabled)) return E_INVALIDARG;
            Log(ELogCategory::Driver, kLineGetStatusLog, name, enabled, enabled ? kTextOn : kTextOff);
            return S_OK;
        }
        if (std::string_view(name) == kStatusLogFile) {
            const std::string file = m_config.GetString(kSettingLogFilename);
            if (!hvSetSTR(value, file.c_str())) return E_INVALIDARG;
            Log(ELogCategory::Driver, kLineGetStatusLogFile, name, file.c_str());
            return S_OK;
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    Log(ELogCategory::Driver, kLineGetStatusInvalid, name);
    return E_INVALIDARG;
}

HRESULT CIOHost::SetStatus(const char* name, HVALUE value)
{
    if (!name || !value) return E_POINTER;
    try {
        if (std::string_view(name) == kStatusLog) {
            std::int32_t enabled = 0;
            // The value is read first, so one that does not give an integer leaves the setting
            // untouched.
            if (!hvGetI32(value, &enabled) || !m_config.SetBool(kSettingLogEnable, enabled)) return E_INVALIDARG;
            // OFF is logged before the settings are applied, because applying them closes the log;
            // ON is logged afterwards, when the log has been opened.
            if (enabled == 0) Log(ELogCategory::Driver, kLineSetStatusOff, name);
            ApplyLogSettings(false);
            if (enabled != 0) Log(ELogCategory::Driver, kLineSetStatusOn, name);
            return S_OK;
        }
        if (std::string_view(name) == kStatusLogFile) {
            const char* borrowed = nullptr;
            if (!hvGetSTR(value, &borrowed) || !borrowed) return E_INVALIDARG;
            const std::string file(borrowed); // the value may change under another thread
            if (!m_config.SetString(kSettingLogFilename, file.c_str())) return E_INVALIDARG;
            // With logging enabled, this line goes to the log in use so far and the "after apply"
            // line to the newly named one, so both files show the change.
            Log(ELogCategory::Driver, kLineSetStatusBeforeApply, name, file.c_str());
            ApplyLogSettings(false);
            Log(ELogCategory::Driver, kLineSetStatusAfterApply, name, file.c_str());
            return S_OK;
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    Log(ELogCategory::Driver, kLineSetStatusInvalid, name);
    return E_INVALIDARG;
}

void CIOHost::ApplyLogSettings(bool withoutDump)
{
    // The order of the conditions matters: the logger is set up first, and the settings are dumped
    // only when that reports the log as on.
    if (ApplyLogSettingsOf(GetGlobals(), m_config) && !withoutDump) m_config.DumpConfiguration();
}

bool CIOHost::ApplyLogSettingsOf(CIOGlobals* globals, const CConfigData& config)
{
    // Works from its arguments alone, so it can be used before a protocol object exists. Null
    // globals or a missing logger count as logging off.
    IIOLogger* logger = globals ? globals->GetLogger() : nullptr;
    if (!logger) return false;
    if (config.GetBool(kSettingLogEnable) == 0) {
        logger->Close();
        return false;
    }
    // Copying the file name can run out of memory. The constructors come through here too, so the
    // exception is turned into "log off" instead of ending the construction.
    try {
        const std::string file = config.GetString(kSettingLogFilename);
        logger->Open(file.c_str());
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}
