#pragma once
// The hand-off of transactions from foreign threads to the connection thread: at most one request is
// pending at a time.
//
//   caller thread                          connection thread
//   PostRequest(r): caller lock held,      waits on PostedEvent()
//     stores r, sets the posted event  ->  TakeRequest() gives r (busy, stays pending)
//     waits for the done event             ... executes it ...
//   returns r.Result                   <-  CompleteRequest(r, result) sets the done event
//
// Locks: the caller lock serialises foreign callers and is held by a caller for the whole time its
// request waits; the slot lock guards the pending pointer and the enabled flag for a moment at a time
// and is always taken after the caller lock. The connection thread takes only the slot lock, so it
// never waits for a caller.

#include "kit/CSafeHVALUE.h"
#include "kit/channels/STransactRequest.h"
#include "platform/CCriticalSection.h"
#include "platform/CEvent.h"

class CRequestManager : public CSafeHVALUE {
public:
    explicit CRequestManager(const TIOApi<CIOGlobals>& owner);
    ~CRequestManager() override;
    CRequestManager(const CRequestManager&) = delete;
    CRequestManager& operator=(const CRequestManager&) = delete;

    // True when both events exist.
    bool HasEvents() const { return m_posted.IsValid() && m_done.IsValid(); }
    // Set when a request is stored (auto-reset): part of the connection thread's wait set.
    platform::CEvent& PostedEvent() { return m_posted; }

    // Connection thread: requests are accepted from now on ("Request handler enabled").
    void Enable();
    // Connection thread: refuses new requests ("Request handler disabled") and cancels a pending one.
    void Disable();
    bool IsEnabled();
    // True while a request is pending (stored and not yet completed).
    bool IsPending();

    // Caller thread: stores the request and waits without limit until the connection thread completed
    // or cancelled it; returns its result. E_FAIL at once (SendFailures 1) when disabled or another request
    // is pending.
    HRESULT PostRequest(STransactRequest& request);
    // Connection thread: the pending request, marked busy with result E_FAIL and zeroed counters (it
    // stays pending while it runs), or null.
    STransactRequest* TakeRequest();
    // Connection thread: when request is still the pending one, stores the result, clears busy and the
    // pending pointer and wakes the caller.
    void CompleteRequest(STransactRequest* request, HRESULT result);
    // Any thread: cancels a pending request ("Pending request canceled!"): SendFailures + 1, result
    // E_FAIL, the caller wakes.
    void CancelRequest();

private:
    void CancelLocked();

    platform::CCriticalSection m_callerLock;
    platform::CCriticalSection m_slotLock;
    platform::CEvent m_posted{platform::CEvent::EReset::Automatic};
    platform::CEvent m_done{platform::CEvent::EReset::Automatic};
    bool m_enabled = false;
    STransactRequest* m_pending = nullptr;
};
