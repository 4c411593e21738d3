#include "kit/channels/CRequestManager.h"

#include "platform/CCriticalSectionLock.h"
#include "platform/Wait.h"

namespace {

constexpr const char kLogEnabled[] = "Request handler enabled";
constexpr const char kLogDisabled[] = "Request handler disabled";
constexpr const char kLogCanceled[] = "Pending request canceled!";

} // namespace

CRequestManager::CRequestManager(const TIOApi<CIOGlobals>& owner) : CSafeHVALUE(owner) {}

CRequestManager::~CRequestManager() = default;

void CRequestManager::Enable()
{
    platform::CCriticalSectionLock slot(m_slotLock);
    m_enabled = true;
    Log(ELogCategory::Talvik, kLogEnabled);
}

void CRequestManager::Disable()
{
    platform::CCriticalSectionLock slot(m_slotLock);
    m_enabled = false;
    Log(ELogCategory::Talvik, kLogDisabled);
    CancelLocked();
}

bool CRequestManager::IsEnabled()
{
    platform::CCriticalSectionLock slot(m_slotLock);
    return m_enabled;
}

bool CRequestManager::IsPending()
{
    platform::CCriticalSectionLock slot(m_slotLock);
    return m_pending != nullptr;
}

HRESULT CRequestManager::PostRequest(STransactRequest& request)
{
    // Foreign callers queue here one at a time; the lock is held while the request waits.
    platform::CCriticalSectionLock caller(m_callerLock);
    {
        platform::CCriticalSectionLock slot(m_slotLock);
        if (!m_enabled || m_pending) {
            // Refused: counted as a send failure, nothing was sent.
            request.Counters = STransactCounters{};
            request.Counters.SendFailures = 1;
            request.Result = E_FAIL;
            return E_FAIL;
        }
        // A completion left over from an earlier request must not end this wait.
        m_done.Reset();
        request.Result = E_FAIL;
        request.Busy = false;
        m_pending = &request;
        m_posted.Set();
    }
    m_done.Wait(platform::kInfinite);
    platform::CCriticalSectionLock slot(m_slotLock);
    return request.Result;
}

STransactRequest* CRequestManager::TakeRequest()
{
    platform::CCriticalSectionLock slot(m_slotLock);
    if (!m_pending || m_pending->Busy) return nullptr;
    m_pending->Busy = true;
    m_pending->Result = E_FAIL;
    m_pending->Counters = STransactCounters{};
    return m_pending;
}

void CRequestManager::CompleteRequest(STransactRequest* request, HRESULT result)
{
    platform::CCriticalSectionLock slot(m_slotLock);
    if (!request || request != m_pending) return;
    request->Busy = false;
    request->Result = result;
    m_pending = nullptr;
    m_done.Set();
}

void CRequestManager::CancelRequest()
{
    platform::CCriticalSectionLock slot(m_slotLock);
    CancelLocked();
}

void CRequestManager::CancelLocked()
{
    // A request that the connection thread is executing completes by itself: cancelling it would wake
    // its caller while the thread still writes into it.
    if (!m_pending || m_pending->Busy) return;
    Log(ELogCategory::Talvik, kLogCanceled);
    m_pending->Counters.SendFailures += 1;
    m_pending->Busy = false;
    m_pending->Result = E_FAIL;
    m_pending = nullptr;
    m_done.Set();
}
