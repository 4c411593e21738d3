#pragma once
// One remote peer of the driver: a station on a 101 multi-drop line, a 102 meter, the partner of
// a balanced link or of a 104 connection. The protocol host (CIEC) creates stations, keeps them in
// its registry and removes them at stop; the role classes derive from CStation.
//
// What the base carries:
//   - a copy of the station's settings record (never changed after construction);
//   - a reference count: the registry holds one reference, and every lookup hands the caller one
//     more (TComPtr<CStation>), so a host thread still inside a station keeps it alive when the
//     registry lets it go. The last Release stops the station's threads (the full object still
//     exists), then deletes it. The I/O and scheduler threads never hold a reference of their own;
//   - the disconnect-request word (interlocked) that the host sets on every channel event;
//   - the activation flags (CActivationControl);
//   - the tag primitives (newest first), offered every read, write and received item;
//   - the application-layer and I/O mutexes (recursive, timed) and the current command;
//   - the I/O thread with its run flag, started event and wake event. One pass of the thread is one
//     function (RunPass); the thread loops it;
//   - the receive and send queues of link frames (copies, owned by the queue). The receive queue
//     holds at most kMaxReceivedFrames; beyond that the oldest is dropped and counted.
//
// Removal (StopThread, idempotent): stops the primitives and the I/O thread, cancels the running
// command so its waiter returns at once, and makes every later command fail to start.
//
// Threads: the connection thread queues received frames and, through the host, empties the queues
// and sets the disconnect-request word (holding the host's station lock); host threads call
// ReadTag, WriteTag and run commands; the I/O thread runs the station.
// Locks: application-layer mutex -> I/O mutex; the queue locks come after the host's station lock;
// the command lock is a leaf; a station thread never takes the station lock.

#include "iec/CActivationControl.h"
#include "iec/CLinkCounters.h"
#include "iec/SIECTypeFamilyTable.h"
#include "iec/SStationDataFields.h"
#include "iec/app/CDataCache.h"
#include "iec/app/CTagSpontaneousDataMaster.h"
#include "iec/app/CTagStationStats.h"
#include "kit/CSafeHVALUE.h"
#include "kit/IOCom.h"
#include "kit/SIORequest.h"
#include "morvel/morvel.h"
#include "platform/CCriticalSection.h"
#include "platform/CEvent.h"
#include "platform/CMutex.h"
#include "platform/CThread.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CAppCommand;
class CBuffer;
class CData;
class CDataQueue;
class CIEC;
class CIECBufferReader;
class CIECFrame;
class CTagPrimitive;

class CStation : public CSafeHVALUE {
public:
    // The base period of the I/O thread never goes below this ("IEC.SlavePollTime").
    static constexpr std::uint32_t kMinimumPollMs = 10;
    // The wait of a command on the I/O thread polls at least this often and at most this seldom.
    static constexpr std::uint32_t kMaximumCommandPollMs = 500;
    // A pass in listen mode waits this long.
    static constexpr std::uint32_t kListenModeWaitMs = 5000;
    // Received frames waiting for the I/O thread, at most (above any 104 window).
    static constexpr std::size_t kMaxReceivedFrames = 65536;
    // A listen-mode station counts as quiet after this many seconds without a frame.
    static constexpr double kListenQuietSeconds = 30.0;

    // Copies the record; count 1; no thread yet. Logs "%s: Created!".
    CStation(CIEC& host, const SStationDataFields& record);
    CStation(const CStation&) = delete;
    CStation& operator=(const CStation&) = delete;

    ULONG AddRef();
    // At 0: StopThread (on the full object), then delete. Never called by a station thread.
    ULONG Release();

    // --- Operations the role classes override ---
    // The station has just left ACTIVE: the running command is cancelled.
    virtual void OnDeactivated();
    // Stops the primitives and the I/O thread, cancels the running command; idempotent.
    virtual void StopThread();
    // Drains the receive queue: each frame, oldest first, to OnSlaveReceive (frame, false).
    virtual void Poll(std::uint32_t& waitMs);
    // A frame the station class does not expect: logged, E_FAIL.
    virtual HRESULT OnSlaveReceive(const CIECFrame& frame, bool handleNow);
    // A link frame that carries user data (one ASDU).
    virtual HRESULT OnUserData(const CIECFrame& frame) = 0;
    virtual HRESULT HandleIndication(const CIECFrame& frame);
    virtual bool Activate() = 0;
    // Sends one item as user data (function -1) or with the given link function.
    virtual bool SendUserData(CData* item, std::int32_t function) = 0;
    // Every primitive's OnStationActive, in list order.
    virtual void OnActivated();
    virtual void Disconnect(bool closeLink) = 0;
    // A host tag read or write that names this station, offered to the primitives newest first:
    // true when one took it with a non-negative answer.
    virtual bool ReadTag(HVALUE value, SIORequest* request);
    virtual bool WriteTag(HVALUE value, SIORequest* request);
    // The user data of a reply (an unbalanced controlling station, also overheard in listen mode):
    // true when taken.
    virtual bool ProcessReplyItems(const CBuffer& userData) = 0;
    // Copies a received frame to the tail of the receive queue and wakes the I/O thread;
    // E_OUTOFMEMORY when the copy cannot be made.
    virtual HRESULT QueueReceivedFrame(const CBuffer& frame);
    virtual void OnInterfaceConnected();
    virtual void OnInterfaceDisconnected();
    // An item leaves one of the station's data queues.
    virtual void OnItemSent(CData* item);
    // The ACTIVE flag.
    virtual bool IsConnected();
    // The command operations: see CAppCommand. Function -1 is user data.
    virtual bool SendCommand(CAppCommand& command, std::int32_t function);
    virtual bool SendAndReceiveCommand(CAppCommand& command, std::int32_t function);
    // seconds: negative no time-out, 0 the application time-out, else seconds * 1000 ms.
    virtual bool ReceiveCommand(CAppCommand& command, std::int32_t seconds);
    // A command of this station ends (its destructor, while it still holds both mutexes; base:
    // nothing). A link layer drops what it keeps for the command.
    virtual void OnCommandEnded(CAppCommand& command);
    // One data poll (base: nothing, true).
    virtual bool PollData();
    virtual std::uint8_t GetDirBit() = 0;

    // Starts the primitives and the I/O thread and waits until it runs. False (logged) when it
    // cannot be created, and false once StopThread ran.
    bool StartThread();
    // Copies a frame to the tail of the send queue and wakes the I/O thread; any thread.
    HRESULT QueueSendFrame(const CIECFrame& frame);
    // Sends every queued frame through the host (I/O thread only).
    void FlushSendQueue();
    // Empty the send (receive) queue; a nonzero count is logged.
    void DiscardUnsentFrames();
    void DiscardReceivedFrames();
    std::uint32_t GetReceivedFrameCount();
    std::uint32_t GetUnsentFrameCount();
    // Received frames dropped by the queue's cap since the station was made.
    std::uint64_t GetReceivedFramesDropped() const { return m_receiveDropsTotal.load(std::memory_order_acquire); }

    // The channel reported a connect or disconnect: the I/O thread runs its disconnect edge.
    void RequestDisconnect();
    // Takes the disconnect-request word (exchanged with 0).
    std::uint32_t TakeDisconnectRequest();
    // Wakes the I/O thread before its wait ends.
    void Wake();

    // One pass of the I/O thread: the channel state, then the request word, then the edges, the
    // send queue, listen mode, polling or activation. connected is the thread's state between
    // passes; the result is the wait before the next pass (ms).
    std::uint32_t RunPass(bool& connected, std::uint32_t basePeriod);

    // The primitive list (newest first). Add puts a primitive at the head; Remove takes it out
    // (nothing when absent).
    void AddPrimitive(CTagPrimitive* primitive);
    void RemovePrimitive(CTagPrimitive* primitive);
    std::vector<CTagPrimitive*> GetPrimitives() const { return m_primitives; }
    // Takes ownership of an allocated primitive; such primitives are deleted with the station.
    void AdoptPrimitive(CTagPrimitive* primitive);

    // Decodes the one ASDU at the reader into out (Algorithms of the station base). Items already
    // appended when a later object fails stay in out.
    bool ParseASDU(CIECBufferReader& reader, CDataQueue& out);
    // Sets the last-activity time, then OnUserData.
    HRESULT HandleUserData(const CIECFrame& frame);
    // The offering of one received item: the running command, then each primitive's OnReceive
    // newest first until one consumes it, then the point store. Sets the last-activity time.
    void OfferReceivedItem(CData& item);
    // The running command alone sees the item (a link layer's header-only answer).
    void OfferToCommand(CData& item);
    // The host-read side of a point's events: its queued events as a list (with auto reset, each
    // set state of a single or double point followed by its reset 1 ms later); without events the
    // point store's ReadEvents decides while the station is not active (listen mode: while the link
    // is down or quiet for 30 s). The result: 1 events, or the store's answer.
    int ReadPointEvents(std::uint32_t typeId, std::uint32_t ioa, HVALUE list, bool autoReset);
    // A clone of value set to resetState, 1 ms later, with local-override quality; null on failure.
    HVALUE MakeAutoResetEvent(HVALUE value, std::int32_t resetState);

    // The current command (set and cleared by CAppCommand), read under the command lock.
    void SetCurrentCommand(CAppCommand* command);
    void ClearCurrentCommand(CAppCommand* command);
    bool HasCurrentCommand();
    // The running command, as an identity only (never dereferenced by the caller); null when none.
    const CAppCommand* GetCurrentCommand();
    // Cancels the running command, if any.
    void CancelCurrentCommand();
    // Removed stations start no command.
    bool IsRemoved() const { return m_removed.load(std::memory_order_acquire); }
    // "IEC.AppTimeout" * 1000, or the descriptor's default * 1000 when that product is 0.
    std::uint32_t GetAppTimeoutMs() const;
    platform::CMutex& GetAppMutex() { return m_appMutex; }
    platform::CMutex& GetIoMutex() { return m_ioMutex; }
    // True on the station's own I/O thread.
    bool IsOnIoThread() const;

    const SStationDataFields& GetRecord() const { return m_record; }
    const std::string& GetDisplayName() const { return m_displayName; }
    std::uint32_t GetStationId() const { return m_record.N1B1; }
    std::uint32_t GetLinkAddress() const { return m_record.DataLinkAddress; }
    std::uint32_t GetCommonAddress() const { return m_record.CommonAddress; }
    CIEC& GetHost() const { return m_host; }
    CActivationControl& GetActivation() { return m_activation; }
    SIECTypeFamilyTable& GetTypeFamilies() { return m_families; }
    CDataCache& GetPointStore() { return m_store; }
    std::uint32_t GetInvertDIR() const { return m_invertDir; }
    // Every transaction the station sends or transacts adds its counters here (Add); atomic.
    CLinkCounters& GetLinkCounters() { return m_linkCounters; }
    const CLinkCounters& GetLinkCounters() const { return m_linkCounters; }
    // The two primitives every station has.
    CTagSpontaneousDataMaster& GetSpontaneousData() { return m_spontaneousData; }
    CTagStationStats& GetStationStats() { return m_stationStats; }
    // Received objects whose information elements did not decode, in the whole process.
    static std::uint32_t GetUndecodedObjectCount();
    // The value library's time stamp of the last frame overheard outside a transaction; 0 = none.
    double GetLastReceiveTime() const { return m_lastReceiveTime.load(std::memory_order_acquire); }
    void SetLastReceiveTime(double stamp) { m_lastReceiveTime.store(stamp, std::memory_order_release); }
    // Performance-counter reading of the last received user data or item.
    std::uint64_t GetLastActivity() const { return m_lastActivity.load(std::memory_order_acquire); }
    void TouchLastActivity();
    bool IsThreadRunning() const;
    // The current count, for tests and diagnostics only.
    ULONG GetRefCount() const { return m_refCount.load(std::memory_order_acquire); }

protected:
    // Deleted by the last Release, which stopped the threads. Empties both queues, deletes the
    // adopted primitives and logs "%s: Destroyed".
    ~CStation() override;

    // Whether the channel is up (base: the host's IsConnected); tests fake it.
    virtual bool IsChannelUp();
    // The body of the I/O thread, until the run flag is cleared.
    virtual void RunThread();
    // The wait of one pass: true when woken, false when the time ran out or the station stops.
    bool WaitForWake(std::uint32_t milliseconds);
    bool IsRunFlagSet() const { return m_run.load(std::memory_order_acquire); }
    // "IEC.SlavePollTime" of the host's settings, at least kMinimumPollMs.
    std::uint32_t ReadBasePeriod() const;
    // Takes the oldest received frame (false when none).
    bool TakeReceivedFrame(std::vector<std::uint8_t>& octets);

private:
    using FrameQueue = std::deque<std::vector<std::uint8_t>>;

    static std::uint32_t DrainQueue(platform::CCriticalSection& lock, FrameQueue& queue);
    std::uint32_t ThreadEntry();
    void ConnectEdge();
    void LogReceiveDrops();

    std::atomic<ULONG> m_refCount{1};
    const SStationDataFields m_record;
    const std::string m_displayName;
    std::atomic<std::uint32_t> m_disconnectRequest{0};
    CActivationControl m_activation;
    SIECTypeFamilyTable m_families;
    std::uint32_t m_invertDir = 0;
    std::atomic<double> m_lastReceiveTime{0.0};
    CIEC& m_host;
    CLinkCounters m_linkCounters;
    std::vector<CTagPrimitive*> m_primitives; // built before the thread starts; walked without a lock
    std::atomic<std::uint64_t> m_lastActivity{0};
    std::deque<CTagPrimitive*> m_adopted;
    // Made after the primitive list, first of all primitives, so they stand last in it.
    CTagSpontaneousDataMaster m_spontaneousData{*this};
    CTagStationStats m_stationStats{*this};
    CDataCache m_store;

    platform::CMutex m_appMutex;
    platform::CMutex m_ioMutex;
    std::mutex m_commandLock;              // leaf: the current command and its delivery
    CAppCommand* m_currentCommand = nullptr; // guarded by m_commandLock
    std::atomic<bool> m_removed{false};

    platform::CThread m_thread;
    std::mutex m_threadLock;      // StartThread and StopThread one at a time; the thread never takes it
    bool m_threadStarted = false; // guarded by m_threadLock
    bool m_threadStopped = false; // guarded by m_threadLock
    std::atomic<bool> m_run{false};
    platform::CEvent m_startedEvent{platform::CEvent::EReset::Automatic};
    platform::CEvent m_wakeEvent{platform::CEvent::EReset::Automatic};

    platform::CCriticalSection m_receiveLock;
    FrameQueue m_received;             // guarded by m_receiveLock
    std::uint32_t m_receiveDrops = 0;  // guarded by m_receiveLock; logged once per pass
    std::atomic<std::uint64_t> m_receiveDropsTotal{0};
    platform::CCriticalSection m_sendLock;
    std::deque<std::unique_ptr<CIECFrame>> m_unsent; // guarded by m_sendLock
};
