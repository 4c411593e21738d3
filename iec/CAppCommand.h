#pragma once
// One request/response transaction of the application layer on a station. Commands run one at a
// time per station: the constructor takes the station's application-layer mutex (waiting up to the
// application time-out) and then its I/O mutex, and becomes the station's current command; the
// destructor gives both back.
//
//     CAppCommand command("SingleCommand", station, &request, nullptr);
//     if (station.SendAndReceiveCommand(command, -1)          // sent, the first answer taken
//         && command.GetAnswerHeader().cot == kActCon
//         && station.ReceiveCommand(command, 0)) { ... }      // the next answer (termination)
//
// Answers: every received item whose object type and IOA match the request (or the alternate) is
// copied into a FIFO of at most kMaxAnswers copies; beyond that the oldest is dropped (logged).
// Each successful Wait takes the oldest into GetAnswer/GetAnswerHeader, so a confirmation and a
// termination that arrive back to back are both seen, in order.
//
// Cancel: the station cancels its running command when it leaves ACTIVE or is removed; the waiter
// then returns at once ("cancelled"). A cancelled command stays cancelled.
//
// Threads: the command belongs to the thread that made it. OnData runs on the thread that delivers
// received items, under the station's command lock (a leaf: nothing is sent, waited for or called
// out under it); the answer FIFO has a lock of its own inside it.

#include "iec/SIECDataUnitId.h"
#include "kit/CSafeHVALUE.h"
#include "platform/CEvent.h"
#include "platform/CMutexLock.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

class CData;
class CStation;

class CAppCommand : public CSafeHVALUE {
public:
    static constexpr std::size_t kMaxAnswers = 8;
    // Wait without limit.
    static constexpr std::uint32_t kNoTimeout = 0xFFFFFFFFu;

    // Takes the station's locks (see above); unstarted, logged "*** Error:  failed to start command
    // '%s'", when the application-layer mutex is not had within the application time-out or the
    // station was removed. name must outlive the command (a literal).
    CAppCommand(const char* name, CStation& station, CData* request, CData* alternate);
    ~CAppCommand() override;
    CAppCommand(const CAppCommand&) = delete;
    CAppCommand& operator=(const CAppCommand&) = delete;

    bool IsStarted() const { return m_started; }
    const char* GetName() const { return m_name; }
    CStation& GetStation() const { return m_station; }
    CData* GetRequest() const { return m_request; }
    CData* GetAlternate() const { return m_alternate; }

    // Waits up to ms (kNoTimeout: no limit) for the next answer; true when one was taken.
    bool Wait(std::uint32_t ms);
    // A received item: queued as an answer when it matches. Called under the station's command lock.
    void OnData(const CData& item);
    // The station leaves ACTIVE or is removed: the waiter returns, and later waits fail at once.
    void Cancel();
    bool IsCancelled() const { return m_cancelled.load(std::memory_order_acquire); }

    // The answer taken by the last successful Wait (null and zero before).
    const SIECDataUnitId& GetAnswerHeader() const { return m_answerHeader; }
    CData* GetAnswer() const { return m_answer.get(); }
    // Answers queued and not yet taken.
    std::size_t GetPendingAnswers();

private:
    bool Matches(const CData& item, const CData* key) const;
    bool TakeAnswer();
    bool WaitOnIoThread(std::uint32_t ms);
    bool WaitElsewhere(std::uint32_t ms);
    void LogTimeout(std::uint32_t ms);

    platform::CMutexLock m_appLock;
    platform::CMutexLock m_ioLock;
    CStation& m_station;
    CData* m_request;
    CData* m_alternate;
    SIECDataUnitId m_answerHeader;
    std::unique_ptr<CData> m_answer;
    platform::CEvent m_answerEvent{platform::CEvent::EReset::Automatic};
    platform::CEvent m_cancelEvent{platform::CEvent::EReset::Manual};
    std::atomic<bool> m_ioLockHeld{false};
    bool m_started = false;
    const char* m_name;

    struct SAnswer {
        SIECDataUnitId header;
        std::unique_ptr<CData> item;
    };
    std::mutex m_answersLock;
    std::deque<SAnswer> m_answers; // guarded by m_answersLock
    std::atomic<bool> m_cancelled{false};
};
