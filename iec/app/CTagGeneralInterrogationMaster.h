#pragma once
// General and group interrogation of a controlled station (C_IC_NA_1), the controlling side.
//
// The general interrogation (QOI 20) runs on the station's scheduler: at every activation and,
// with "IEC.Interrogate.Repeat", every "IEC.Interrogate.PollTime" seconds; without
// "IEC.Interrogate.AutoRun" it never runs. A host read of a group tag (N2 = 101 to 116) sends the
// group interrogation QOI 20 + N2 - 100 and does not wait for it.
//
//     CTagGeneralInterrogationMaster gi(station, scheduler);   // after the scheduler
//     gi.GeneralInterrogation();   // the scheduler's Execute; 0 or an application result code
//
// GI stack ("IEC.Interrogate.ProcessAtEnd"): from the confirmation of a general interrogation to
// its termination, the interrogated values (cause 20) are held back, one per point, and written to
// the point store in key order at the end; a non-interrogated value of a point received meanwhile
// goes to the store at once and stops an older interrogated value from overwriting it. Only the
// type-100 items of a general interrogation (QOI 20) start, end or abort the stack: a group
// interrogation's confirmation during a general one leaves the held values alone.
//
// Retry: a negative confirmation sets a retry flag; the remote station's next termination then
// runs the general interrogation again at once (once).
//
// Threads: Execute on the scheduler thread, Read on host threads, OnReceive on the station's I/O
// thread. The stack has its own lock (a leaf: the point store's lock is taken inside it); the retry
// flag is atomic. Stop and the destructor must not run on the scheduler thread.

#include "iec/SObjectKey.h"
#include "iec/app/CTagPrimitive.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class CTagAppLayerThread;

class CTagGeneralInterrogationMaster : public CTagPrimitive {
public:
    CTagGeneralInterrogationMaster(CStation& station, CTagAppLayerThread& scheduler);
    // Discards the stack ("driver terminated") and stops the scheduler's thread.
    ~CTagGeneralInterrogationMaster() override;

    HRESULT Read(HVALUE value, SIORequest* request) override;
    void Stop() override;
    void OnStationActive() override;
    void Execute() override;
    std::int32_t OnReceive(CData& item) override;

    // One general interrogation, as the scheduler runs it: 0, 0x8004EF03 (not sent or no answer;
    // the station was disconnected for a reconnection) or 0x8004EF04 (negative or wrong answer).
    HRESULT GeneralInterrogation();
    // Sends the group interrogation QOI 20 + group with a link function (-1 user data, 10, 11).
    HRESULT GroupInterrogation(std::uint32_t group, std::int32_t function);
    // Empties an active stack, each held value logged with reason; closing (may be null) names the
    // end in the log ("ABORT").
    void DiscardStack(const char* reason, const char* closing);

    bool IsStackActive();
    std::size_t GetHeldCount();
    bool IsRetryPending() const { return m_retryPending.load(std::memory_order_acquire) != 0; }

private:
    void DiscardStackLocked(const char* reason, const char* closing);
    std::int32_t StackItem(CData& item);
    std::string ItemText(const CData& item) const;

    CTagAppLayerThread& m_scheduler;
    const bool m_processAtEnd;
    std::atomic<std::uint32_t> m_retryPending{0};

    std::mutex m_stackLock;
    bool m_stackActive = false;                            // guarded by m_stackLock
    std::map<SObjectKey, std::unique_ptr<CData>> m_stack; // guarded; null: an event came first
};
