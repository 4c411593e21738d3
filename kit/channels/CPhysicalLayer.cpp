/*
 * Runs one connection on a pool thread of its own: it initialises the channel, connects, reads
 * frames, reconnects after a loss and at last closes down, while other threads start it, stop it,
 * query it and hand it transactions. StartThread and StopThread bracket the body in Run, which
 * goes through ThreadStart, repeated ThreadTurn calls, ThreadIdle and ThreadEnd. A transaction
 * from another thread travels through m_requests and is executed in the turn's wait step, so the
 * body alone does the sending and reading for it. State, running flag and thread id are atomics;
 * the statistics and the time of last activity share m_statisticsLock. The host is told of a new
 * connection after the state has become Connected, and of a loss after Disconnect.
 */
#include "kit/channels/CPhysicalLayer.h"

#include "kit/CBuffer.h"
#include "kit/CConfigData.h"
#include "platform/CCriticalSectionLock.h"
#include "platform/CMessageQueue.h"
#include "platform/Clock.h"
#include "platform/Format.h"
#include "platform/ThisThread.h"
#include "platform/Wait.h"

#include <algorithm>
#include <cassert>
#include <cstdarg>
#include <span>

namespace {

// Settings.
constexpr const char kKeyTimeoutMs[] = "IO.TimeoutMs";
// 0, also the default when the key is missing, selects automatic connecting; any other number
// leaves the thread to wait for AcceptIncoming.
constexpr const char kKeyConnectionMode[] = "IO.ConnectionMode";
constexpr const char kKeyRecoverEnable[] = "IO.RecoverEnable";
constexpr const char kKeyRecoverPeriodSec[] = "IO.RecoverPeriodSec";
constexpr const char kKeyGiveUpEnable[] = "IO.GiveUpEnable";
constexpr const char kKeyGiveUpTries[] = "IO.GiveUpTries";
constexpr const char kKeyInactivityEnable[] = "IO.InactivityEnable";
constexpr const char kKeyInactivityPeriodSec[] = "IO.InactivityPeriodSec";

// Event texts of source -1 and their log lines.
constexpr const char kTextInitializing[] = "Initializing physical layer...";
constexpr const char kLineInitializing[] = "INITIALIZING...";
constexpr const char kTextInitFailed[] = "Physical layer initialization failed!";
constexpr const char kLineInitFailed[] = "INITIALIZATION FAILED!";
constexpr const char kTextInitialized[] = "Physical layer initialized!";
constexpr const char kLineInitialized[] = "INITIALIZED!";
constexpr const char kTextConnecting[] = "Connecting physical layer...";
constexpr const char kLineConnecting[] = "CONNECTING...";
constexpr const char kTextConnectFailed[] = "Failed to connect physical layer!";
constexpr const char kLineConnectFailed[] = "CONNECTION FAILED!";
constexpr const char kTextConnected[] = "Physical layer connected!";
constexpr const char kLineConnected[] = "CONNECTED!";
constexpr const char kTextConnectionLost[] = "Physical layer connection lost!";
constexpr const char kLineConnectionLost[] = "CONNECTION LOST!";
constexpr const char kTextReconnecting[] = "Reconnecting physical layer...";
constexpr const char kLineReconnecting[] = "RECONNECTING...";
constexpr const char kTextReconnectFailed[] = "Failed to reconnect physical layer!";
constexpr const char kLineReconnectFailed[] = "RECONNECTION FAILED!";
constexpr const char kTextReconnected[] = "Physical layer reconnected!";
constexpr const char kLineReconnected[] = "RECONNECTED!";
constexpr const char kTextConnectedAutomatically[] = "Physical layer connected automatically!";
constexpr const char kLineConnectedAutomatically[] = "CONNECTED AUTOMATICALLY!";
// The texts with %u are formats: their arguments are filled in by platform::Format before the text
// reaches Report, whereas the log line passed beside them is written as it stands.
constexpr const char kTextRetrying[] = "Reconnecting physical layer (retry #%u)...";
constexpr const char kTextRetryFailed[] = "Failed to reconnect physical layer (retry #%u)!";
constexpr const char kTextRetrySucceeded[] = "Physical layer reconnected (on retry #%u)!";
constexpr const char kTextTerminating[] = "Terminating physical layer...";
constexpr const char kLineTerminating[] = "TERMINATING...";
constexpr const char kTextTerminated[] = "Physical layer terminated! (%u bytes sent, %u bytes received)";
constexpr const char kLineTerminated[] = "TERMINATED! (%u bytes sent, %u bytes received)";
constexpr const char kTextDisconnecting[] = "Disconnecting physical layer...";
constexpr const char kLineAborting[] = "ABORTING... (maximum number of reconnections was exceeded)";
constexpr const char kTextAborted[] = "Physical layer aborted (exhausted all retries)!";
constexpr const char kLineAborted[] = "ABORTED!";
constexpr const char kTextInactive[] = "Physical layer non-responsive for %u seconds, disconnecting...";
// Both numbers are milliseconds, unlike the event text above, which is given the configured
// seconds.
constexpr const char kLineInactive[] = "Closing connection, the channel is inactive for '%u' msec (max=%u)!";
constexpr const char kLineReconnectPostponed[] = "RECONNECT POSTPONED!";

// Lines of the thread's start and stop.
constexpr const char16_t kJobName[] = u"PhysicalLayerThread";
constexpr const char kLineJobFailed[] = "Failed to create physical layer thread! (errorCode=%08Xh)";
constexpr const char kLineStopping[] = "Stopping physical layer thread...";
constexpr const char kLineWaiting[] = "Waiting for termination of physical layer thread...";
constexpr const char kLineStopped[] = "Physical layer thread stopped!";
constexpr const char kLineException[] = "Physical layer thread left by an exception!";

// The layer whose body the pool's job runs on this thread (null elsewhere, also on a test thread that
// steps a body itself): its last reference must not delete it there.
thread_local const CPhysicalLayer* t_runningBody = nullptr;

// N3 and N4 of the driver tag "IO.PhysicalLayerStatus".
constexpr std::uint16_t kStatusTagN3 = 0;
constexpr std::uint16_t kStatusTagN4 = 2;

} // namespace

// Settings are read once, here, so a later change in the configuration does not reach an existing
// layer. The two clocks start now, which makes the first statistics update count the time since
// construction as disconnected.
CPhysicalLayer::CPhysicalLayer(const TIOApi<CIOGlobals>& owner, IIOHost* host, const CConfigData& settings)
    : CSafeHVALUE(owner), m_host(host), m_requests(owner)
{
    m_statisticsTick = platform::TickCount();
    m_lastActivity = platform::MultimediaTime();

    m_timeoutMs.store(settings.GetNumber(kKeyTimeoutMs, kDefaultTimeoutMs), std::memory_order_relaxed);
    m_automatic = settings.GetNumber(kKeyConnectionMode, 0) == 0;
    m_recoverEnable = settings.GetBool(kKeyRecoverEnable) != 0;
    m_recoverPeriodSec = settings.GetNumber(kKeyRecoverPeriodSec, kDefaultRecoverPeriodSec);
    m_giveUpEnable = settings.GetBool(kKeyGiveUpEnable) != 0;
    m_giveUpTries = settings.GetNumber(kKeyGiveUpTries, kDefaultGiveUpTries);
    m_inactivityEnable = settings.GetBool(kKeyInactivityEnable) != 0;
    m_inactivityPeriodSec = settings.GetNumber(kKeyInactivityPeriodSec, kDefaultInactivityPeriodSec);
}

CPhysicalLayer::~CPhysicalLayer()
{
    // Normally finds no job, because Release stops the thread before deleting and ThreadEntry
    // drops the job reference first. By this point the derived part is already destroyed, so a
    // thread still running could no longer call the kind's operations.
    StopThread();
}

// --- IUnknown and IIOInterface ---

HRESULT CPhysicalLayer::QueryInterface(REFIID iid, void** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!(iid == IID_IUnknown || iid == IID_IIOInterface)) return E_NOINTERFACE;
    *out = static_cast<IIOInterface*>(this);
    AddRef();
    return S_OK;
}

ULONG CPhysicalLayer::AddRef()
{
    // Relaxed is enough: a new reference is made from one that already keeps the object alive, so
    // nothing has to be ordered by it.
    return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Acquire-release ordering makes the writes of other former holders visible to the thread that
// deletes. On the layer's own thread the method returns 0 while the object still exists;
// ThreadEntry deletes it after the body has ended.
ULONG CPhysicalLayer::Release()
{
    const ULONG count = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0) {
        if (t_runningBody == this) {
            // Deleting now would pull the object from under its own running thread. The owner must
            // release it from another thread; should it not, the thread ends its turn normally and
            // deletes the object when its body is left.
            assert(!"the last reference of a channel was released on its own connection thread");
            m_deleteWhenThreadEnds.store(true, std::memory_order_release);
            m_running.store(false, std::memory_order_release);
            m_wake.Set();
            return count;
        }
        // The thread calls the kind's operations: it must end while the whole object still exists.
        StopThread();
        delete this;
    }
    return count;
}

HRESULT CPhysicalLayer::Stop()
{
    StopThread();
    return S_OK;
}

// Sends, reads a reply, or does both, depending on which buffers are given. It refuses unless the
// state is Connected, and counts that as a send failure even when there was nothing to send. The
// request lives on this stack, so PostRequest must not return before the connection thread has
// finished with it; the wait step of ThreadTurn picks it up.
HRESULT CPhysicalLayer::Transact(CBuffer* send, CBuffer* reply, STransactCounters* counters)
{
    if (counters) *counters = STransactCounters{};
    if (!IsRunning() || GetState() != EPhysicalLayerState::Connected) {
        if (counters) counters->SendFailures = 1;
        return E_FAIL;
    }

    STransactRequest request;
    request.Send = send;
    request.Reply = reply;
    HRESULT hr = E_FAIL;
    if (OnConnectionThread()) {
        // The connection thread itself must not queue behind a foreign caller that waits for it.
        hr = ExecuteRequest(request);
        request.Result = hr;
    } else {
        hr = m_requests.PostRequest(request);
    }
    if (counters) *counters = request.Counters;
    return hr;
}

HRESULT CPhysicalLayer::GetProperty(std::uint16_t n3, std::uint16_t n4, SIORequest*, HVALUE value)
{
    if (n3 != kStatusTagN3 || n4 != kStatusTagN4) return E_FAIL;
    if (!value) return E_POINTER;
    return hvSetI32(value, static_cast<std::int32_t>(GetState())) ? S_OK : E_FAIL;
}

HRESULT CPhysicalLayer::SetProperty(std::uint16_t, std::uint16_t, SIORequest*, HVALUE)
{
    return E_FAIL;
}

HRESULT CPhysicalLayer::GetStatus(EPhysicalLayerState* state)
{
    if (!state) return E_POINTER;
    // SetState stores the state first and clears the pending flag after it, so the flag is read
    // first here. The other way round, a state from before the first attempt could be returned
    // together with S_OK.
    const bool pending = IsFirstAttemptPending();
    *state = GetState();
    return pending ? kIOStatePending : S_OK;
}

HRESULT CPhysicalLayer::ForceDisconnect(bool)
{
    return E_NOTIMPL;
}

HRESULT CPhysicalLayer::GetStatistics(SPhysicalLayerStatistics* statistics)
{
    if (!statistics) return E_POINTER;
    platform::CCriticalSectionLock lock(m_statisticsLock);
    // Passing the current flag books the time up to now without a change of state, so the copy is
    // up to date. UpdateTimeCounters enters the same lock again, so that lock must allow re-entry
    // by its holder.
    UpdateTimeCounters(m_statisticsConnected);
    *statistics = m_statistics;
    return S_OK;
}

// --- SPhysicalLayerSpy ---

void CPhysicalLayer::OnSent(std::uint32_t count)
{
    platform::CCriticalSectionLock lock(m_statisticsLock);
    m_statistics.Total.BytesSent += count;
    m_statistics.Partial.BytesSent += count;
}

void CPhysicalLayer::OnReceived(std::uint32_t count)
{
    platform::CCriticalSectionLock lock(m_statisticsLock);
    m_statistics.Total.BytesRecv += count;
    m_statistics.Partial.BytesRecv += count;
    // Received octets restart the inactivity period but sent ones do not: a peer that is written
    // to and stays silent still counts as inactive.
    m_lastActivity = platform::MultimediaTime();
}

void CPhysicalLayer::OnReceivedData(const std::uint8_t*, std::uint32_t) {}

// --- Start and stop ---

bool CPhysicalLayer::StartThread()
{
    // Held until the thread has reported its initialisation, so a concurrent StartThread or
    // StopThread waits for the outcome instead of seeing a half-started job.
    std::lock_guard stop(m_stopLock);
    if (IsRunning()) return true;
    if (!m_initDone.IsValid() || !m_wake.IsValid() || !m_requests.HasEvents() || !m_host) return IsRunning();

    if (m_job) {
        // An earlier thread ended (its initialisation failed); it is gone once its job is done.
        m_job->Wait(kIOJobInfinite);
        m_job.Reset();
    }
    TComPtr<IIOJob> job;
    CIOGlobals* globals = GetGlobals();
    const HRESULT hr = globals ? globals->RunJob(kJobName, &CPhysicalLayer::ThreadEntry, this, job.Put()) : E_FAIL;
    if (Failed(hr) || !job) {
        Log(ELogCategory::Talvik, kLineJobFailed, static_cast<unsigned>(Failed(hr) ? hr : E_FAIL));
        return false;
    }
    m_job = job;
    m_job->Start();
    // Released when Initialize has succeeded or failed, not when a connection exists: the first
    // attempt comes after the signal. The running flag then tells the two outcomes apart.
    m_initDone.Wait(platform::kInfinite);
    return IsRunning();
}

void CPhysicalLayer::StopThread()
{
    // Tested before m_stopLock is taken: StartThread holds that lock while it waits for this
    // thread, and another StopThread holds it while it waits for the job, so locking here could
    // deadlock.
    if (OnConnectionThread()) {
        // The thread cannot wait for itself: it ends at its next turn.
        m_running.store(false, std::memory_order_release);
        m_wake.Set();
        return;
    }
    std::lock_guard stop(m_stopLock);
    // No job means never started or already stopped, which makes a second call harmless.
    if (!m_job) return;
    Log(ELogCategory::Talvik, kLineStopping);
    // Cleared before the wake-up and AbortIO, so that a thread coming out of its wait finds the
    // flag down at its next check. In the opposite order it could enter another wait first.
    m_running.store(false, std::memory_order_release);
    m_wake.Set();
    AbortIO();
    Log(ELogCategory::Talvik, kLineWaiting);
    m_job->Wait(kIOJobInfinite);
    Log(ELogCategory::Talvik, kLineStopped);
    m_job.Reset();
}

void CPhysicalLayer::ThreadEntry(void* userData)
{
    auto* layer = static_cast<CPhysicalLayer*>(userData);
    t_runningBody = layer;
    layer->Run();
    t_runningBody = nullptr;
    if (layer->m_deleteWhenThreadEnds.load(std::memory_order_acquire)) {
        // The last reference went on this thread (see Release): nobody else holds the object, and the
        // pool's worker holds the job, so the job reference can go before the object does.
        {
            // The inner scope unlocks m_stopLock before the object that contains it is deleted.
            // Dropping the job matters too: with m_job still set, the destructor would wait for
            // the very job it runs in.
            std::lock_guard stop(layer->m_stopLock);
            layer->m_job.Reset();
        }
        delete layer;
    }
}

void CPhysicalLayer::Run()
{
    try {
        // After a failed initialisation the body ends here, so neither Terminate nor the
        // termination events follow.
        if (!ThreadStart()) return;
        while (ThreadTurn()) {
        }
        // Returns at once after a normal stop, since the running flag is already down; it lingers
        // when the layer has given up.
        ThreadIdle();
        ThreadEnd();
    } catch (...) {
        // Nothing may escape the pool's callback; a waiting caller and StartThread must not hang.
        Log(ELogCategory::Talvik, kLineException);
        EndAfterException();
    }
}

void CPhysicalLayer::EndAfterException()
{
    // The flag tells whether StartThread may still be waiting on m_initDone. The signal is set
    // last, when state and running flag already show the failure.
    if (!m_initSignalled) {
        // Left before the channel initialised: as a failed initialisation.
        SetState(EPhysicalLayerState::Stopped);
        m_requests.Disable();
        m_running.store(false, std::memory_order_release);
        m_threadId.store(0, std::memory_order_release);
        m_initDone.Set();
        return;
    }
    // As a normal stop: disconnect, post the events, clear the running flag.
    try {
        // If the exception came out of ThreadEnd itself, this is its second pass; m_connected was
        // cleared before Disconnect, so the disconnect block is not repeated.
        ThreadEnd();
        return;
    } catch (...) {
        Log(ELogCategory::Talvik, kLineException);
    }
    // Last resort after a second exception: just the layer's own state is settled, with no further
    // calls to the host or the kind's operations.
    m_connected = false;
    SetState(EPhysicalLayerState::Stopped);
    m_requests.Disable();
    m_running.store(false, std::memory_order_release);
    m_threadId.store(0, std::memory_order_release);
}

// --- The thread's body ---

bool CPhysicalLayer::ThreadStart()
{
    // Set before anything that may call back, so that OnConnectionThread already answers true
    // during Initialize and the first events.
    m_threadId.store(platform::CurrentThreadId(), std::memory_order_release);
    m_gaveUp = false;
    m_initSignalled = false;
    // Raised before SetState, which leaves it alone for Disconnected and clears it for the other
    // states. GetStatus reports "pending" as long as it is up.
    m_firstAttemptPending.store(true, std::memory_order_release);
    SetState(EPhysicalLayerState::Disconnected);
    // A configured timeout of 0 is replaced by the default.
    if (GetTimeout() == 0) m_timeoutMs.store(kDefaultTimeoutMs, std::memory_order_relaxed);

    Report(ConnectionEventCode::Initializing, kEventSeverityInformation, kTextInitializing, kLineInitializing);
    if (!Initialize()) {
        Report(ConnectionEventCode::InitFailed, kEventSeverityError, kTextInitFailed, kLineInitFailed);
        SetState(EPhysicalLayerState::Stopped);
        m_threadId.store(0, std::memory_order_release);
        m_initSignalled = true;
        m_initDone.Set();
        return false;
    }
    Report(ConnectionEventCode::Initialized, kEventSeverityInformation, kTextInitialized, kLineInitialized);
    // Must be up before m_initDone is set, because StartThread returns this flag as its result.
    m_running.store(true, std::memory_order_release);
    m_initSignalled = true;
    m_initDone.Set();
    m_requests.Enable();

    m_failureCount = 0;
    m_lastAttemptTick = 0;
    m_connected = false;
    m_attempted = false;
    // Manual and passive channels make no attempt here and wait for AcceptIncoming. If
    // ConnectFirst gives up, this method still returns true; the first ThreadTurn then sees
    // m_gaveUp and the body moves on to ThreadIdle.
    if (m_automatic && !IsPassive()) ConnectFirst();
    m_firstAttemptPending.store(false, std::memory_order_release);
    return true;
}

// One pass: look after the connection, pump messages, call OnIdle, then wait for work. False ends
// the loop, either for a stop or after giving up. waitMs and withHandle carry the decision of the
// branches to WaitForWork.
bool CPhysicalLayer::ThreadTurn()
{
    if (!IsRunning() || m_gaveUp) return false;

    std::uint32_t waitMs = kIdleWaitMs;
    bool withHandle = true;
    if (m_connected) {
        bool switchoverAllowed = false;
        if (IsConnectionLost(switchoverAllowed)) {
            if (!OnConnectionLost(switchoverAllowed)) return false;
        } else if (CheckInactivity()) {
            // waits kIdleWaitMs
        } else if (Failed(m_host->CanReceive())) {
            // The host reads nothing now: unread input must not end every wait (no spin on it).
            withHandle = false;
        } else {
            // The octet count catches what progress misses: part of a frame may have arrived
            // although ReadFrame did not deliver a whole one. Comparing for inequality also holds
            // if the counter wraps.
            const std::uint32_t before = TotalBytesReceived();
            bool progress = false;
            if (!ReceiveLoop(progress)) {
                waitMs = kPollWaitMs;
            } else if (progress || TotalBytesReceived() != before) {
                // A wait of 0 still goes through WaitForWork, so a posted transaction gets its
                // turn between two bursts of input.
                waitMs = 0;
            } else {
                // Input waits but the reader took nothing: poll instead of spinning on it.
                waitMs = kPollWaitMs;
                withHandle = false;
            }
        }
    } else if (AcceptIncoming()) {
        OnConnectedAutomatically();
    } else if (m_automatic && !IsPassive()) {
        // A connection closed by CheckInactivity arrives here in the next turn; with recovery
        // switched off it ends in Abort instead of a retry.
        if (!m_recoverEnable) {
            Abort();
            return false;
        }
        if (!RetryConnect()) return false;
    }

    if (platform::CMessageQueue* queue = platform::CMessageQueue::ForCurrentThread()) queue->PumpPending();
    OnIdle();
    WaitForWork(waitMs, withHandle);
    return IsRunning() && !m_gaveUp;
}

void CPhysicalLayer::ThreadIdle()
{
    // After giving up: no reads, no message pump; a request that slipped in is refused at once.
    while (IsRunning()) {
        const std::uint32_t waitMs = std::min(kIdleWaitMs, m_waitLimitMs.load(std::memory_order_relaxed));
        const platform::SWaitResult result = platform::WaitAny({&m_wake, &m_requests.PostedEvent()}, waitMs, false);
        // Transact checks the state before it posts, so a request can still arrive just after
        // Abort changed that state. Cancelling it here releases its caller.
        if (result.IsEvent(1)) m_requests.CancelRequest();
    }
}

void CPhysicalLayer::ThreadEnd()
{
    if (m_connected) {
        // Cleared before the calls that might throw, so that a second pass from EndAfterException
        // skips this block.
        m_connected = false;
        SetState(EPhysicalLayerState::Disconnected);
        Report(ConnectionEventCode::Disconnecting, kEventSeverityInformation, kTextDisconnecting, nullptr);
        Disconnect();
        m_host->OnDisconnected();
    }
    UpdateTimeCounters(false);
    Report(ConnectionEventCode::Terminating, kEventSeverityInformation, kTextTerminating, kLineTerminating);
    Terminate();

    std::uint32_t sent = 0;
    std::uint32_t received = 0;
    {
        // The totals are copied under the lock and used after it is released, so the host's event
        // handler does not run while the lock is held.
        platform::CCriticalSectionLock lock(m_statisticsLock);
        sent = m_statistics.Total.BytesSent;
        received = m_statistics.Total.BytesRecv;
    }
    PostConnectionEvent(ConnectionEventCode::Terminated, kEventSeverityInformation,
                        platform::Format(kTextTerminated, sent, received));
    Log(ELogCategory::Talvik, kLineTerminated, sent, received);
    // The thread id goes last: until then a StopThread call made from a host callback recognises
    // its own thread and does not wait for itself.
    SetState(EPhysicalLayerState::Stopped);
    m_requests.Disable();
    m_running.store(false, std::memory_order_release);
    m_threadId.store(0, std::memory_order_release);
}

// --- Connection steps ---

void CPhysicalLayer::ConnectFirst()
{
    if (IsPassive()) return;
    Report(ConnectionEventCode::Connecting, kEventSeverityInformation, kTextConnecting, kLineConnecting);
    m_connected = Connect();
    // Taken after Connect returns, so the recovery period runs from the end of an attempt. With a
    // 10 s period and a Connect that blocks for 4 s, the next try comes 14 s after the start of
    // this one at the earliest.
    m_lastAttemptTick = platform::TickCount();
    m_attempted = true;
    m_failureCount = 0;

    if (m_connected) {
        // The state changes before the event and OnConnected, so a host that calls Transact from
        // there is not refused.
        SetState(EPhysicalLayerState::Connected);
        Report(ConnectionEventCode::Connected, kEventSeverityInformation, kTextConnected, kLineConnected);
        m_host->OnConnected();
        UpdateTimeCounters(true);
        return;
    }
    Report(ConnectionEventCode::ConnectFailed, kEventSeverityError, kTextConnectFailed, kLineConnectFailed);
    if (!m_recoverEnable) {
        Abort();
    } else {
        // The first attempt counts towards the limit. With a limit of 3, its failure gives 1,
        // retry #1 gives 2 and retry #2 gives 3, which aborts: one first attempt and two retries.
        // A limit of 1 aborts right here.
        m_failureCount = 1;
        if (GiveUpReached()) Abort();
    }
    UpdateTimeCounters(false);
}

// True means that the thread goes on, not that a connection exists; it is also returned when the
// period has not passed and nothing was tried. False comes after Abort.
bool CPhysicalLayer::RetryConnect()
{
    if (m_attempted && !RecoverPeriodPassed()) return true;

    const std::uint32_t retry = m_failureCount;
    Report(ConnectionEventCode::Retrying, kEventSeverityInformation, platform::Format(kTextRetrying, retry),
           kLineReconnecting);
    m_connected = Connect();
    m_lastAttemptTick = platform::TickCount();
    m_attempted = true;

    if (m_connected) {
        SetState(EPhysicalLayerState::Connected);
        Report(ConnectionEventCode::RetrySucceeded, kEventSeverityInformation,
               platform::Format(kTextRetrySucceeded, retry), kLineReconnected);
        m_failureCount = 0;
        m_host->OnConnected();
    } else {
        Report(ConnectionEventCode::RetryFailed, kEventSeverityError, platform::Format(kTextRetryFailed, retry),
               kLineReconnectFailed);
        ++m_failureCount;
        if (GiveUpReached()) {
            Abort();
            return false;
        }
    }
    UpdateTimeCounters(m_connected);
    return true;
}

bool CPhysicalLayer::OnConnectionLost(bool switchoverAllowed)
{
    // Changed before Disconnect, so that new Transact calls are refused while the connection is
    // being taken down.
    SetState(EPhysicalLayerState::Disconnected);
    m_connected = false;
    m_failureCount = 0;
    Report(ConnectionEventCode::ConnectionLost, kEventSeverityError, kTextConnectionLost, kLineConnectionLost);
    Disconnect();
    m_host->OnDisconnected();
    UpdateTimeCounters(false);

    // Nothing to dial for manual or passive channels: the thread keeps turning and AcceptIncoming
    // may bring the next connection.
    if (!m_automatic || IsPassive()) return true;
    if (!m_recoverEnable) {
        Abort();
        return false;
    }

    // The period counts from the last attempt, not from the loss. With 10 s, a connection made at
    // second 0 and lost at second 60 is redialled at once; one lost at second 4 is postponed, and
    // RetryConnect takes over in a later turn once second 10 is reached.
    const bool due = !m_attempted || RecoverPeriodPassed();
    bool reconnectNow = due;
    // A successful switch to the other address overrides the recovery period, so the attempt is
    // made even when it is not yet due.
    if (switchoverAllowed && SwitchToOtherIP()) reconnectNow = true;
    if (!reconnectNow) {
        Log(ELogCategory::Talvik, kLineReconnectPostponed);
        return true;
    }

    Report(ConnectionEventCode::Reconnecting, kEventSeverityInformation, kTextReconnecting, kLineReconnecting);
    m_connected = Connect();
    m_lastAttemptTick = platform::TickCount();
    m_attempted = true;
    if (m_connected) {
        SetState(EPhysicalLayerState::Connected);
        Report(ConnectionEventCode::Reconnected, kEventSeverityInformation, kTextReconnected, kLineReconnected);
        m_host->OnConnected();
        UpdateTimeCounters(true);
        return true;
    }
    Report(ConnectionEventCode::ReconnectFailed, kEventSeverityError, kTextReconnectFailed, kLineReconnectFailed);
    ++m_failureCount;
    if (GiveUpReached()) {
        Abort();
        return false;
    }
    return true;
}

// Leaves m_lastAttemptTick and m_attempted as they were: an accepted connection is not an attempt,
// so the recovery period after its loss still counts from the last Connect call.
void CPhysicalLayer::OnConnectedAutomatically()
{
    SetState(EPhysicalLayerState::Connected);
    Report(ConnectionEventCode::ConnectedAutomatically, kEventSeverityInformation, kTextConnectedAutomatically,
           kLineConnectedAutomatically);
    m_connected = true;
    m_failureCount = 0;
    m_host->OnConnected();
    UpdateTimeCounters(true);
}

bool CPhysicalLayer::CheckInactivity()
{
    // A period of 0 switches the check off even when it is enabled.
    if (!m_inactivityEnable || m_inactivityPeriodSec == 0) return false;
    std::uint32_t silence = 0;
    {
        platform::CCriticalSectionLock lock(m_statisticsLock);
        silence = platform::MultimediaTime() - m_lastActivity;
    }
    // Widened before multiplying: 5,000,000 seconds give 5,000,000,000 ms, which does not fit in
    // 32 bits.
    const std::uint64_t periodMs = static_cast<std::uint64_t>(m_inactivityPeriodSec) * 1000u;
    // The limit itself is still allowed: with 30 seconds, 30000 ms of silence passes and 30001 ms
    // closes the connection.
    if (silence <= periodMs) return false;

    Log(ELogCategory::Talvik, kLineInactive, silence, static_cast<std::uint32_t>(periodMs));
    m_connected = false;
    SetState(EPhysicalLayerState::Disconnected);
    PostConnectionEvent(ConnectionEventCode::Inactive, kEventSeverityInformation,
                        platform::Format(kTextInactive, m_inactivityPeriodSec));
    Disconnect();
    m_host->OnDisconnected();
    UpdateTimeCounters(false);
    return true;
}

// Gives up for good but does not end the thread. The state becomes Stopped while the running flag
// stays up, so StartThread returns true without starting anything; the host has to call StopThread
// before a new start can connect again.
void CPhysicalLayer::Abort()
{
    m_requests.CancelRequest();
    SetState(EPhysicalLayerState::Disconnected);
    Report(ConnectionEventCode::Disconnecting, kEventSeverityInformation, kTextDisconnecting, kLineAborting);
    Disconnect();
    Report(ConnectionEventCode::Aborted, kEventSeverityError, kTextAborted, kLineAborted);
    SetState(EPhysicalLayerState::Stopped);
    // The thread idles from now on (ThreadIdle) until the host stops it.
    m_gaveUp = true;
}

// Returns false when no input was waiting, true when a read was tried; progress tells whether at
// least one frame came out. ThreadTurn needs both to choose between polling and going on at once.
bool CPhysicalLayer::ReceiveLoop(bool& progress)
{
    progress = false;
    if (!HasIncomingData()) return false;

    const std::uint64_t start = platform::PerformanceCounter();
    constexpr std::uint64_t kBurstMicroseconds = std::uint64_t{kReceiveBurstMs} * 1000u;
    while (IsRunning()) {
        CBuffer frame;
        CBuffer request;
        if (Failed(m_host->ReadFrame(frame, request))) break;
        progress = true;
        m_host->OnReceived(frame);
        m_host->ProcessFrame(frame);
        // A waiting transaction ends the burst, so its caller is not held up by a steady stream of
        // frames.
        if (!HasIncomingData() || m_requests.IsPending()) break;
        // Checked after a frame has been handled, so a burst delivers at least one frame if it can
        // be read, and may overrun the limit by the time that frame takes.
        if (platform::PerformanceCounter() - start >= kBurstMicroseconds) break;
    }
    return true;
}

// --- Transactions ---

void CPhysicalLayer::ServeRequest()
{
    // Null when the request is already gone, for instance cancelled between the signal and this
    // call.
    STransactRequest* request = m_requests.TakeRequest();
    if (!request) return;
    HRESULT hr = E_FAIL;
    try {
        hr = ExecuteRequest(*request);
    } catch (...) {
        // The caller is released before the exception travels on to Run; otherwise it would wait
        // for a thread that is shutting down. After completion the request must not be touched,
        // since it lives on the caller's stack.
        m_requests.CompleteRequest(request, E_FAIL);
        throw;
    }
    m_requests.CompleteRequest(request, hr);
}

// With Send alone, success is a completed send; with Reply alone, it just reads; with both, a
// failed send skips the read; with neither, it fails. Failures come back as E_FAIL, and the
// counters tell a send failure, a reply timeout and other reply errors apart.
HRESULT CPhysicalLayer::ExecuteRequest(STransactRequest& request)
{
    if (request.Send) {
        if (!Send(*request.Send)) {
            request.Counters.SendFailures += 1;
            return E_FAIL;
        }
        request.Counters.FramesSent += 1;
        if (!request.Reply) return S_OK;
    }
    if (!request.Reply) return E_FAIL;

    CBuffer empty;
    CBuffer& sent = request.Send ? *request.Send : empty;
    const HRESULT hr = m_host->ReadFrame(*request.Reply, sent);
    if (Failed(hr)) {
        if (hr == kIOErrTimeout) {
            request.Counters.ReplyTimeouts += 1;
        } else {
            request.Counters.ReplyErrors += 1;
        }
        return E_FAIL;
    }
    m_host->OnReceived(*request.Reply);
    return S_OK;
}

// --- Helpers ---

void CPhysicalLayer::SetState(EPhysicalLayerState state)
{
    m_state.store(state, std::memory_order_release);
    {
        platform::CCriticalSectionLock lock(m_statisticsLock);
        // Each state change restarts the inactivity period, so a new connection gets the full
        // period before its first octet.
        m_lastActivity = platform::MultimediaTime();
    }
    if (state != EPhysicalLayerState::Disconnected) m_firstAttemptPending.store(false, std::memory_order_release);
}

// Books the time since the last call to the state that held during it, then switches to
// connectedNow. Connected since tick 1000, a call with true at 4000 adds 3000 ms to total and
// partial; a call with false at 6000 adds 2000 ms to the total and clears the partial connection
// figures.
void CPhysicalLayer::UpdateTimeCounters(bool connectedNow)
{
    platform::CCriticalSectionLock lock(m_statisticsLock);
    const std::uint32_t now = platform::TickCount();
    if (connectedNow == m_statisticsConnected && now == m_statisticsTick) return;
    // Unsigned subtraction survives the wrap of the tick counter: from 0xFFFFFF00 to 0x00000100
    // gives 0x200, that is 512 ms.
    const std::uint32_t elapsed = now - m_statisticsTick;
    m_statisticsTick = now;

    SConnectionCounters& total = m_statistics.Total;
    SConnectionCounters& partial = m_statistics.Partial;
    if (m_statisticsConnected) {
        total.TimeConnectedMs += elapsed;
        if (connectedNow) {
            partial.TimeConnectedMs += elapsed;
        } else {
            partial.TimeConnectedMs = 0;
            partial.BytesSent = 0;
            partial.BytesRecv = 0;
            m_statisticsConnected = false;
        }
    } else {
        total.TimeDisconnectedMs += elapsed;
        if (connectedNow) {
            // Reached just on the change from disconnected to connected, so repeated calls with
            // true do not count a connection twice.
            total.ConnectionCount += 1;
            partial.TimeDisconnectedMs = 0;
            m_statisticsConnected = true;
        } else {
            partial.TimeDisconnectedMs += elapsed;
        }
    }
}

bool CPhysicalLayer::RecoverPeriodPassed() const
{
    const std::uint32_t elapsed = platform::TickCount() - m_lastAttemptTick;
    return elapsed >= static_cast<std::uint64_t>(m_recoverPeriodSec) * 1000u;
}

bool CPhysicalLayer::GiveUpReached() const
{
    // Compares with "at least", so a limit of 0 or 1 is met by the first failure.
    return m_giveUpEnable && m_failureCount >= m_giveUpTries;
}

bool CPhysicalLayer::OnConnectionThread() const
{
    const std::uint32_t id = m_threadId.load(std::memory_order_acquire);
    // 0 stands for "no body running", so it must not match a caller's id.
    return id != 0 && id == platform::CurrentThreadId();
}

void CPhysicalLayer::WaitForWork(std::uint32_t waitMs, bool withHandle)
{
    platform::CEvent* handle = withHandle ? WaitHandle() : nullptr;
    m_lastTurnWaitMs.store(waitMs, std::memory_order_relaxed);
    m_lastTurnUsedHandle.store(handle != nullptr, std::memory_order_relaxed);

    // The values stored above are the wait the turn asked for; m_waitLimitMs can shorten the wait
    // itself but not lengthen it.
    const std::uint32_t limitMs = std::min(waitMs, m_waitLimitMs.load(std::memory_order_relaxed));
    // The order matters: the test for event 1 below means the posted request. The optional handle
    // comes last, so leaving it out does not shift the others.
    platform::CEvent* events[3] = {&m_wake, &m_requests.PostedEvent(), handle};
    const std::size_t count = handle ? 3 : 2;
    platform::SWaitResult result = platform::WaitAny(std::span<platform::CEvent* const>(events, count), limitMs, true);
    if (result.status == platform::EWaitStatus::Failed && handle) {
        // A kind's handle that cannot be waited for must not turn the loop into a spin.
        result = platform::WaitAny(std::span<platform::CEvent* const>(events, 2), limitMs, true);
    }
    // A wake-up, a signalled handle or a timeout needs no action here: the next turn checks the
    // running flag and the input itself.
    if (!result.IsEvent(1)) return;
    if (m_connected) {
        ServeRequest();
    } else {
        // A request posted before the connection went is refused, not kept for the next
        // connection.
        m_requests.CancelRequest();
    }
}

std::uint32_t CPhysicalLayer::TotalBytesReceived()
{
    platform::CCriticalSectionLock lock(m_statisticsLock);
    return m_statistics.Total.BytesRecv;
}

void CPhysicalLayer::PostHostEvent(std::int32_t severity, EEventSource source, std::int32_t code, const char* format,
                                   ...)
{
    if (!format || !m_host) return;
    std::string text;
    va_list args;
    va_start(args, format);
    platform::FormatV(text, format, args);
    va_end(args);
    // The finished text goes through "%s", not as a format: a percent sign in it would otherwise
    // be read as a conversion with no argument behind it.
    m_host->PostEvent(severity, static_cast<std::int32_t>(source), code, "%s", text.c_str());
}

void CPhysicalLayer::PostConnectionEvent(ConnectionEventCode code, std::int32_t severity, const std::string& text)
{
    PostHostEvent(severity, EEventSource::ConnectionManager, static_cast<std::int32_t>(code), "%s", text.c_str());
}

// Posts the event first, then writes the log line; a null line, as ThreadEnd uses for its
// disconnect, posts the event alone.
void CPhysicalLayer::Report(ConnectionEventCode code, std::int32_t severity, const std::string& text,
                            const char* line)
{
    PostConnectionEvent(code, severity, text);
    if (line) Log(ELogCategory::Talvik, "%s", line);
}
