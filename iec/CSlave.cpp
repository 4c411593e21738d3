#include "iec/CSlave.h"

#include "iec/CIEC.h"
#include "iec/CIECFrame.h"
#include "iec/app/CData.h"
#include "kit/CBuffer.h"

CSlave::CSlave(CIEC& host, const SStationDataFields& record) : CStation(host, record) {}

void CSlave::OnDeactivated()
{
    CStation::OnDeactivated();
    ResetNextFcb();
    SetClass1Pending(false);
}

void CSlave::Poll(std::uint32_t& waitMs)
{
    CStation::Poll(waitMs);
}

bool CSlave::Activate()
{
    return false;
}

bool CSlave::SendUserData(CData* item, std::int32_t function)
{
    return RequestResponse(function == -1 ? kFunctionUserData : function, item);
}

bool CSlave::ProcessReplyItems(const CBuffer& /*userData*/)
{
    return false;
}

bool CSlave::IsConnected()
{
    return CStation::IsConnected() && IsInitialized();
}

bool CSlave::PollData()
{
    return false;
}

void CSlave::OnDataReceived(CData& item)
{
    DeliverItem(item);
}

bool CSlave::RequestResponse(std::int32_t /*function*/, CData* /*item*/)
{
    return false;
}

bool CSlave::BuildControlField(CIECFrame& /*frame*/, std::int32_t /*function*/, CData* /*item*/)
{
    return false;
}

bool CSlave::SendPrimary(CIECFrame& /*request*/, std::int32_t /*function*/, CIECFrame* /*reply*/)
{
    return false;
}

bool CSlave::SendConfirm(CIECFrame& /*request*/)
{
    return false;
}

bool CSlave::SendRequestRespond(CIECFrame& /*request*/, CIECFrame& /*reply*/)
{
    return false;
}

void CSlave::DeliverItem(CData& item)
{
    OfferReceivedItem(item);
}

void CSlave::DeactivateAndNotify()
{
    if (GetActivation().Deactivate()) OnDeactivated();
}

STransactCounters CSlave::ReadLinkCounters() const
{
    STransactCounters counters;
    counters.FramesSent = m_framesSent.load(std::memory_order_acquire);
    counters.SendFailures = m_sendFailures.load(std::memory_order_acquire);
    counters.ReplyTimeouts = m_replyTimeouts.load(std::memory_order_acquire);
    counters.ReplyErrors = m_replyErrors.load(std::memory_order_acquire);
    counters.Reserved = m_reserved.load(std::memory_order_acquire);
    return counters;
}

std::uint32_t CSlave::ReadLinkCounter(std::uint32_t index) const
{
    switch (index) {
    case 1: return m_framesSent.load(std::memory_order_acquire);
    case 2: return m_replyTimeouts.load(std::memory_order_acquire);
    case 3: return m_replyErrors.load(std::memory_order_acquire);
    case 4: return m_sendFailures.load(std::memory_order_acquire);
    case 5: return m_reserved.load(std::memory_order_acquire);
    default: return 0;
    }
}

void CSlave::AddLinkCounters(const STransactCounters& part)
{
    m_framesSent.fetch_add(part.FramesSent, std::memory_order_acq_rel);
    m_sendFailures.fetch_add(part.SendFailures, std::memory_order_acq_rel);
    m_replyTimeouts.fetch_add(part.ReplyTimeouts, std::memory_order_acq_rel);
    m_replyErrors.fetch_add(part.ReplyErrors, std::memory_order_acq_rel);
    m_reserved.fetch_add(part.Reserved, std::memory_order_acq_rel);
}

void CSlave::ResetLinkCounters()
{
    m_framesSent.store(0, std::memory_order_release);
    m_sendFailures.store(0, std::memory_order_release);
    m_replyTimeouts.store(0, std::memory_order_release);
    m_replyErrors.store(0, std::memory_order_release);
    m_reserved.store(0, std::memory_order_release);
}

std::uint32_t CSlave::ReadReactivateMs() const
{
    return 0;
}

bool CSlave::IsCommandWaiting()
{
    return m_ioWaiters.load(std::memory_order_acquire) != 0;
}
