#include "iec/CSlave.h"

#include "iec/CIEC.h"
#include "iec/CIECBufferReader.h"
#include "iec/CIECFrame.h"
#include "iec/SIECPropertyTable.h"
#include "iec/app/CData.h"
#include "iec/app/CDataQueue.h"
#include "kit/CBuffer.h"
#include "kit/ELogCategory.h"
#include "platform/CMutexLock.h"
#include "platform/Clock.h"
#include "platform/ThisThread.h"

#include <algorithm>
#include <vector>

namespace {

constexpr const char* kTextMasterFrame = "Handling MASTER frame...\r\n";
constexpr const char* kTextAddressMismatch = "Message discarded, station address mismatch (received %u, expected %u)\r\n";
constexpr const char* kTextExpectedAck = "Packet dropped (expected an ACK or a NACK)\r\n";
constexpr const char* kTextExpectedStatus = "Packet dropped (expected a RESPOND_STATUS)\r\n";
constexpr const char* kTextExpectedStatusOrNack = "Packet dropped (expected a RESPOND_STATUS or RESPOND_NACK)\r\n";
constexpr const char* kTextExpectedData = "Packet dropped (expected a RESPOND_DATA or RESPOND_NACK)\r\n";
constexpr const char* kTextUnknownFunction = "??? Unknown send function (%u)\r\n";
constexpr const char* kTextPopped = "Popped frame!!!\r\n";
constexpr const char* kTextTooManyFrames = "Transaction abandoned, %u frames in a row answered nothing\r\n";
constexpr const char* kTextNoEndOfInit = "*** Error:  Application timeout elapsed waiting for M_EI_NA (%u ms)\r\n";

// M_EI_NA_1, end of initialisation.
constexpr std::uint16_t kTypeEndOfInit = 70;

// The wait of the end-of-initialisation loop polls at least this often and at most this seldom.
constexpr std::uint32_t kMinimumEiPollMs = 10;
constexpr std::uint32_t kMaximumEiPollMs = 500;

bool HasFcv(const CIECFrame& frame)
{
    return (frame.GetControl() & CSlave::kControlFcv) != 0;
}

// The I/O mutex for one transaction: at once when this thread holds it already (a command, or
// the I/O thread inside its own pass); otherwise the thread counts itself as waiting, so the I/O
// thread's next pass leaves the line to it.
class CTransactionLock {
public:
    CTransactionLock(platform::CMutex& mutex, std::atomic<std::uint32_t>& waiters)
        : m_lock(mutex, platform::CMutexLock::kDefer)
    {
        if (mutex.IsOwnedByCurrentThread()) {
            m_lock.Lock();
            return;
        }
        waiters.fetch_add(1, std::memory_order_acq_rel);
        m_lock.Lock();
        waiters.fetch_sub(1, std::memory_order_acq_rel);
    }
    CTransactionLock(const CTransactionLock&) = delete;
    CTransactionLock& operator=(const CTransactionLock&) = delete;

private:
    platform::CMutexLock m_lock;
};

} // namespace

CSlave::CSlave(CIEC& host, const SStationDataFields& record) : CStation(host, record) {}

// --- Station operations ---

void CSlave::OnDeactivated()
{
    ResetNextFcb();
    SetClass1Pending(false);
    // Cancels the running command, then the error callbacks of the point store.
    CStation::OnDeactivated();
}

void CSlave::Poll(std::uint32_t& waitMs)
{
    CStation::Poll(waitMs);
    if (GetHost().IsUnbalanced() && PollData()) waitMs = 0;
}

bool CSlave::Activate()
{
    CActivationControl& activation = GetActivation();
    if (!activation.Has(EActivationFlags::Active)) {
        // No command starts while the link is brought up.
        platform::CMutexLock appLock(GetAppMutex());
        SetInitialized(false);
        if (RequestResponse(kFunctionRequestStatus, nullptr) && RequestResponse(kFunctionResetLink, nullptr)) {
            activation.Activate();
            const CConfigData& config = GetHost().GetConfig();
            if (SIECPropertyTable::Get().WaitEI.IsSet(config)) {
                const std::uint32_t start = platform::TickCount();
                const std::uint32_t period = std::clamp(SIECPropertyTable::Get().SlavePollTime.GetNumber(config),
                                                        kMinimumEiPollMs, kMaximumEiPollMs);
                const std::uint32_t timeoutMs = GetAppTimeoutMs();
                while (activation.Has(EActivationFlags::Active) && !IsInitialized() && !IsRemoved()) {
                    if (platform::TickCount() - start > timeoutMs) {
                        Log(ELogCategory::Driver, kTextNoEndOfInit, timeoutMs);
                        DeactivateAndNotify();
                        break;
                    }
                    WaitForWake(period);
                    PollData();
                }
            }
        }
    }
    if (!GetActivation().Has(EActivationFlags::Active)) return false;
    SetInitialized(true);
    OnActivated();
    return true;
}

bool CSlave::SendUserData(CData* item, std::int32_t function)
{
    return RequestResponse(function == -1 ? kFunctionUserData : function, item);
}

bool CSlave::ProcessReplyItems(const CBuffer& userData)
{
    CIECBufferReader reader(userData);
    CDataQueue items;
    const bool parsed = ParseASDU(reader, items);
    // An ASDU is applied only when all of it decoded: a bad object near the end leaves nothing
    // half-done.
    while (CData* item = items.RemoveHead()) {
        if (parsed) OnDataReceived(*item);
        delete item;
    }
    return parsed;
}

bool CSlave::IsConnected()
{
    if (!CStation::IsConnected() || !IsInitialized()) return false;
    return GetHost().IsUnbalanced() || GetActivation().Has(EActivationFlags::LinkActive);
}

bool CSlave::PollData()
{
    if (GetHost().IsBalanced()) {
        std::uint32_t scratch = 0;
        Poll(scratch);
        return false;
    }
    // A command that waits for the line goes first; this pass polls nothing.
    if (IsCommandWaiting()) return false;
    CTransactionLock lock(GetIoMutex(), m_ioWaiters);
    bool result = true;
    if (!IsClass1Pending()) {
        result = RequestResponse(kFunctionRequestClass2, nullptr);
        if (!IsClass1Pending()) return result;
    }
    // A station that always sets ACD gets at most this many class 1 requests per pass; the pass
    // after it (at once, the wait being 0) goes on with class 1.
    std::uint32_t requests = 0;
    do {
        SetClass1Pending(false);
        result = RequestResponse(kFunctionRequestClass1, nullptr);
        ++requests;
    } while (result && IsClass1Pending() && requests < kMaxClass1PerPass);
    return result;
}

// --- The controlling side ---

void CSlave::OnDataReceived(CData& item)
{
    DeliverItem(item);
}

bool CSlave::RequestResponse(std::int32_t function, CData* item)
{
    // The frame is built under the I/O mutex: its FCB is the one no other transaction changes
    // before it goes out.
    CTransactionLock lock(GetIoMutex(), m_ioWaiters);
    CIECFrame request(*this, &GetHost().GetFieldSizes());
    if (!BuildControlField(request, function, item)) return false;
    CIECFrame reply(*this, &GetHost().GetFieldSizes());
    if (!SendPrimary(request, function, &reply)) return false;
    if (reply.GetUserData().GetLength() != 0) ProcessReplyItems(reply.GetUserData());
    return true;
}

bool CSlave::BuildControlField(CIECFrame& frame, std::int32_t function, CData* item)
{
    switch (function) {
    case kFunctionResetLink:
    case kFunctionResetProcess:
    case kFunctionUserData:
    case kFunctionUserDataNoReply:
    case kFunctionRequestAccessDemand:
    case kFunctionRequestStatus:
    case kFunctionRequestClass1:
    case kFunctionRequestClass2:
        break;
    default:
        return false;
    }
    auto control = static_cast<std::uint8_t>(kControlPrm | (function & kFunctionMask));
    if (GetHost().IsBalanced()) control = static_cast<std::uint8_t>(control | GetDirBit());
    if (function == kFunctionUserData || function == kFunctionRequestClass1 || function == kFunctionRequestClass2) {
        control = static_cast<std::uint8_t>(control | kControlFcv);
        if (GetNextFcb() != 0) control = static_cast<std::uint8_t>(control | kControlFcb);
    }
    frame.SetKind(EIECFrameKind::Fixed);
    frame.SetControl(control);
    frame.SetLinkAddress(GetLinkAddress());
    if (item) {
        CDataQueue one(item);
        if (!GetHost().App_AppendData(frame.GetUserData(), one)) return false;
        frame.SetKind(EIECFrameKind::Variable);
    }
    return true;
}

bool CSlave::SendPrimary(CIECFrame& request, std::int32_t function, CIECFrame* reply)
{
    switch (function) {
    case kFunctionResetLink:
    case kFunctionResetProcess:
    case kFunctionUserData:
        return SendConfirm(request);
    case kFunctionUserDataNoReply: {
        const HRESULT hr = GetHost().SendFrame(request, GetLinkCounters());
        return Succeeded(hr);
    }
    case kFunctionRequestAccessDemand:
    case kFunctionRequestStatus:
    case kFunctionRequestClass1:
    case kFunctionRequestClass2: {
        if (reply) return SendRequestRespond(request, *reply);
        CIECFrame scratch(*this, &GetHost().GetFieldSizes());
        return SendRequestRespond(request, scratch);
    }
    default:
        return false;
    }
}

bool CSlave::SendConfirm(CIECFrame& request)
{
    CIECFrame reply(*this, &GetHost().GetFieldSizes());
    if (!RunTransaction(request, reply)) return false;
    return JudgeReplies(request, reply);
}

bool CSlave::SendRequestRespond(CIECFrame& request, CIECFrame& reply)
{
    reply.Reset();
    if (!RunTransaction(request, reply)) return false;
    return JudgeReplies(request, reply);
}

bool CSlave::RunTransaction(const CIECFrame& request, CIECFrame& reply)
{
    const HRESULT hr = GetHost().Transact(request, reply, GetLinkCounters());
    if (Succeeded(hr)) return true;
    // No answer after the link retries: the station is out of service until the reactivation
    // timer makes it due again (a serial line has no channel edge that would).
    if (GetActivation().Deactivate()) {
        OnDeactivated();
        GetActivation().StartActivateTimer(ReadReactivateMs());
    }
    return false;
}

bool CSlave::JudgeReplies(const CIECFrame& request, CIECFrame& reply)
{
    const auto function = static_cast<std::uint32_t>(request.GetFunction());
    const bool confirm = function == kFunctionResetLink || function == kFunctionResetProcess ||
                         function == kFunctionUserData;
    bool toggled = !HasFcv(request);
    std::uint32_t useless = 0;
    for (;;) {
        const EJudgement judgement = JudgeReply(request, reply, confirm, toggled);
        if (judgement == EJudgement::Accept) return true;
        if (judgement == EJudgement::Reject) return false;
        if (++useless >= kMaxUselessReplies) {
            Log(ELogCategory::Driver, kTextTooManyFrames, useless);
            return false;
        }
        if (!ReadNextReply(reply)) return false;
    }
}

CSlave::EJudgement CSlave::JudgeReply(const CIECFrame& request, const CIECFrame& reply, bool confirm, bool& toggled)
{
    // The addressed station answered: our frame reached it, so the next one counts anew.
    auto answered = [&] {
        if (toggled) return;
        ToggleNextFcb();
        toggled = true;
    };
    const std::uint32_t expected = request.GetLinkAddress();
    if (reply.GetKind() == EIECFrameKind::SingleE5) {
        answered();
        if (confirm) return EJudgement::Accept;
        // The single character carries no address (0).
        if (expected != 0) {
            Log(ELogCategory::Driver, kTextAddressMismatch, 0u, expected);
            return EJudgement::Reject;
        }
        LogDropped(request.GetFunction());
        return EJudgement::Next;
    }
    if (reply.IsPrimary()) {
        Log(ELogCategory::Driver, kTextMasterFrame);
        OnSlaveReceive(reply, true);
        return EJudgement::Next;
    }
    if (reply.GetLinkAddress() != expected) {
        Log(ELogCategory::Driver, kTextAddressMismatch, reply.GetLinkAddress(), expected);
        return EJudgement::Reject;
    }
    answered();
    if ((reply.GetControl() & kControlAcd) != 0) SetClass1Pending(true);
    const std::uint8_t answer = reply.GetFunction();
    if (confirm) {
        if (answer == kReplyAck) return EJudgement::Accept;
        if (answer == kReplyNack) return EJudgement::Reject;
        Log(ELogCategory::Driver, kTextExpectedAck);
        return EJudgement::Next;
    }
    switch (request.GetFunction()) {
    case kFunctionRequestAccessDemand:
        if (answer == kReplyStatus) return EJudgement::Accept;
        break;
    case kFunctionRequestStatus:
        if (answer == kReplyStatus) return EJudgement::Accept;
        if (answer == kReplyNoData) return EJudgement::Reject;
        break;
    case kFunctionRequestClass1:
    case kFunctionRequestClass2:
        if (answer == kReplyUserData) return EJudgement::Accept;
        if (answer == kReplyNoData) return EJudgement::Reject;
        break;
    default:
        Log(ELogCategory::Driver, kTextUnknownFunction, static_cast<unsigned>(request.GetFunction()));
        return EJudgement::Reject;
    }
    LogDropped(request.GetFunction());
    return EJudgement::Next;
}

void CSlave::LogDropped(std::uint8_t requestFunction)
{
    switch (requestFunction) {
    case kFunctionRequestAccessDemand:
        Log(ELogCategory::Driver, kTextExpectedStatus);
        break;
    case kFunctionRequestStatus:
        Log(ELogCategory::Driver, kTextExpectedStatusOrNack);
        break;
    default:
        Log(ELogCategory::Driver, kTextExpectedData);
        break;
    }
}

bool CSlave::ReadNextReply(CIECFrame& reply)
{
    // A frame the connection thread queued meanwhile comes first: it may be the answer.
    std::vector<std::uint8_t> octets;
    while (TakeReceivedFrame(octets)) {
        Log(ELogCategory::Driver, kTextPopped);
        CBuffer buffer;
        if (Failed(buffer.AppendBytes(octets.data(), static_cast<std::uint32_t>(octets.size())))) continue;
        if (Succeeded(reply.Parse(buffer))) return true;
    }
    const HRESULT hr = GetHost().ReceiveFrame(reply, GetLinkCounters());
    return Succeeded(hr);
}

void CSlave::DeliverItem(CData& item)
{
    TouchLastActivity();
    if (item.GetObjectType() == kTypeEndOfInit) SetInitialized(true);
    // The running command, the primitives newest first, then the point store.
    OfferReceivedItem(item);
}

void CSlave::DeactivateAndNotify()
{
    if (GetActivation().Deactivate()) OnDeactivated();
}

// --- Link counters ---

std::uint32_t CSlave::ReadLinkCounter(std::uint32_t index)
{
    std::uint32_t value = 0;
    return GetLinkCounters().ReadByIndex(index, value) ? value : 0;
}

// --- Helpers ---

std::uint32_t CSlave::ReadReactivateMs() const
{
    const std::uint64_t ms =
        std::uint64_t{SIECPropertyTable::Get().SlaveReactivate.GetNumber(GetHost().GetConfig())} * 1000u;
    return ms >= 0xFFFFFFFFull ? 0xFFFFFFFEu : static_cast<std::uint32_t>(ms);
}

bool CSlave::IsCommandWaiting()
{
    if (m_ioWaiters.load(std::memory_order_acquire) != 0) return true;
    // A command holds the application-layer mutex from its start and takes the I/O mutex right
    // after it: between the two it is not yet the station's current command.
    const std::uint32_t owner = GetAppMutex().OwnerThreadId();
    return owner != 0 && owner != platform::CurrentThreadId() && !HasCurrentCommand();
}
