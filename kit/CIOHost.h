#pragma once
// The protocol object as the kit sees it: the base of every protocol host. The driver instance
// (CIOFactory) creates it at drvStartComm, starts it, hands it the host's drvIO requests and status
// calls, stops it at drvStopComm and releases it. It owns the communication channel (an
// IIOInterface), which calls it back while it connects, sends and receives.
//
// What it carries for every protocol:
//   - its own copy of the settings, taken at construction; every later settings read uses it;
//   - the log settings ("IO.Log.Enable", "IO.Log.Filename");
//   - the start and stop sequences with their four hooks;
//   - the channel chosen by "IO.Type" (CreateInterface);
//   - the drvIO dispatch to the eight tag operations and to the driver's special tags (N1 = -1);
//   - the host event queue (the 100 newest rows);
//   - the cumulative channel statistics of every channel it stopped;
//   - drvGetStatus and drvSetStatus "LOG" and "LOGFILE";
//   - sgetc and sgets, which read octets from the channel into a CBuffer.
//
// A protocol derives from it and overrides the channel callbacks, ReadFrame (which it must
// provide), ReadTag and WriteTag, and the hooks:
//
//     class CMyProtocol : public CIOHost {
//     public:
//         explicit CMyProtocol(CIOFactory& instance) : CIOHost(instance) {}
//         HRESULT ReadFrame(CBuffer& frame, CBuffer& request) override { return sgets(frame, 6); }
//         HRESULT ReadTag(SIORequest* request, HVALUE value) override;
//     };
//
// Threads: host threads call the dispatch, the status operations, Start and Stop; the channel's
// connection thread calls OnConnected .. OnSent and, through ReadFrame, sgetc and sgets; station
// threads call IsConnected.
//
// Locks (all three recursive; none is held while another of them is taken):
//   - the interface lock guards only the interface pointer. Every use of the channel takes a
//     reference under it and calls the channel after leaving it, with one exception: Start holds it
//     across CreateInterface, including the wait for the channel's initialisation, so a channel must
//     not call anything of the host that takes it while it initialises (IsConnected, GetInterface,
//     sgetc, sgets);
//   - the statistics lock guards the cumulative counters;
//   - the event lock guards the event queue.
// The hooks and the channel's operations always run with none of them held. Relative to the driver
// instance: its control lock and its protocol-object lock are never taken while one of these is
// held (the instance calls the host with neither of its own locks held, or with only the control
// lock around Start and Stop).

#include "kit/CConfigData.h"
#include "kit/CSafeHVALUE.h"
#include "kit/IIOHost.h"
#include "kit/IIOInterface.h"
#include "kit/IOCom.h"
#include "kit/SConnectionCounters.h"
#include "kit/SIORequest.h"
#include "morvel/morvel.h"
#include "platform/CCriticalSection.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

class CBuffer;
class CIOFactory;

// The channel kinds that "IO.Type" names.
enum class EIOChannelKind : std::uint8_t {
    None,     // "None" or "N": the driver stays offline
    Serial,   // "Serial" or "S"
    Modem,    // "Modem" or "M"
    Ethernet, // "Ethernet" or "E"
    Ras,      // "RAS" or "R"
    Unknown,  // anything else
};

class CIOHost : public IIOHost, public CSafeHVALUE {
public:
    // The host event queue keeps at most this many rows (the oldest go first).
    static constexpr std::uint32_t kMaxEventRows = 100;
    // Steps of the first tag request's wait for the channel's first connection attempt.
    static constexpr std::uint32_t kInterfaceReadyPollMs = 10;

    // Shares the instance's globals, copies its settings (from the host's settings value), then
    // applies the log settings without the settings dump. Count 1.
    explicit CIOHost(CIOFactory& instance);
    // The same with the globals of owner and the settings of a settings value (null: none).
    CIOHost(const TIOApi<CIOGlobals>& owner, HVALUE settings);
    CIOHost(const CIOHost&) = delete;
    CIOHost& operator=(const CIOHost&) = delete;

    // --- IUnknown ---
    // IUnknown and IIOHost give the object; others E_NOINTERFACE; null out E_POINTER.
    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    // Deletes the object at 0.
    ULONG Release() override;

    // --- IIOHost: channel callbacks (the kit's defaults) ---
    HRESULT OnConnected() override;
    HRESULT OnDisconnected() override;
    // E_FAIL: the kit never reads unsolicited data.
    HRESULT CanReceive() override;
    HRESULT OnBeforeSend(CBuffer& frame) override;
    HRESULT OnReceived(CBuffer& frame) override;
    // E_FAIL.
    HRESULT ProcessFrame(CBuffer& frame) override;
    // ReadFrame stays pure: the protocol provides it.
    // Queues one event row {severity, source, code, text}; the 100 newest are kept.
    HRESULT PostEvent(std::int32_t severity, std::int32_t source, std::int32_t code, const char* format, ...) override
        __attribute__((format(printf, 5, 6)));
    HRESULT OnSent(CBuffer& frame) override;

    // --- IIOHost: tag operations ---
    // The six plain operations forward to ReadTag or WriteTag, the two masked ones to MaskWrite,
    // MaskWrite to WriteTag; ReadTag and WriteTag give E_NOTIMPL.
    HRESULT ReadValue(SIORequest* request, HVALUE value) override;
    HRESULT WriteValue(SIORequest* request, HVALUE value) override;
    HRESULT ReadBlock(SIORequest* request, HVALUE value) override;
    HRESULT WriteBlock(SIORequest* request, HVALUE value) override;
    HRESULT ReadBlockElement(SIORequest* request, HVALUE value) override;
    HRESULT WriteBlockElement(SIORequest* request, HVALUE value) override;
    HRESULT MaskWriteValue(SIORequest* request, HVALUE value) override;
    HRESULT MaskWriteBlockElement(SIORequest* request, HVALUE value) override;
    HRESULT MaskWrite(SIORequest* request, HVALUE value) override;
    HRESULT ReadTag(SIORequest* request, HVALUE value) override;
    HRESULT WriteTag(SIORequest* request, HVALUE value) override;

    // --- IIOHost: hooks (S_OK) ---
    HRESULT OnBeforeStart() override;
    HRESULT OnAfterStart(HRESULT startResult) override;
    HRESULT OnAfterStop() override;
    HRESULT OnBeforeStop() override;
    HRESULT OnParameterChanged(const char* name) override;

    // The first call of the object's life waits, in steps of 10 ms, while the channel reports its
    // first connection attempt pending (kIOStatePending); every later call returns at once. S_OK.
    HRESULT WaitInterfaceReady(SIORequest* request, HVALUE value) override;
    // The statistics tags: N4 = 1000 to 1004 (Total: cumulative counters plus the live channel's
    // Total), 1100 to 1103 (the live channel's Partial; 0 without a channel). Counts as unsigned
    // 32-bit, times as seconds (64-bit real). Other numbers E_NOTIMPL.
    HRESULT ReadStatistics(std::uint32_t number, HVALUE value) override;

    // --- The driver instance's operations ---
    // Starts the channel: S_OK, 1 when the driver stays offline ("IO.StartOffline" unless forced,
    // "IO.Type" None), E_FAIL when a channel exists already (no hook runs), or the failure of
    // CreateInterface (logged). OnBeforeStart and OnAfterStart run around the channel's creation.
    HRESULT Start(bool forced);
    // Stops the channel (when there is one, between OnBeforeStop and the channel's release), adds its
    // Total statistics to the cumulative counters, then OnAfterStop (also without a channel). S_OK.
    // A Stop that finds the channel taken by a concurrent Stop does nothing more than its hooks.
    HRESULT Stop();
    // The driver instance's last stop before it releases the object: Stop, and every later Start
    // fails with E_FAIL, so a forced start (special tag N4 = 4) that overlaps drvStopComm cannot
    // leave a channel running in an object that nobody stops any more.
    HRESULT StopAndRetire();
    // The drvIO dispatch: N1 = -1 goes to the special tags (N2 not 0: E_NOTIMPL; N3 = 0: this
    // object; N3 2 to 5: the channel's properties; other N3: E_NOTIMPL); any other N1 first waits
    // for the interface (first request only), then goes to the operation's slot.
    HRESULT DispatchTag(SIORequest* request, HVALUE value);
    // The special tags with N1 = -1, N2 = 0, N3 = 0 (N4 = 1 to 5, 1000 to 1004, 1100 to 1103).
    HRESULT HandleSpecialTag(std::uint16_t n4, SIORequest* request, HVALUE value);
    // drvGetStatus and drvSetStatus: "LOG" and "LOGFILE" (case-sensitive); other names E_INVALIDARG;
    // null arguments E_POINTER. SetStatus changes the settings copy only.
    HRESULT GetStatus(const char* name, HVALUE value);
    HRESULT SetStatus(const char* name, HVALUE value);
    // Applies "IO.Log.Enable" (absent: off, the log is closed) and "IO.Log.Filename" (the log opens
    // that file, created with mode 0640). Unless withoutDump, the settings copy is then logged.
    void ApplyLogSettings(bool withoutDump);
    // The same for the logger of globals and a settings store: true when the log is on. The
    // protocol uses it to log why it made no protocol object into the log the settings name.
    static bool ApplyLogSettingsOf(CIOGlobals* globals, const CConfigData& config);

    // --- The protocol's operations ---
    // The channel with one reference for the caller: S_OK, or E_FAIL without one (null out
    // E_POINTER).
    HRESULT GetInterface(IIOInterface** out);
    // True while a channel object exists (connected or not).
    bool IsOnline();
    // True when a channel exists and reports the state Connected.
    bool IsConnected();
    // Reads one octet from the channel and appends it to buffer (octet receives it, 0 on failure).
    // Without a channel: logged, E_FAIL.
    HRESULT sgetc(CBuffer& buffer, std::uint8_t* octet);
    // Reads count octets from the channel into the room appended to buffer. count below 1:
    // E_INVALIDARG; without a channel: logged, E_FAIL. After a failed read the count octets stay
    // appended (their content is not defined).
    HRESULT sgets(CBuffer& buffer, std::int32_t count);
    // Creates and starts the channel that "IO.Type" names (first letters included, any case): None
    // gives kIOErrChannelNone, an unknown type E_FAIL. Logs the settings copy first. Runs with the
    // interface lock held (Start takes it).
    HRESULT CreateInterface(IIOInterface** out);

    // The settings copy.
    CConfigData& GetConfig() { return m_config; }
    const CConfigData& GetConfig() const { return m_config; }
    // The cumulative counters of the channels stopped so far (a copy).
    SConnectionCounters GetCumulativeStatistics();
    // The number of queued event rows.
    std::uint32_t GetEventCount();
    // The current count, for tests and diagnostics only.
    ULONG GetRefCount() const { return m_refCount.load(std::memory_order_acquire); }

    // The kind that an "IO.Type" text names (case-insensitive; each name also by its first letter).
    static EIOChannelKind ChannelKindOf(std::string_view type);
    // The name of a kind for log lines ("Serial", ...).
    static const char* ChannelKindName(EIOChannelKind kind);

protected:
    // Released, never deleted: the last Release deletes. Releases the event rows, closes the log,
    // releases a channel still held.
    ~CIOHost() override;

    // Creates and starts the channel of one kind (never None or Unknown), storing it in *out with
    // one reference. Each kind is one branch; a branch for a channel kind that this build does not
    // have logs that and gives E_NOTIMPL. A branch that builds its channel hands it to
    // StartChannel. Runs with the interface lock held.
    virtual HRESULT CreateChannel(EIOChannelKind kind, IIOInterface** out);

    // The end of every branch of CreateChannel: a null channel (no memory) gives E_OUTOFMEMORY;
    // then the channel's connection thread is started and waited for until the channel has
    // initialised (TChannel::StartThread, true when it runs). Running: *out takes the channel's
    // reference, S_OK. Not running: the channel is released, E_FAIL.
    template <class TChannel>
    static HRESULT StartChannel(TChannel* channel, IIOInterface** out)
    {
        if (!out) {
            if (channel) channel->Release();
            return E_POINTER;
        }
        *out = nullptr;
        if (!channel) return E_OUTOFMEMORY;
        if (!channel->StartThread()) {
            channel->Release();
            return E_FAIL;
        }
        *out = channel;
        return S_OK;
    }

private:
    // One event row (already formatted) into the queue.
    HRESULT QueueEvent(std::int32_t severity, std::int32_t source, std::int32_t code, const char* text);
    // The special tags one by one (CIOHostSpecialTags.cpp).
    HRESULT ReadEventRows(const SIORequest* request, HVALUE value);
    HRESULT ReadChannelState(SIORequest* request);
    // N4 = 3 and 5 put the reason of a refusal into error (empty on success).
    HRESULT SetConfigurationParameters(SIORequest* request, std::string& error);
    HRESULT WorkOnline(SIORequest* request);
    HRESULT NamedParameter(SIORequest* request, std::string& error);
    // N3 = 2 to 5: the channel's own tags.
    HRESULT DispatchChannelProperty(SIORequest* request, HVALUE value);
    void AddToCumulative(const SConnectionCounters& total);

    std::atomic<ULONG> m_refCount{1};

    platform::CCriticalSection m_interfaceLock;
    IIOInterface* m_interface = nullptr; // one reference; guarded by m_interfaceLock

    std::atomic<bool> m_firstWait{true};
    bool m_retired = false; // set by StopAndRetire; guarded by m_interfaceLock

    CConfigData m_config;

    platform::CCriticalSection m_statisticsLock;
    SConnectionCounters m_cumulative; // ConnectionCount and the first four fields; guarded

    platform::CCriticalSection m_eventLock;
    std::deque<HVALUE> m_events; // oldest first, one reference each; guarded
};
