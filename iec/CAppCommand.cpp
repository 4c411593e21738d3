/*
 * Runs one application-layer request on a station and collects the matching answers. The
 * constructor must win both station mutexes before it registers the command; from then on OnData
 * queues copies and signals, and Wait takes them out one at a time. On the station's I/O thread
 * Wait polls for itself, while on another thread it gives up the I/O mutex and sleeps on the
 * answer and cancel events. The answer queue is the state shared between the delivering and the
 * waiting thread.
 */
#include "iec/CAppCommand.h"

#include "iec/CStation.h"
#include "iec/SIECPropertyTable.h"
#include "iec/CIEC.h"
#include "iec/app/CData.h"
#include "kit/ELogCategory.h"
#include "platform/Clock.h"
#include "platform/Wait.h"

#include <algorithm>
#include <new>

namespace {

constexpr const char* kTextNotStarted = "*** Error:  failed to start command '%s'\r\n";
constexpr const char* kTextTimeout = "*** Error:  Application timeout elapsed for command '%s' (%u ms)\r\n";
constexpr const char* kTextCancelled = "*** Error:  Application command '%s' cancelled\r\n";
constexpr const char* kTextAnswerDropped = "*** Error:  Application command '%s': answer queue full, oldest answer dropped\r\n";

// The wait for the application-layer mutex looks this often whether the station was removed.
constexpr std::uint32_t kLockSliceMs = 50;

std::uint64_t NowMs()
{
    // Ticks are divided by ticks per millisecond: at 10,000,000 ticks a second, a count of
    // 50,000,000 gives 5000 ms.
    return platform::PerformanceCounter() / (platform::PerformanceFrequency() / 1000u);
}

} // namespace

CAppCommand::CAppCommand(const char* name, CStation& station, CData* request, CData* alternate)
    : CSafeHVALUE(station), m_appLock(station.GetAppMutex(), platform::CMutexLock::kDefer),
      m_ioLock(station.GetIoMutex(), platform::CMutexLock::kDefer), m_station(station), m_request(request),
      m_alternate(alternate), m_name(name ? name : "")
{
    const std::uint32_t timeoutMs = station.GetAppTimeoutMs();
    const std::uint64_t start = NowMs();
    bool locked = false;
    while (!station.IsRemoved()) {
        const std::uint64_t elapsed = NowMs() - start;
        if (elapsed >= timeoutMs) break;
        const std::uint64_t left = timeoutMs - elapsed;
        // Short slices let the loop notice a removal. A time-out of 120 ms gives tries of about
        // 50, 50 and 20 ms; a time-out of 0 ends the loop before the first try.
        if (m_appLock.Lock(static_cast<std::uint32_t>(std::min<std::uint64_t>(left, kLockSliceMs)))) {
            locked = true;
            break;
        }
    }
    // The station may have been removed while the lock was being granted, so the mutex is given
    // back.
    if (locked && station.IsRemoved()) {
        m_appLock.Unlock();
        locked = false;
    }
    if (!locked) {
        Log(ELogCategory::Driver, kTextNotStarted, m_name);
        return;
    }
    m_ioLock.Lock(platform::kInfinite);
    m_ioLockHeld.store(true, std::memory_order_release);
    m_started = true;
    m_station.SetCurrentCommand(this);
    // A removal that came between the check and the registration finds the command, or the
    // command finds the removal.
    if (m_station.IsRemoved()) Cancel();
}

CAppCommand::~CAppCommand()
{
    // Deregistering comes before unlocking, so the next command cannot register while this one is
    // still current. An unstarted command was never registered.
    if (m_started) {
        m_station.ClearCurrentCommand(this);
        m_station.OnCommandEnded(*this);
    }
    m_ioLockHeld.store(false, std::memory_order_release);
    m_ioLock.Unlock();
    m_appLock.Unlock();
}

bool CAppCommand::Matches(const CData& item, const CData* key) const
{
    // A null key matches nothing, so a command without an alternate accepts answers to its request
    // only.
    return key && item.GetObjectType() == key->GetObjectType() && item.GetIOA() == key->GetIOA();
}

void CAppCommand::OnData(const CData& item)
{
    if (!Matches(item, m_request) && !Matches(item, m_alternate)) return;
    std::unique_ptr<CData> copy(item.Clone());
    if (!copy) return;
    bool dropped = false;
    try {
        std::lock_guard hold(m_answersLock);
        // With eight answers queued, a ninth pushes out the first and the queue then holds the
        // second to the ninth.
        if (m_answers.size() >= kMaxAnswers) {
            m_answers.pop_front();
            dropped = true;
        }
        m_answers.push_back(SAnswer{item.DataUnitId(), std::move(copy)});
    } catch (const std::bad_alloc&) {
        return;
    }
    if (dropped) Log(ELogCategory::Driver, kTextAnswerDropped, m_name);
    // Set after the push, so a woken waiter finds the answer. Several signals can merge into one,
    // which is why the waits check the queue before they sleep.
    m_answerEvent.Set();
}

void CAppCommand::Cancel()
{
    // The flag is set before the event, so a waiter woken by the event already sees it.
    m_cancelled.store(true, std::memory_order_release);
    m_cancelEvent.Set();
}

std::size_t CAppCommand::GetPendingAnswers()
{
    std::lock_guard hold(m_answersLock);
    return m_answers.size();
}

bool CAppCommand::TakeAnswer()
{
    std::lock_guard hold(m_answersLock);
    if (m_answers.empty()) return false;
    m_answerHeader = m_answers.front().header;
    // This frees the previous answer, so a pointer from an earlier GetAnswer is no longer valid.
    m_answer = std::move(m_answers.front().item);
    m_answers.pop_front();
    return true;
}

void CAppCommand::LogTimeout(std::uint32_t ms)
{
    Log(ELogCategory::Driver, kTextTimeout, m_name, ms);
}

bool CAppCommand::Wait(std::uint32_t ms)
{
    if (!m_started) return false;
    // Queued answers come first: even a cancelled command still hands out what arrived before.
    if (TakeAnswer()) return true;
    if (IsCancelled()) {
        Log(ELogCategory::Driver, kTextCancelled, m_name);
        return false;
    }
    return m_station.IsOnIoThread() ? WaitOnIoThread(ms) : WaitElsewhere(ms);
}

bool CAppCommand::WaitOnIoThread(std::uint32_t ms)
{
    // A command started on the I/O thread itself: nobody else polls, so the wait does.
    std::uint32_t period = SIECPropertyTable::Get().SlavePollTime.GetNumber(m_station.GetHost().GetConfig());
    period = std::clamp(period, CStation::kMinimumPollMs, CStation::kMaximumCommandPollMs);
    const std::uint64_t start = NowMs();
    while (m_station.GetActivation().Has(EActivationFlags::Active)) {
        if (IsCancelled()) {
            Log(ELogCategory::Driver, kTextCancelled, m_name);
            return false;
        }
        // With ms = 0 the loop ends here before anything is polled.
        if (ms != kNoTimeout && NowMs() - start >= ms) break;
        m_station.PollData();
        // A 104 request waits in the send queue; only this thread writes it.
        m_station.FlushSendQueue();
        if (TakeAnswer()) return true;
        // Sleeps at most one poll period, so cancellation and loss of ACTIVE are seen on the next
        // pass.
        m_answerEvent.Wait(period);
        if (TakeAnswer()) return true;
    }
    LogTimeout(ms);
    return false;
}

bool CAppCommand::WaitElsewhere(std::uint32_t ms)
{
    // The exchange lets only the first wait unlock; a second Wait of the same command finds false
    // and skips it.
    if (m_ioLockHeld.exchange(false, std::memory_order_acq_rel)) m_ioLock.Unlock();
    m_station.Wake();
    const std::uint64_t start = NowMs();
    for (;;) {
        if (TakeAnswer()) return true;
        if (IsCancelled()) {
            Log(ELogCategory::Driver, kTextCancelled, m_name);
            return false;
        }
        std::uint32_t left = platform::kInfinite;
        if (ms != kNoTimeout) {
            const std::uint64_t elapsed = NowMs() - start;
            if (elapsed >= ms) break;
            // Waking without an answer does not restart the time-out: with ms = 1000 and 300
            // elapsed, 700 remain.
            left = static_cast<std::uint32_t>(ms - elapsed);
        }
        const platform::SWaitResult result = platform::WaitAny({&m_answerEvent, &m_cancelEvent}, left);
        if (result.status == platform::EWaitStatus::Failed) break;
    }
    // Catches an answer that came between the last check and the end of the time.
    if (TakeAnswer()) return true;
    LogTimeout(ms);
    return false;
}
