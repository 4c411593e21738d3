/*
 * Runs a station's registered primitives one after another on a single worker thread that sleeps
 * until one is due. A primitive becomes due by a run request, a station activation or an elapsed
 * period. Adding an operation starts the thread if needed; each pass then walks the list, executes
 * what is due and works out the next sleep, which the wake event cuts short. One lock guards the
 * list and the mark of the executing primitive and is released during execution; another
 * serialises start and stop. Once stopped, the thread cannot be started again.
 */
#include "iec/app/CTagAppLayerThread.h"

#include "iec/CStation.h"
#include "kit/ELogCategory.h"
#include "platform/Clock.h"

#include <cerrno>
#include <new>

CTagAppLayerThread::CTagAppLayerThread(CStation& station) : CTagPrimitive(station) {}

CTagAppLayerThread::~CTagAppLayerThread()
{
    Stop();
}

// The index stays usable after the lock is released, because entries are only appended or blanked
// here, not erased. Returns -1 when the primitive is not listed.
int CTagAppLayerThread::FindOperation(CTagPrimitive* primitive)
{
    std::lock_guard hold(m_lock);
    for (std::size_t i = 0; i < m_operations.size(); ++i) {
        if (m_operations[i].primitive == primitive) return static_cast<int>(i);
    }
    return -1;
}

bool CTagAppLayerThread::AddOperation(CTagPrimitive* primitive, bool repeat, std::uint32_t periodMs)
{
    if (!primitive) return false;
    {
        // Held for the list alone and released before StartThread, so the list lock is not held
        // while waiting for the thread to come up.
        std::lock_guard hold(m_lock);
        for (const SOperation& operation : m_operations) {
            if (operation.primitive == primitive) return false;
        }
        SOperation operation;
        operation.primitive = primitive;
        operation.repeat = repeat;
        operation.periodMs = periodMs;
        try {
            m_operations.push_back(operation);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    return StartThread();
}

// After this returns on another thread, the worker is no longer inside the primitive and will not
// pick it up again from this list. The entry is blanked instead of erased, so a pass walking by
// index does not skip a neighbour.
void CTagAppLayerThread::ClearOperation(CTagPrimitive* primitive)
{
    std::unique_lock hold(m_lock);
    for (SOperation& operation : m_operations) {
        if (operation.primitive == primitive) operation.primitive = nullptr;
    }
    // A primitive may clear itself while it executes; waiting here would then be the worker
    // waiting for itself.
    if (m_thread.IsCurrentThread()) return;
    m_idle.wait(hold, [&] { return m_executing != primitive; });
}

std::vector<CTagAppLayerThread::SOperation> CTagAppLayerThread::GetOperations()
{
    std::lock_guard hold(m_lock);
    return m_operations;
}

bool CTagAppLayerThread::StartThread()
{
    std::lock_guard hold(m_threadLock);
    if (m_stopped) return false;
    if (m_thread.IsRunning()) return true;
    bool started = false;
    try {
        started = m_thread.Start([this] { return Run(); }, "applayer", true);
    } catch (...) {
        started = false;
    }
    if (!started) {
        Log(ELogCategory::Driver, "AppLayerThread:  failed to create app layer thread (err=%u)\r\n",
            static_cast<unsigned>(errno));
        return false;
    }
    m_thread.Resume();
    // Waits until Run has set m_running, still under the thread lock. Otherwise a Stop could clear
    // the flag first and Run would set it again.
    m_started.Wait(platform::kInfinite);
    return true;
}

void CTagAppLayerThread::Stop()
{
    std::lock_guard hold(m_threadLock);
    // Set even when no thread runs, so that a later AddOperation cannot start one.
    m_stopped = true;
    if (!m_thread.IsRunning() || m_thread.IsCurrentThread()) return;
    // Both flags are set before the wake, so the worker sees them when it rises: m_stopping ends a
    // pass between two operations, m_running ends the loop. An operation already executing is
    // waited for.
    m_stopping.store(true, std::memory_order_release);
    m_running.store(false, std::memory_order_release);
    m_wake.Set();
    m_thread.Join(platform::kInfinite);
}

// Only wakes the worker, which lets its first pass begin; the thread itself is created by
// AddOperation.
void CTagAppLayerThread::Start()
{
    m_wake.Set();
}

void CTagAppLayerThread::OnStationActive()
{
    {
        std::lock_guard hold(m_lock);
        // Makes each operation run once regardless of its period; blanked entries are marked too,
        // but passes skip them.
        for (SOperation& operation : m_operations) operation.trigger = true;
    }
    m_wake.Set();
}

std::uint32_t CTagAppLayerThread::Run()
{
    m_running.store(true, std::memory_order_release);
    m_started.Set();
    try {
        // The operations are added while the station is still being built; its first pass waits
        // for a wake (the station's start, an activation, a run request), so the thread never
        // calls into a station under construction.
        m_wake.Wait(kInfinite);
        while (m_running.load(std::memory_order_acquire)) {
            const std::uint32_t wait = RunPass();
            m_passes.fetch_add(1, std::memory_order_acq_rel);
            if (!m_running.load(std::memory_order_acquire)) break;
            m_wake.Wait(wait);
        }
    } catch (...) {
        Log(ELogCategory::Driver, "AppLayerThread:  ended by an exception\r\n");
    }
    return 0;
}

std::uint32_t CTagAppLayerThread::RunPass()
{
    CStation& station = GetStation();
    if (!station.IsConnected()) return kInfinite;
    std::unique_lock hold(m_lock);
    for (std::size_t i = 0; i < m_operations.size(); ++i) {
        if (m_stopping.load(std::memory_order_acquire) || !station.IsConnected()) return kInfinite;
        SOperation& operation = m_operations[i];
        if (!operation.primitive) continue;
        const std::uint32_t now = platform::TickCount();
        bool due = false;
        // A run request also clears a pending trigger, so the two together cause one execution.
        if (operation.primitive->TakeRunRequest()) {
            operation.trigger = false;
            operation.lastRun = now;
            due = true;
        } else if (operation.trigger) {
            operation.trigger = false;
            operation.lastRun = now;
            due = true;
        } else if (operation.repeat && now - operation.lastRun >= operation.periodMs) {
            // Keeps the period's rhythm after a small delay and restarts it after a long one. With
            // period 1000 and last run 5000, a pass at 6200 is 200 late and records 6000, so the
            // next is due at 7000; a pass at 7500 is 1500 late and records 7500. The unsigned
            // difference stays right when the tick counter wraps.
            const std::uint32_t late = now - operation.lastRun - operation.periodMs;
            operation.lastRun = late < operation.periodMs ? operation.lastRun + operation.periodMs : now;
            due = true;
        }
        if (!due) continue;
        // Copied because the list may be reallocated once the lock is released, which would leave
        // the reference above dangling.
        CTagPrimitive* primitive = operation.primitive;
        m_executing = primitive;
        hold.unlock();
        primitive->Execute();
        hold.lock();
        m_executing = nullptr;
        // Wakes a ClearOperation that is waiting for this primitive to finish.
        m_idle.notify_all();
        // The vector may have grown meanwhile; the walk goes on by index.
    }
    if (m_stopping.load(std::memory_order_acquire) || !station.IsConnected()) return kInfinite;
    return ComputeWait(platform::TickCount());
}

// Needs the list lock held, as RunPass does. The shortest remaining time wins: with period 1000
// and 300 elapsed, one operation asks for 700, and another with 250 left brings the wait to 250.
// An overdue or triggered one gives 0, and an infinite wait means only a wake starts the next
// pass.
std::uint32_t CTagAppLayerThread::ComputeWait(std::uint32_t now) const
{
    std::uint32_t wait = kInfinite;
    for (const SOperation& operation : m_operations) {
        // A stopped operation keeps no wait, or a triggered one would spin.
        if (!operation.primitive) continue;
        std::uint32_t mine = kInfinite;
        if (operation.trigger) {
            mine = 0;
        } else if (operation.repeat) {
            const std::uint32_t elapsed = now - operation.lastRun;
            mine = elapsed >= operation.periodMs ? 0 : operation.periodMs - elapsed;
        }
        if (mine < wait) wait = mine;
    }
    return wait;
}
