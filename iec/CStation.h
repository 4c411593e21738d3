#pragma once
// One remote peer of the driver: a station on a 101 multi-drop line, a 102 meter, the partner of
// a balanced link or of a 104 connection. The protocol host (CIEC) creates stations, keeps them in
// its registry and deletes them at stop; the role classes derive from CStation.
//
// What the base carries:
//   - a copy of the station's settings record (never changed after construction);
//   - a reference count: the registry holds one reference, and every lookup hands the caller one
//     more (TComPtr<CStation>), so a host thread still inside a station's tag operation keeps it
//     alive when the registry lets it go;
//   - the disconnect-request word (interlocked) that the host sets on every channel event;
//   - the activation flags (CActivationControl);
//   - the I/O thread with its run flag, started event and wake event: StartThread starts it and
//     waits until it runs, StopThread clears the run flag, sets the wake event and joins it;
//   - the receive and send queues of link frames (copies, owned by the queue).
//
// Threads: the connection thread queues received frames and, through the host, empties the queues
// and sets the disconnect-request word (holding the host's station lock); host threads call
// ReadTag and WriteTag; the I/O thread runs the station. The queue locks come after the host's
// station lock; a station thread never takes the station lock.

#include "iec/CActivationControl.h"
#include "iec/SStationDataFields.h"
#include "kit/CSafeHVALUE.h"
#include "kit/IOCom.h"
#include "kit/SIORequest.h"
#include "morvel/morvel.h"
#include "platform/CCriticalSection.h"
#include "platform/CEvent.h"
#include "platform/CThread.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

class CBuffer;
class CIEC;

class CStation : public CSafeHVALUE {
public:
    // The base period of the I/O thread never goes below this ("IEC.SlavePollTime").
    static constexpr std::uint32_t kMinimumPollMs = 10;

    // Copies the record; count 1; no thread yet. Logs "%s: Created!".
    CStation(CIEC& host, const SStationDataFields& record);
    CStation(const CStation&) = delete;
    CStation& operator=(const CStation&) = delete;

    ULONG AddRef();
    // Deletes the station at 0. Whoever drops the last reference has stopped the thread before.
    ULONG Release();

    // --- Operations the role classes override ---
    // The station has just left ACTIVE (base: nothing yet).
    virtual void OnDeactivated();
    // Stops the I/O thread: run flag 0, wake event set, join. Nothing without a thread.
    virtual void StopThread();
    // A host tag read or write that names this station: true when it was carried out (base: no
    // tag primitives, false).
    virtual bool ReadTag(HVALUE value, SIORequest* request);
    virtual bool WriteTag(HVALUE value, SIORequest* request);
    // Copies a received frame to the tail of the receive queue and wakes the I/O thread;
    // E_OUTOFMEMORY when the copy cannot be made.
    virtual HRESULT QueueReceivedFrame(const CBuffer& frame);
    // The user data of a reply that an unbalanced controlling station overheard in listen mode:
    // true when taken (base: false).
    virtual bool ProcessReplyItems(const CBuffer& frame);

    // Starts the I/O thread and waits until it runs. False (logged) when it cannot be created, and
    // false once StopThread ran: a creation that races a deletion never leaves a thread behind.
    bool StartThread();
    // Copies a frame to the tail of the send queue and wakes the I/O thread; any thread.
    HRESULT QueueSendFrame(const CBuffer& frame);
    // Empty the send (receive) queue; a nonzero count is logged.
    void DiscardUnsentFrames();
    void DiscardReceivedFrames();
    // Frames waiting in the queues.
    std::uint32_t GetReceivedFrameCount();
    std::uint32_t GetUnsentFrameCount();

    // The channel reported a connect or disconnect: the I/O thread runs its disconnect edge.
    void RequestDisconnect();
    // Takes the disconnect-request word (exchanged with 0).
    std::uint32_t TakeDisconnectRequest();
    // Wakes the I/O thread before its wait ends.
    void Wake();

    const SStationDataFields& GetRecord() const { return m_record; }
    const std::string& GetDisplayName() const { return m_displayName; }
    std::uint32_t GetStationId() const { return m_record.N1B1; }
    std::uint32_t GetLinkAddress() const { return m_record.DataLinkAddress; }
    std::uint32_t GetCommonAddress() const { return m_record.CommonAddress; }
    CIEC& GetHost() const { return m_host; }
    CActivationControl& GetActivation() { return m_activation; }
    // The value library's time stamp of the last frame overheard outside a transaction; 0 = none.
    double GetLastReceiveTime() const { return m_lastReceiveTime.load(std::memory_order_acquire); }
    void SetLastReceiveTime(double stamp) { m_lastReceiveTime.store(stamp, std::memory_order_release); }
    bool IsThreadRunning() const;
    // The current count, for tests and diagnostics only.
    ULONG GetRefCount() const { return m_refCount.load(std::memory_order_acquire); }

protected:
    // Deleted by the last Release. Empties both queues and logs "%s: Destroyed"; does not stop the
    // thread (the owner did).
    ~CStation() override;

    // The body of the I/O thread, until the run flag is cleared.
    virtual void RunThread();
    // The wait of one pass: true when woken, false when the time ran out or the station stops.
    bool WaitForWake(std::uint32_t milliseconds);
    bool IsRunFlagSet() const { return m_run.load(std::memory_order_acquire); }
    // "IEC.SlavePollTime" of the host's settings, at least kMinimumPollMs.
    std::uint32_t ReadBasePeriod() const;

private:
    using FrameQueue = std::deque<std::vector<std::uint8_t>>;

    HRESULT QueueFrame(platform::CCriticalSection& lock, FrameQueue& queue, const CBuffer& frame);
    static std::uint32_t DrainQueue(platform::CCriticalSection& lock, FrameQueue& queue);
    // The thread's entry: runs RunThread, never lets an exception out.
    std::uint32_t ThreadEntry();

    std::atomic<ULONG> m_refCount{1};
    const SStationDataFields m_record;
    const std::string m_displayName;
    std::atomic<std::uint32_t> m_disconnectRequest{0};
    CActivationControl m_activation;
    std::atomic<double> m_lastReceiveTime{0.0};
    CIEC& m_host;

    platform::CThread m_thread;
    std::mutex m_threadLock;      // StartThread and StopThread one at a time; the thread never takes it
    bool m_threadStarted = false; // guarded by m_threadLock
    bool m_threadStopped = false; // guarded by m_threadLock
    std::atomic<bool> m_run{false};
    platform::CEvent m_startedEvent{platform::CEvent::EReset::Automatic};
    platform::CEvent m_wakeEvent{platform::CEvent::EReset::Automatic};

    platform::CCriticalSection m_receiveLock;
    FrameQueue m_received; // guarded by m_receiveLock
    platform::CCriticalSection m_sendLock;
    FrameQueue m_unsent; // guarded by m_sendLock
};
