/*
 * Runs a station's I/O thread and routes what it receives. Each pass compares the channel state
 * with the last one known, handles connect and disconnect edges, sends queued frames and then
 * polls or activates the station. Other threads hand over frames through two locked queues and use
 * the wake event to cut the wait short. Received ASDUs are decoded into items, which go to the
 * running command, then to the primitives, and last to the point store, from which ReadPointEvents
 * takes them. StartThread and StopThread bracket this life, and a stopped station cannot be
 * started again.
 */
#include "iec/CStation.h"

#include "iec/CAppCommand.h"
#include "iec/CIEC.h"
#include "iec/CIECBufferReader.h"
#include "iec/CIECFrame.h"
#include "iec/SIECDataUnitId.h"
#include "iec/SIECPropertyTable.h"
#include "iec/app/CData.h"
#include "iec/app/CDataQueue.h"
#include "iec/app/CTagPrimitive.h"
#include "kit/CBuffer.h"
#include "kit/ELogCategory.h"
#include "platform/CCriticalSectionLock.h"
#include "platform/Clock.h"
#include "platform/ThisThread.h"

#include <algorithm>
#include <cerrno>
#include <new>

namespace {

constexpr const char* kTextConnected = "RUNTHREAD: Connected\r\n";
constexpr const char* kTextDisconnected = "RUNTHREAD: Disconnected\r\n";
constexpr const char* kTextReceiveDrops = "%s: receive queue full, %u oldest frames dropped\r\n";
constexpr const char* kTextCommonAddress = "ASDU Common Address mismatch (expected %u, received %u)\r\n";
constexpr const char* kTextShortHeader = "ASDU dropped, short data unit identifier (%u octets)\r\n";
constexpr const char* kTextSequenceTop =
    "ASDU dropped, a sequence of %u objects from IOA %u passes the largest address %u\r\n";
constexpr const char* kTextShortAddress = "ASDU dropped, object %u has no complete address\r\n";

// Host quality byte: bits 7-6 class (3 good), 5-2 substatus, 1-0 limit.
constexpr std::uint8_t kQualityClassMask = 0xC0;
constexpr std::uint8_t kQualityGood = 0xC0;
constexpr std::uint8_t kQualitySubstatusMask = 0x3C;
constexpr std::uint8_t kQualityLimitMask = 0x03;
// Split by the masks above, 0xD8 is class 3 with substatus 6 and limit 0; the next value, 0xDC,
// differs only in having substatus 7.
constexpr std::uint8_t kQualityLocalOverride = 0xD8;
constexpr std::uint8_t kQualityLocalOverrideSub1 = 0xDC;

// Received objects whose elements did not decode, process-wide (the statistics tag reads it).
std::atomic<std::uint32_t> g_undecodedObjects{0};

std::uint32_t ClampMs(std::uint64_t ms)
{
    // The cap stays one below the largest 32-bit number, so a huge setting never yields
    // 0xFFFFFFFF: 5,000,000 seconds, or 5,000,000,000 ms, becomes 4,294,967,294.
    return ms >= 0xFFFFFFFFull ? 0xFFFFFFFEu : static_cast<std::uint32_t>(ms);
}

} // namespace

CStation::CStation(CIEC& host, const SStationDataFields& record)
    : CSafeHVALUE(host), m_record(record), m_displayName(record.DisplayName()), m_activation(*this), m_host(host),
      m_store(host, static_cast<std::uint16_t>(record.N1B1), record.DisplayName())
{
    const SIECPropertyTable& table = SIECPropertyTable::Get();
    const CConfigData& config = host.GetConfig();
    m_invertDir = table.InvertDIR.GetNumber(config);
    // Starts at the creation time, so an idle time measured before the first frame counts from
    // here and not from zero.
    m_lastActivity.store(platform::PerformanceCounter(), std::memory_order_release);
    Log(ELogCategory::Driver, "%s: Created!\r\n", m_displayName.c_str());
    if (table.EnableInterrogationRange.IsSet(config)) {
        std::string error;
        // An unusable range is only logged; the station is still created, without a usable
        // predefined list.
        if (!m_store.SetPredefinedList(table.InterrogationRange.GetString(config).c_str(), error)) {
            Log(ELogCategory::Driver, "%s\r\n", error.c_str());
        }
    }
}

CStation::~CStation()
{
    if (m_thread.IsRunning()) {
        // The deleter stops the thread first; a station that gets here with one running was
        // released by a path that skipped it.
        Log(ELogCategory::Driver, "%s: destroyed while its I/O thread runs\r\n", m_displayName.c_str());
    }
    DiscardUnsentFrames();
    DiscardReceivedFrames();
    // Each primitive takes itself out of the list; the head is taken again after every deletion.
    while (!m_adopted.empty()) {
        CTagPrimitive* primitive = m_adopted.front();
        m_adopted.pop_front();
        delete primitive;
    }
    Log(ELogCategory::Driver, "%s: Destroyed\r\n", m_displayName.c_str());
}

ULONG CStation::AddRef()
{
    return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1;
}

ULONG CStation::Release()
{
    // The acquire-release order makes writes of the other owners visible to the thread that drops
    // the last reference and destroys the object.
    const ULONG left = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        // The whole object still exists here, so the role's own StopThread runs.
        StopThread();
        delete this;
    }
    return left;
}

// --- Virtual operations ---

void CStation::OnDeactivated()
{
    // The running command is cancelled before the tags are given the error.
    CancelCurrentCommand();
    m_store.SendErrorToTags();
}

void CStation::Poll(std::uint32_t& /*waitMs*/)
{
    std::vector<std::uint8_t> octets;
    // The queue lock is held only while one frame is taken out, so frames that arrive during
    // handling are worked off in the same call. A frame that does not parse is skipped without
    // ending the loop.
    while (TakeReceivedFrame(octets)) {
        CBuffer buffer;
        if (Failed(buffer.AppendBytes(octets.data(), static_cast<std::uint32_t>(octets.size())))) continue;
        CIECFrame frame(*this, &m_host.GetFieldSizes());
        if (Failed(frame.Parse(buffer))) continue;
        OnSlaveReceive(frame, false);
    }
}

HRESULT CStation::OnSlaveReceive(const CIECFrame& /*frame*/, bool /*handleNow*/)
{
    Log(ELogCategory::Driver, "Unexpected packet on OnSlaveReceive\r\n");
    return E_FAIL;
}

HRESULT CStation::HandleIndication(const CIECFrame& /*frame*/)
{
    Log(ELogCategory::Driver, "Unexpected packet on HandleIndication\r\n");
    return E_UNEXPECTED;
}

void CStation::OnActivated()
{
    for (CTagPrimitive* primitive : m_primitives) primitive->OnStationActive();
}

bool CStation::ReadTag(HVALUE value, SIORequest* request)
{
    for (CTagPrimitive* primitive : m_primitives) {
        // The first primitive that does not answer kNotMine decides. A negative answer is a
        // failure and also ends the search, so later primitives are not asked.
        const HRESULT answer = primitive->Read(value, request);
        if (answer != CTagPrimitive::kNotMine) return answer >= 0;
    }
    return false;
}

bool CStation::WriteTag(HVALUE value, SIORequest* request)
{
    for (CTagPrimitive* primitive : m_primitives) {
        const HRESULT answer = primitive->Write(value, request);
        if (answer != CTagPrimitive::kNotMine) return answer >= 0;
    }
    return false;
}

HRESULT CStation::QueueReceivedFrame(const CBuffer& frame)
{
    try {
        const std::uint8_t* octets = frame.GetData();
        // The octets are copied before the lock is taken, which keeps this allocation out of the
        // locked section.
        std::vector<std::uint8_t> copy(octets, octets + frame.GetLength());
        platform::CCriticalSectionLock guard(m_receiveLock);
        // A full queue gives up its oldest frame for the new one. The drop is counted twice: in
        // m_receiveDrops, which LogReceiveDrops clears, and in a running total.
        if (m_received.size() >= kMaxReceivedFrames) {
            m_received.pop_front();
            ++m_receiveDrops;
            m_receiveDropsTotal.fetch_add(1, std::memory_order_acq_rel);
        }
        m_received.push_back(std::move(copy));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    Wake();
    return S_OK;
}

void CStation::OnInterfaceConnected() {}

void CStation::OnInterfaceDisconnected() {}

void CStation::OnItemSent(CData* /*item*/) {}

bool CStation::IsConnected()
{
    // Connected means ACTIVE here, not that the channel is up; IsChannelUp answers the latter.
    return m_activation.Has(EActivationFlags::Active);
}

void CStation::OnCommandEnded(CAppCommand& /*command*/) {}

bool CStation::PollData()
{
    return true;
}

// --- Queues ---

bool CStation::TakeReceivedFrame(std::vector<std::uint8_t>& octets)
{
    platform::CCriticalSectionLock guard(m_receiveLock);
    if (m_received.empty()) return false;
    octets = std::move(m_received.front());
    m_received.pop_front();
    return true;
}

HRESULT CStation::QueueSendFrame(const CIECFrame& frame)
{
    // The queue keeps its own copy, so the caller's frame may go away before the I/O thread sends
    // it.
    std::unique_ptr<CIECFrame> copy(new (std::nothrow) CIECFrame(frame));
    if (!copy) return E_OUTOFMEMORY;
    try {
        platform::CCriticalSectionLock guard(m_sendLock);
        m_unsent.push_back(std::move(copy));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    Wake();
    return S_OK;
}

void CStation::FlushSendQueue()
{
    for (;;) {
        std::unique_ptr<CIECFrame> frame;
        {
            // The lock covers only the removal and not the send, so other threads can queue frames
            // meanwhile; those are sent by this same loop.
            platform::CCriticalSectionLock guard(m_sendLock);
            if (m_unsent.empty()) return;
            frame = std::move(m_unsent.front());
            m_unsent.pop_front();
        }
        // The result of a send is not looked at: the link layers watch their own acknowledgements.
        STransactCounters counters;
        m_host.SendFrame(*frame, &counters);
        m_linkCounters.Add(counters);
    }
}

std::uint32_t CStation::DrainQueue(platform::CCriticalSection& lock, FrameQueue& queue)
{
    FrameQueue taken;
    {
        platform::CCriticalSectionLock guard(lock);
        // Swapping empties the queue in one short step, and the frames themselves are freed after
        // the lock is released.
        taken.swap(queue);
    }
    return static_cast<std::uint32_t>(taken.size());
}

void CStation::DiscardUnsentFrames()
{
    std::deque<std::unique_ptr<CIECFrame>> taken;
    {
        platform::CCriticalSectionLock guard(m_sendLock);
        taken.swap(m_unsent);
    }
    if (!taken.empty())
        Log(ELogCategory::Driver, "Discarded %u unsent frames!\r\n", static_cast<std::uint32_t>(taken.size()));
}

void CStation::DiscardReceivedFrames()
{
    const std::uint32_t count = DrainQueue(m_receiveLock, m_received);
    if (count != 0) Log(ELogCategory::Driver, "Discarded last %u received frames!\r\n", count);
}

std::uint32_t CStation::GetReceivedFrameCount()
{
    platform::CCriticalSectionLock guard(m_receiveLock);
    return static_cast<std::uint32_t>(m_received.size());
}

std::uint32_t CStation::GetUnsentFrameCount()
{
    platform::CCriticalSectionLock guard(m_sendLock);
    return static_cast<std::uint32_t>(m_unsent.size());
}

void CStation::LogReceiveDrops()
{
    std::uint32_t drops = 0;
    {
        platform::CCriticalSectionLock guard(m_receiveLock);
        // Read and cleared under one lock, so each drop appears in just one log line.
        drops = m_receiveDrops;
        m_receiveDrops = 0;
    }
    if (drops != 0) Log(ELogCategory::Driver, kTextReceiveDrops, m_displayName.c_str(), drops);
}

void CStation::RequestDisconnect()
{
    // The request is a flag and not a count: several requests before the next pass cause one
    // disconnect.
    m_disconnectRequest.exchange(1, std::memory_order_acq_rel);
    Wake();
}

std::uint32_t CStation::TakeDisconnectRequest()
{
    return m_disconnectRequest.exchange(0, std::memory_order_acq_rel);
}

void CStation::Wake()
{
    m_wakeEvent.Set();
}

// --- Primitives ---

void CStation::AddPrimitive(CTagPrimitive* primitive)
{
    // Inserting at the front gives the newest primitive the first chance at tags and received
    // items.
    m_primitives.insert(m_primitives.begin(), primitive);
}

void CStation::RemovePrimitive(CTagPrimitive* primitive)
{
    const auto found = std::find(m_primitives.begin(), m_primitives.end(), primitive);
    if (found != m_primitives.end()) m_primitives.erase(found);
}

void CStation::AdoptPrimitive(CTagPrimitive* primitive)
{
    // Adopting only passes ownership, for deletion in the destructor; it does not enter the
    // primitive into the list that is offered tags.
    if (primitive) m_adopted.push_back(primitive);
}

// --- Thread ---

bool CStation::IsThreadRunning() const
{
    return m_thread.IsRunning();
}

bool CStation::IsOnIoThread() const
{
    return m_thread.IsCurrentThread() && m_thread.IsRunning();
}

bool CStation::StartThread()
{
    std::lock_guard hold(m_threadLock);
    if (m_threadStopped) return false;
    if (m_threadStarted) return true;
    // Primitives start before the I/O thread. If the thread then cannot be created they stay
    // started, and StopThread stops them.
    for (CTagPrimitive* primitive : m_primitives) primitive->Start();
    bool started = false;
    try {
        started = m_thread.Start([this] { return ThreadEntry(); }, "station", true);
    } catch (...) {
        started = false;
    }
    if (!started) {
        Log(ELogCategory::Driver, "Station:  failed to create I/O thread (err=%u)\r\n", static_cast<unsigned>(errno));
        return false;
    }
    m_threadStarted = true;
    m_thread.Resume();
    // Waits until ThreadEntry has set m_run. Without this, a StopThread soon afterwards could
    // clear the flag first, the new thread would set it again, and the join would not end.
    m_startedEvent.Wait(platform::kInfinite);
    return true;
}

void CStation::StopThread()
{
    std::lock_guard hold(m_threadLock);
    const bool first = !m_threadStopped;
    m_threadStopped = true;
    m_removed.store(true, std::memory_order_release);
    // Cancelled on every call, while the primitives are stopped and the store is closed on the
    // first call only.
    CancelCurrentCommand();
    if (first) {
        for (CTagPrimitive* primitive : m_primitives) primitive->Stop();
    }
    if (m_threadStarted) {
        // The flag must be cleared before the event is set; the other way round the thread could
        // wake, still see itself running and go back to waiting.
        m_run.store(false, std::memory_order_release);
        m_wakeEvent.Set();
        m_thread.Join(platform::kInfinite);
        m_threadStarted = false;
    }
    // Closed after the join, when the I/O thread can no longer write items into the store.
    if (first) m_store.Close();
}

std::uint32_t CStation::ThreadEntry()
{
    // Set before the started event, because StartThread relies on the flag being final once its
    // wait returns.
    m_run.store(true, std::memory_order_release);
    m_startedEvent.Set();
    try {
        RunThread();
    } catch (...) {
        // The exception ends the loop but not the process, and the queues are still emptied below.
        Log(ELogCategory::Driver, "%s: I/O thread ended by an exception\r\n", m_displayName.c_str());
    }
    DiscardUnsentFrames();
    DiscardReceivedFrames();
    return 0;
}

std::uint32_t CStation::ReadBasePeriod() const
{
    const std::uint32_t period = SIECPropertyTable::Get().SlavePollTime.GetNumber(m_host.GetConfig());
    return period < kMinimumPollMs ? kMinimumPollMs : period;
}

bool CStation::WaitForWake(std::uint32_t milliseconds)
{
    if (!IsRunFlagSet()) return false;
    return m_wakeEvent.Wait(milliseconds);
}

bool CStation::IsChannelUp()
{
    return m_host.IsConnected();
}

void CStation::RunThread()
{
    // Read once per thread, so a changed poll time takes effect only when a thread starts.
    const std::uint32_t period = ReadBasePeriod();
    bool connected = false;
    while (IsRunFlagSet()) {
        const std::uint32_t wait = RunPass(connected, period);
        // A stop during the pass ends the loop here, without one more wait.
        if (!IsRunFlagSet()) break;
        WaitForWake(wait);
    }
}

void CStation::ConnectEdge()
{
    Log(ELogCategory::Driver, kTextConnected);
    // Frames queued while the channel was down are dropped and not sent into the new connection.
    DiscardUnsentFrames();
    {
        CActivationControl::CLockControl guard(m_activation);
        // A station that stayed ACTIVE over the reconnect is not activated again. Otherwise
        // activation is requested at once, and a retry timer left from an earlier failure is
        // stopped.
        if (!guard.Has(EActivationFlags::Active)) {
            guard.Set(EActivationFlags::ActivateNow);
            guard.Timer().Stop();
        }
    }
    OnInterfaceConnected();
}

std::uint32_t CStation::RunPass(bool& connected, std::uint32_t basePeriod)
{
    std::uint32_t wait = basePeriod;
    // The channel state first: a reconnect after the request word was taken is then seen as a
    // request in the next pass, never as the old connection.
    const bool up = IsChannelUp();
    // Taken in every pass, so a request made while already disconnected is used up and does not
    // break the next connection.
    const std::uint32_t request = TakeDisconnectRequest();
    LogReceiveDrops();
    if (!connected) {
        if (up) {
            // The connect edge takes a pass of its own; sending and activation begin in the
            // following one.
            ConnectEdge();
            connected = true;
        }
        return wait;
    }
    // A request of 1 leads to the disconnect edge even if the channel is up; the next pass then
    // sees a new connection and activates the station if it was deactivated.
    if (up && request != 1) {
        FlushSendQueue();
        if (m_host.IsListenMode()) {
            wait = kListenModeWaitMs;
        } else if (m_activation.Has(EActivationFlags::Active)) {
            // Poll receives the wait by reference and may change how long the thread sleeps after
            // this pass.
            Poll(wait);
        } else if (m_activation.TakeActivateNow() && !Activate()) {
            // The setting is in seconds: 30 gives 30000 ms, used both for the sleep and for the
            // activation timer. After a successful Activate the base period stays, and polling
            // starts with the next pass.
            const std::uint64_t reactivate =
                std::uint64_t{SIECPropertyTable::Get().SlaveReactivate.GetNumber(m_host.GetConfig())} * 1000u;
            wait = ClampMs(reactivate);
            m_activation.StartActivateTimer(wait);
        }
        return wait;
    }
    Log(ELogCategory::Driver, kTextDisconnected);
    OnInterfaceDisconnected();
    connected = false;
    return wait;
}

// --- Received data ---

void CStation::TouchLastActivity()
{
    m_lastActivity.store(platform::PerformanceCounter(), std::memory_order_release);
}

HRESULT CStation::HandleUserData(const CIECFrame& frame)
{
    // Stamped before decoding, so data that turns out to be undecodable still counts as activity.
    TouchLastActivity();
    return OnUserData(frame);
}

std::uint32_t CStation::GetUndecodedObjectCount()
{
    return g_undecodedObjects.load(std::memory_order_relaxed);
}

bool CStation::ParseASDU(CIECBufferReader& reader, CDataQueue& out)
{
    // Decoding starts at the first octet wherever the reader stood. On a false result, items
    // decoded earlier remain in the output queue, and the caller has to delete them unused.
    reader.SetPosition(0);
    SIECDataUnitId id;
    if (!m_host.ReadDataUnitId(reader, id)) {
        Log(ELogCategory::Driver, kTextShortHeader, reader.GetEnd());
        return false;
    }
    if (id.commonAddress != m_record.CommonAddress) {
        Log(ELogCategory::Driver, kTextCommonAddress, m_record.CommonAddress, unsigned{id.commonAddress});
        return false;
    }
    const SIECTypeInfo& info = m_host.GetTypeInfo(id.typeId);
    const std::uint32_t ioaOctets = m_host.GetFieldSizes().ioaOctets;
    // Two address octets give 65535 and three give 16777215. Four or more are capped at the 32-bit
    // maximum, which also keeps the shift within 64 bits.
    const std::uint64_t largest = ioaOctets >= 4 ? 0xFFFFFFFFull : (std::uint64_t{1} << (8u * ioaOctets)) - 1u;
    const std::uint32_t count = id.Count();
    std::uint32_t ioa = 0;
    for (std::uint32_t k = 0; k < count; ++k) {
        if (info.HasAddress()) {
            if (k == 0 || !id.IsSequence()) {
                if (Failed(reader.ReadUInt(ioaOctets, ioa))) {
                    Log(ELogCategory::Driver, kTextShortAddress, k);
                    return false;
                }
                // A sequence is neither wrapped nor extended beyond the address field.
                if (k == 0 && id.IsSequence() && std::uint64_t{ioa} + count - 1u > largest) {
                    // With two octets, 3 objects from 65533 end at 65535 and pass; from 65534 they
                    // would end at 65536 and are refused. The 64-bit sum cannot wrap at the top of
                    // the range.
                    Log(ELogCategory::Driver, kTextSequenceTop, count, ioa, static_cast<unsigned>(largest));
                    return false;
                }
            } else {
                // A sequence carries only its first address: 3 objects from 100 get 100, 101 and
                // 102.
                ++ioa;
            }
        } else {
            ioa = 0;
        }
        CData* item = new (std::nothrow) CData(*this, id, id.typeId, ioa);
        if (!item) return false;
        if (!m_host.ReadInfoElements(reader, id.typeId, *item)) {
            g_undecodedObjects.fetch_add(1, std::memory_order_relaxed);
            // The failed item was not queued yet, so it is deleted here; the ones before it belong
            // to the queue.
            delete item;
            return false;
        }
        out.AddTail(item);
    }
    // An ASDU with an object count of 0 also gets here and succeeds, adding no items of its own in
    // the loop.
    m_host.GatherData(reader, id.typeId, out);
    return true;
}

void CStation::OfferReceivedItem(CData& item)
{
    TouchLastActivity();
    {
        std::lock_guard hold(m_commandLock);
        // The lock is held during the call, so the command cannot be cleared while it looks at the
        // item. The command does not consume it: primitives and store still get their turn.
        if (m_currentCommand) m_currentCommand->OnData(item);
    }
    for (CTagPrimitive* primitive : m_primitives) {
        // The first primitive with a nonzero answer consumes the item, which then never reaches
        // the point store.
        if (primitive->OnReceive(item) != 0) return;
    }
    m_store.App_WriteToCache(item, 0);
}

void CStation::OfferToCommand(CData& item)
{
    std::lock_guard hold(m_commandLock);
    if (m_currentCommand) m_currentCommand->OnData(item);
}

int CStation::ReadPointEvents(std::uint32_t typeId, std::uint32_t ioa, HVALUE list, bool autoReset)
{
    CDataQueue drained;
    m_store.DrainTo(typeId, ioa, drained);
    hvSetArray(list, MORVEL_TYPE_LIST, 0);
    const bool single = typeId == 1 || typeId == 2 || typeId == 30;
    const bool dual = typeId == 3 || typeId == 4 || typeId == 31;
    const bool boolean = SIECPropertyTable::Get().UseBooleanDIQ.IsSet(m_host.GetConfig());
    // On and off are 1 and 0 for the single types. The dual types use 2 and 1, or 1 and 0 when
    // UseBooleanDIQ is set.
    const std::int32_t setState = single ? 1 : (boolean ? 1 : 2);
    const std::int32_t resetState = single ? 0 : (boolean ? 0 : 1);
    std::uint32_t found = 0;
    while (CData* item = drained.RemoveHead()) {
        // Detaching lets the value outlive its item; the reference is released at the end of this
        // round.
        HVALUE value = item->DetachValue();
        delete item;
        if (!value) continue;
        hvListAppend(list, value);
        ++found;
        std::int32_t number = 0;
        // With autoReset, a type 31 value of 2 is followed in the list by a generated 1, if
        // booleans are not in use; a value of 1 adds nothing.
        if (autoReset && (single || dual) && hvGetI32(value, &number) && number == setState) {
            HVALUE reset = MakeAutoResetEvent(value, resetState);
            if (reset) {
                Log(ELogCategory::Driver, "Generated auto-reset event for point %u:%u\r\n", typeId, ioa);
                hvListAppend(list, reset);
                SafeHVRelease(reset);
            } else {
                Log(ELogCategory::Driver, "Failed to generate auto-reset event for point %u:%u\r\n", typeId, ioa);
            }
        }
        SafeHVRelease(value);
    }
    if (found != 0) return 1;
    if (m_host.IsListenMode()) {
        if (!m_host.IsConnected()) {
            SetLastReceiveTime(0);
            return m_store.ReadEvents(typeId, ioa, list);
        }
        const double quiet = hvGetCurrentTimeStamp() - GetLastReceiveTime();
        // While the channel is up, an empty list counts as success until nothing has been received
        // for longer than the quiet limit; after that the store decides.
        return quiet > kListenQuietSeconds ? m_store.ReadEvents(typeId, ioa, list) : 1;
    }
    if (!m_activation.Has(EActivationFlags::Active)) return m_store.ReadEvents(typeId, ioa, list);
    // An active station with nothing queued reports success with an empty list, so callers that
    // need a value must check the list.
    return 1;
}

HVALUE CStation::MakeAutoResetEvent(HVALUE value, std::int32_t resetState)
{
    if (!value) {
        Log(ELogCategory::Driver, "[HVALUE] SafeHVCloneOf failed, HVALUE is NULL\r\n");
        return 0;
    }
    // The caller owns the returned clone and must release it; the failure paths below release it
    // themselves and return 0.
    HVALUE clone = SafeHVCloneOf(value);
    if (!clone) return 0;
    TIME stamp{};
    if (Failed(SafeHVGetTimeStamp(value, stamp)) || !hvSetI32(clone, resetState)) {
        SafeHVRelease(clone);
        return 0;
    }
    // The reset is stamped one millisecond after the original so that it sorts behind it: 12 s 999
    // ms becomes 13 s 0 ms.
    stamp.milliseconds = static_cast<std::uint16_t>(stamp.milliseconds + 1);
    if (stamp.milliseconds >= 1000) {
        stamp.milliseconds = 0;
        ++stamp.seconds;
    }
    if (Failed(SafeHVSetTimeStamp(clone, stamp))) {
        SafeHVRelease(clone);
        return 0;
    }
    const std::uint8_t quality = hvGetQuality(clone);
    if ((quality & kQualityClassMask) == kQualityGood) {
        const std::uint8_t substatus = static_cast<std::uint8_t>((quality & kQualitySubstatusMask) >> 2);
        // Good quality with substatus 0 or 1 is replaced and keeps its limit bits: 0xC0 becomes
        // 0xD8 and 0xC5 becomes 0xDD. Other qualities stay as cloned.
        if (substatus <= 1) {
            const std::uint8_t forced = substatus == 0 ? kQualityLocalOverride : kQualityLocalOverrideSub1;
            hvSetQuality(clone, static_cast<std::uint8_t>(forced | (quality & kQualityLimitMask)));
        }
    }
    return clone;
}

// --- Commands ---

void CStation::SetCurrentCommand(CAppCommand* command)
{
    std::lock_guard hold(m_commandLock);
    m_currentCommand = command;
}

void CStation::ClearCurrentCommand(CAppCommand* command)
{
    std::lock_guard hold(m_commandLock);
    // Cleared only if it is still the caller's command, so one that ends late does not remove its
    // successor.
    if (m_currentCommand == command) m_currentCommand = nullptr;
}

bool CStation::HasCurrentCommand()
{
    std::lock_guard hold(m_commandLock);
    return m_currentCommand != nullptr;
}

const CAppCommand* CStation::GetCurrentCommand()
{
    std::lock_guard hold(m_commandLock);
    // The lock covers just the reading of the pointer; it does not keep the command alive after
    // the return.
    return m_currentCommand;
}

void CStation::CancelCurrentCommand()
{
    std::lock_guard hold(m_commandLock);
    if (m_currentCommand) m_currentCommand->Cancel();
}

std::uint32_t CStation::GetAppTimeoutMs() const
{
    const CULongProp& setting = SIECPropertyTable::Get().AppTimeout;
    std::uint64_t ms = std::uint64_t{setting.GetNumber(m_host.GetConfig())} * 1000u;
    // A setting of 0 selects the default and does not mean an immediate time-out.
    if (ms == 0) ms = std::uint64_t{setting.GetDefault()} * 1000u;
    return ClampMs(ms);
}

bool CStation::SendCommand(CAppCommand& command, std::int32_t function)
{
    if (!command.IsStarted()) {
        Log(ELogCategory::Driver, "*** Error:  Failed to send command '%s', application layer is locked\r\n",
            command.GetName());
        return false;
    }
    return SendUserData(command.GetRequest(), function);
}

bool CStation::SendAndReceiveCommand(CAppCommand& command, std::int32_t function)
{
    // If the send fails, the wait is skipped and the caller gets false at once.
    return SendCommand(command, function) && ReceiveCommand(command, 0);
}

bool CStation::ReceiveCommand(CAppCommand& command, std::int32_t seconds)
{
    if (!command.IsStarted()) {
        Log(ELogCategory::Driver, "*** Error:  Failed to receive command '%s', application layer is locked\r\n",
            command.GetName());
        return false;
    }
    // Negative seconds wait without a limit, 0 takes the application time-out, and 5 gives 5000
    // ms.
    std::uint32_t ms = CAppCommand::kNoTimeout;
    if (seconds == 0) {
        ms = GetAppTimeoutMs();
    } else if (seconds > 0) {
        ms = ClampMs(std::uint64_t(seconds) * 1000u);
    }
    return command.Wait(ms);
}
