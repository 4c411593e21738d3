#pragma once
// The scheduler of a controlling station's periodic functions (general interrogation, clock
// synchronisation, the test command): itself a primitive, it calls each scheduled primitive's
// Execute on a thread of its own.
//
//     scheduler.AddOperation(this, true, 60000);    // a primitive's constructor: every 60 s
//     RequestRun(); scheduler.Wake();                // a primitive that wants a run at once
//     scheduler.ClearOperation(this);                // its Stop: no further Execute
//
// An operation runs when its primitive's request flag is taken (1 -> 0), when its trigger is set
// (every activation of the station sets all triggers), or when it repeats and its period is over;
// a run late by a whole period or more does not catch up. Tick arithmetic is unsigned 32-bit, so
// the wrap after 49.7 days does not disturb it. One pass of the thread (RunPass) is one function;
// the thread loops it and waits on the wake event for the time the pass gives.
//
// Locks: the scheduler lock guards the operations (a vector walked by index; no reference to an
// element is held across Execute, which runs with the lock released, so Execute may add or clear
// operations). Stop and the destructor join the thread and must not run on it.

#include "iec/app/CTagPrimitive.h"
#include "platform/CEvent.h"
#include "platform/CThread.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

class CTagAppLayerThread : public CTagPrimitive {
public:
    // A wait without limit.
    static constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

    struct SOperation {
        CTagPrimitive* primitive = nullptr; // none once that primitive stopped
        bool repeat = false;
        std::uint32_t periodMs = 0;
        bool trigger = false;
        std::uint32_t lastRun = 0; // tick count
    };

    explicit CTagAppLayerThread(CStation& station);
    ~CTagAppLayerThread() override;

    // A new operation for primitive, then the thread is started: false when the primitive has one
    // already (the first stays as it was), when the record cannot be made or the thread not started.
    bool AddOperation(CTagPrimitive* primitive, bool repeat, std::uint32_t periodMs);
    // Index of primitive's operation, or -1.
    int FindOperation(CTagPrimitive* primitive);
    // The operation of primitive gets no further Execute. Returns only once primitive is not inside
    // Execute (at once on the scheduler's own thread).
    void ClearOperation(CTagPrimitive* primitive);
    bool StartThread();
    // The station is built and starts: the thread makes its first pass.
    void Start() override;
    // Ends the thread (idempotent; at once when it never started).
    void Stop() override;
    // Every operation's trigger is set, then the thread is woken.
    void OnStationActive() override;
    void Wake() { m_wake.Set(); }

    // One pass: the walk over the operations (running those that are due) and the wait until the
    // next pass (kInfinite while the station is not connected or nothing is scheduled).
    std::uint32_t RunPass();
    // Passes made by the thread so far (for tests).
    std::uint32_t GetPassCount() const { return m_passes.load(std::memory_order_acquire); }
    bool IsThreadRunning() const { return m_thread.IsRunning(); }
    std::vector<SOperation> GetOperations();

private:
    std::uint32_t Run();
    std::uint32_t ComputeWait(std::uint32_t now) const;

    platform::CThread m_thread;
    std::mutex m_threadLock; // StartThread and Stop one at a time; the thread never takes it
    bool m_stopped = false;  // guarded by m_threadLock
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stopping{false};
    platform::CEvent m_started{platform::CEvent::EReset::Automatic};
    platform::CEvent m_wake{platform::CEvent::EReset::Automatic};
    std::atomic<std::uint32_t> m_passes{0};

    std::mutex m_lock;                    // the scheduler lock
    std::condition_variable m_idle;       // signalled when an Execute returns
    CTagPrimitive* m_executing = nullptr; // guarded by m_lock
    std::vector<SOperation> m_operations; // guarded by m_lock
};
