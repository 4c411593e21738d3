#pragma once
// The kit's connection object and the abstract base of the channel kinds (serial, modem, Ethernet, RAS).
//
// It owns the connection thread of a running driver (a job "PhysicalLayerThread" of the instance's thread
// pool), which initialises the channel, connects, reconnects, gives up, closes a link that stays silent
// too long, reads the frames that arrive outside a request and hands them to the protocol host, and
// carries out the send-and-receive transactions that other threads post. It keeps the channel's
// statistics and reports every change of the connection twice: as a host event (source -1) and as a log
// line in capitals in category TALVIK.
//
// What a kind supplies (all called on the connection thread, AbortIO aside):
//   ReadByte, Read              the octets of the frame reader (IIOInterface)
//   Initialize .. Terminate     the channel operations below; nonzero/true = success
//   AbortIO                     called by StopThread from the stopping thread: break a blocking read
//   IsPassive, SwitchToOtherIP  listen mode, backup address (default false)
//   WaitHandle                  an event of the port for the thread's wait (default none)
// The ports a kind owns get `this` as their SPhysicalLayerSpy and report their traffic through it; a kind
// posts its own events (sources -2 to -5) with PostHostEvent and wakes the thread with WakeThread (a forced
// disconnect).
//
//     auto layer = TComPtr<IIOInterface>::Attach(new (std::nothrow) CPhysicalLayer_Serial(*this, this, settings));
//     if (!layer) return E_OUTOFMEMORY;
//     if (!static_cast<CPhysicalLayer*>(layer.Get())->StartThread()) return E_FAIL;   // released
//
// Locks, in the order they may be taken: the request manager's caller lock, its slot lock, the statistics
// lock (see CRequestManager). The statistics lock is taken by the ports through the spy on any thread. No
// host callback (OnConnected, ProcessFrame, ReadFrame, PostEvent, ...) runs with one of them held.
//
// Flags read across threads are atomics: the running flag, the state and the first-attempt-pending flag.

#include "kit/CSafeHVALUE.h"
#include "kit/EPhysicalLayerState.h"
#include "kit/IIOHost.h"
#include "kit/IIOInterface.h"
#include "kit/IIOJob.h"
#include "kit/SPhysicalLayerStatistics.h"
#include "kit/TComPtr.h"
#include "kit/channels/CRequestManager.h"
#include "kit/channels/SPhysicalLayerSpy.h"
#include "kit/channels/STransactRequest.h"
#include "platform/CCriticalSection.h"
#include "platform/CEvent.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

class CBuffer;
class CConfigData;

// The source of a host event: who posted it.
enum class EEventSource : std::int32_t {
    ConnectionManager = -1,
    Serial = -2,
    Modem = -3,
    Ethernet = -4,
    Ras = -5,
};

// Severities of the channels' host events.
constexpr std::int32_t kEventSeverityInformation = 0;
constexpr std::int32_t kEventSeverityError = 2;

// The event codes of source -1 (ConnectionManager).
enum class ConnectionEventCode : std::int32_t {
    Initializing = 1,
    InitFailed = 2,
    Initialized = 3,
    Connecting = 4,
    ConnectFailed = 5,
    Connected = 6,
    ConnectionLost = 7,
    Reconnecting = 8,
    ReconnectFailed = 9,
    Reconnected = 10,
    ConnectedAutomatically = 11,
    Retrying = 12,
    RetryFailed = 13,
    RetrySucceeded = 14,
    Terminating = 15,
    Terminated = 16,
    Disconnecting = 17,
    Aborted = 18,
    Inactive = 19,
};

class CPhysicalLayer : public IIOInterface, public CSafeHVALUE, public SPhysicalLayerSpy {
public:
    // Defaults of the settings.
    static constexpr std::uint32_t kDefaultTimeoutMs = 1000;
    static constexpr std::uint32_t kDefaultRecoverPeriodSec = 30;
    static constexpr std::uint32_t kDefaultGiveUpTries = 3;
    static constexpr std::uint32_t kDefaultInactivityPeriodSec = 10;
    // Waits of one turn of the thread: after a change or while nothing can be read; polling without data.
    static constexpr std::uint32_t kIdleWaitMs = 1000;
    static constexpr std::uint32_t kPollWaitMs = 40;
    // Longest burst of unsolicited frames before the thread looks at its wait set again.
    static constexpr std::uint32_t kReceiveBurstMs = 1000;

    // Reads the "IO." settings of the table from settings (the host's copy), keeps one reference on host,
    // state Stopped, statistics zero, statistics clock started now.
    CPhysicalLayer(const TIOApi<CIOGlobals>& owner, IIOHost* host, const CConfigData& settings);
    CPhysicalLayer(const CPhysicalLayer&) = delete;
    CPhysicalLayer& operator=(const CPhysicalLayer&) = delete;

    // --- IUnknown and IIOInterface ---
    // IUnknown and IIOInterface; a kind that offers more ids answers them and forwards the rest here.
    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    // At 0: StopThread, then delete. The last reference must not go on the connection thread itself
    // (a debug build asserts); should it, the thread ends and deletes the object when it has left its
    // body, instead of being deleted under it.
    ULONG Release() override;
    HRESULT Stop() override;
    HRESULT Transact(CBuffer* send, CBuffer* reply, STransactCounters* counters) override;
    HRESULT GetProperty(std::uint16_t n3, std::uint16_t n4, SIORequest* request, HVALUE value) override;
    HRESULT SetProperty(std::uint16_t n3, std::uint16_t n4, SIORequest* request, HVALUE value) override;
    HRESULT GetStatus(EPhysicalLayerState* state) override;
    HRESULT ForceDisconnect(bool switchoverAllowed) override;
    HRESULT GetStatistics(SPhysicalLayerStatistics* statistics) override;

    // --- SPhysicalLayerSpy (any thread, under the statistics lock) ---
    void OnSent(std::uint32_t count) override;
    // Also stamps the last-activity time.
    void OnReceived(std::uint32_t count) override;
    // Nothing here; a kind may watch the raw octets.
    void OnReceivedData(const std::uint8_t* octets, std::uint32_t count) override;

    // --- The host's operations ---
    // Starts the connection thread and waits without limit until the channel has initialised. True when
    // the thread runs (the channel initialised); false when initialisation or the job creation failed.
    bool StartThread();
    // Any thread: clears the running flag, wakes the thread, AbortIO, waits for the job. Nothing without
    // a job.
    void StopThread();

    // --- The connection thread's body in steps ---
    // The job runs ThreadStart, then ThreadTurn while it answers true, then ThreadIdle and ThreadEnd.
    // Unit tests call the steps on their own thread (which becomes the connection thread) after
    // LimitWaits(0), so that every wait only polls.
    //
    // Initialise (events 1 to 3), enable the request handler, first connection attempt. False when the
    // initialisation failed (the state is then Stopped and nothing else may be called).
    bool ThreadStart();
    // One turn of the loop: check the link, read or (re)connect, pump the messages, OnIdle, wait and
    // serve a posted request. False when the loop ends (stopped or given up).
    bool ThreadTurn();
    // After giving up: idles (refusing posted requests) until the running flag is cleared.
    void ThreadIdle();
    // Disconnect when connected (event 17), Terminate (events 15 and 16), state Stopped, handler off.
    void ThreadEnd();
    // Every wait of the thread lasts at most ms (tests: 0).
    void LimitWaits(std::uint32_t ms) { m_waitLimitMs.store(ms, std::memory_order_relaxed); }

    // --- Readings ---
    EPhysicalLayerState GetState() const { return m_state.load(std::memory_order_acquire); }
    bool IsRunning() const { return m_running.load(std::memory_order_acquire); }
    bool IsFirstAttemptPending() const { return m_firstAttemptPending.load(std::memory_order_acquire); }
    // The read time-out of the ports in ms ("IO.TimeoutMs"; 0 becomes 1000 when the thread starts).
    std::uint32_t GetTimeout() const { return m_timeoutMs.load(std::memory_order_relaxed); }
    IIOHost* GetHost() const { return m_host.Get(); }
    // Connection thread only (and tests): failed attempts since the last success or loss.
    std::uint32_t GetFailureCount() const { return m_failureCount; }
    // The wait chosen by the last turn, in ms (for tests and diagnostics).
    std::uint32_t GetLastTurnWait() const { return m_lastTurnWaitMs.load(std::memory_order_relaxed); }
    // Whether the last turn's wait included the kind's wait handle.
    bool LastTurnWaitedOnHandle() const { return m_lastTurnUsedHandle.load(std::memory_order_relaxed); }
    // True while a posted transaction waits for (or runs on) the connection thread.
    bool IsRequestPending() { return m_requests.IsPending(); }

protected:
    // Stops the thread if it still runs; releases the host. Kinds are released, never deleted.
    ~CPhysicalLayer() override;

    // --- What a kind supplies (connection thread) ---
    // Once at thread start; true = success.
    virtual bool Initialize() = 0;
    // One connection attempt; true = connected.
    virtual bool Connect() = 0;
    // Writes one frame: IIOHost::OnBeforeSend first, IIOHost::OnSent after a good write; true = sent.
    virtual bool Send(CBuffer& frame) = 0;
    // Once per turn, after the message pump.
    virtual void OnIdle() {}
    // True when the link is gone; switchoverAllowed (preset false) tells whether the other address may
    // be tried at once.
    virtual bool IsConnectionLost(bool& switchoverAllowed) = 0;
    // Asked while disconnected: true when the peer connected by itself.
    virtual bool AcceptIncoming() = 0;
    // True when octets wait to be read.
    virtual bool HasIncomingData() = 0;
    // Closes the link.
    virtual bool Disconnect() = 0;
    // Once at thread end.
    virtual bool Terminate() = 0;
    // Called by StopThread from the stopping thread: break a blocking read.
    virtual void AbortIO() {}
    // True: wait for the peer instead of connecting.
    virtual bool IsPassive() { return false; }
    // True when the kind switched to another address: reconnect at once.
    virtual bool SwitchToOtherIP() { return false; }
    // An extra event for the thread's wait (a port's receive event), or null.
    virtual platform::CEvent* WaitHandle() { return nullptr; }

    // --- For the kinds ---
    // Wakes the connection thread (a forced disconnect is then seen on the next turn).
    void WakeThread() { m_wake.Set(); }
    // Posts a host event with the formatted text (formatted here, so the host gets it as "%s").
    void PostHostEvent(std::int32_t severity, EEventSource source, std::int32_t code, const char* format, ...)
        __attribute__((format(printf, 5, 6)));

private:
    static void ThreadEntry(void* userData);
    void Run();
    // The body was left by an exception: end as a stop does (disconnect, events 17, 15 and 16,
    // Terminate, state Stopped, handler off, running flag cleared); before the channel initialised,
    // as a failed initialisation.
    void EndAfterException();

    void SetState(EPhysicalLayerState state);
    void PostConnectionEvent(ConnectionEventCode code, std::int32_t severity, const std::string& text);
    // Event and its TALVIK line (line may be null: no line).
    void Report(ConnectionEventCode code, std::int32_t severity, const std::string& text, const char* line);

    void ConnectFirst();
    bool RetryConnect();
    bool OnConnectionLost(bool switchoverAllowed);
    void OnConnectedAutomatically();
    bool CheckInactivity();
    void Abort();
    // False when no input waits; progress tells whether a frame was read.
    bool ReceiveLoop(bool& progress);
    void ServeRequest();
    HRESULT ExecuteRequest(STransactRequest& request);
    void UpdateTimeCounters(bool connectedNow);
    bool RecoverPeriodPassed() const;
    bool GiveUpReached() const;
    bool OnConnectionThread() const;
    void WaitForWork(std::uint32_t waitMs, bool withHandle);
    std::uint32_t TotalBytesReceived();

    std::atomic<ULONG> m_refCount{1};
    std::atomic<EPhysicalLayerState> m_state{EPhysicalLayerState::Stopped};
    std::atomic<bool> m_firstAttemptPending{false};
    TComPtr<IIOHost> m_host;

    // Settings.
    std::atomic<std::uint32_t> m_timeoutMs{kDefaultTimeoutMs};
    bool m_automatic = true;
    bool m_recoverEnable = false;
    std::uint32_t m_recoverPeriodSec = kDefaultRecoverPeriodSec;
    bool m_giveUpEnable = false;
    std::uint32_t m_giveUpTries = kDefaultGiveUpTries;
    bool m_inactivityEnable = false;
    std::uint32_t m_inactivityPeriodSec = kDefaultInactivityPeriodSec;

    // The job; m_stopLock serialises StartThread and StopThread (the thread never takes it).
    std::mutex m_stopLock;
    TComPtr<IIOJob> m_job;
    std::atomic<bool> m_running{false};
    // Kernel id of the thread that runs the body (0: none).
    std::atomic<std::uint32_t> m_threadId{0};
    platform::CEvent m_initDone{platform::CEvent::EReset::Automatic};
    platform::CEvent m_wake{platform::CEvent::EReset::Automatic};
    std::atomic<std::uint32_t> m_waitLimitMs{0xFFFFFFFFu};

    // Connection thread only.
    std::uint32_t m_failureCount = 0;
    std::uint32_t m_lastAttemptTick = 0;
    bool m_connected = false;
    bool m_attempted = false;
    bool m_gaveUp = false;
    bool m_initSignalled = false;  // the init-done event was set for this thread
    // The last reference went on the connection thread: the thread deletes the object at its end.
    std::atomic<bool> m_deleteWhenThreadEnds{false};
    std::atomic<std::uint32_t> m_lastTurnWaitMs{0};
    std::atomic<bool> m_lastTurnUsedHandle{false};

    // Guarded by m_statisticsLock.
    platform::CCriticalSection m_statisticsLock;
    std::uint32_t m_lastActivity = 0;
    std::uint32_t m_statisticsTick = 0;
    bool m_statisticsConnected = false;
    SPhysicalLayerStatistics m_statistics;

    CRequestManager m_requests;
};
