// The primary side of the balanced 101 controlled link: the station's own transactions (status and
// reset of the master's link, unsolicited user data as SEND/CONFIRM with the own FCB) and what a
// failed send leaves behind.

#include "iec/CMaster101.h"

#include "iec/CIEC.h"
#include "iec/IECFrameFormat.h"
#include "iec/app/CData.h"
#include "iec/app/CDataQueue.h"
#include "kit/CBuffer.h"
#include "kit/ELogCategory.h"

#include <vector>

namespace {

constexpr const char* kTextAddressMismatch = "Message discarded, station address mismatch (received %u, expected %u)\r\n";
constexpr const char* kTextMasterFrame = "Handling MASTER frame...\r\n";
constexpr const char* kTextIncorrect = "Incorrect packet received\r\n";
constexpr const char* kTextPopped = "Popped frame!!!\r\n";
constexpr const char* kTextUseless = "Transaction abandoned, %u frames answered nothing\r\n";
constexpr const char* kTextTooDeep = "Transaction refused, %u transactions already open\r\n";
constexpr const char* kTextPutBack = "Unconfirmed user data (%u object(s)) kept for the next send (hr=%08X)\r\n";
constexpr const char* kTextLinkResetDue = "Own link to be reset before the next user data\r\n";

constexpr std::uint8_t kControlDir = 0x80;

constexpr std::uint8_t kPrimaryResetLink = 0;
constexpr std::uint8_t kPrimaryUserData = 3;
constexpr std::uint8_t kPrimaryRequestStatus = 9;
constexpr std::uint8_t kSecondaryAck = 0;
constexpr std::uint8_t kSecondaryNack = 1;
constexpr std::uint8_t kSecondaryStatus = 11;

// Counts a primary transaction as open for its scope.
class CDepth {
public:
    explicit CDepth(std::uint32_t& depth) : m_depth(depth) { ++m_depth; }
    ~CDepth() { --m_depth; }
    CDepth(const CDepth&) = delete;
    CDepth& operator=(const CDepth&) = delete;

private:
    std::uint32_t& m_depth;
};

} // namespace

HRESULT CMaster101::NextFrame(CIECFrame& frame)
{
    std::vector<std::uint8_t> octets;
    while (TakeReceivedFrame(octets)) {
        Log(ELogCategory::Driver, kTextPopped);
        CBuffer buffer;
        if (Failed(buffer.AppendBytes(octets.data(), static_cast<std::uint32_t>(octets.size())))) continue;
        if (Succeeded(frame.Parse(buffer))) return S_OK;
    }
    return GetHost().ReceiveFrame(frame, GetLinkCounters());
}

HRESULT CMaster101::SendPrimaryAndWait(std::uint8_t control, CDataQueue* data)
{
    // A master frame handled inside a transaction may open another one (SendPrimaryFrame counts
    // them): a master that answers each with a new reset of link must not take the stack with it.
    CIECFrame request(*this, &GetHost().GetFieldSizes());
    if (!BuildPrimary(request, control, data)) return E_FAIL;
    return SendPrimaryFrame(request);
}

bool CMaster101::BuildPrimary(CIECFrame& request, std::uint8_t control, CDataQueue* data)
{
    request.SetControl(static_cast<std::uint8_t>(GetDirBit() | kControlPrm | control));
    request.SetLinkAddress(GetLinkAddress());
    if (!data) {
        request.SetKind(EIECFrameKind::Fixed);
        return true;
    }
    request.SetKind(EIECFrameKind::Variable);
    if (GetHost().App_AppendData(request.GetUserData(), *data)) return true;
    OnBuildFailed(*data);
    return false;
}

HRESULT CMaster101::SendPrimaryFrame(const CIECFrame& request)
{
    if (m_primaryDepth >= kMaxPrimaryDepth) {
        Log(ELogCategory::Driver, kTextTooDeep, m_primaryDepth);
        return E_FAIL;
    }
    const CDepth depth(m_primaryDepth);
    const std::uint8_t control = static_cast<std::uint8_t>(request.GetControl() & ~(kControlDir | kControlPrm));

    CIECFrame reply(*this, &GetHost().GetFieldSizes());
    HRESULT hr = GetHost().Transact(request, reply, GetLinkCounters());
    if (Failed(hr)) return hr;
    if ((control & kControlFcvDfc) != 0) m_ownFcb.store(m_ownFcb.load(std::memory_order_relaxed) ^ 1u);

    const std::uint8_t asked = static_cast<std::uint8_t>(control & kControlFunction);
    for (std::uint32_t useless = 0;; ++useless) {
        if (useless >= kMaxUselessFrames) {
            Log(ELogCategory::Driver, kTextUseless, useless);
            return E_FAIL;
        }
        // E5 carries no address and stands for an ACK.
        const bool single = reply.GetKind() == EIECFrameKind::SingleE5;
        if (!single && reply.HasLinkAddress() && reply.GetLinkAddress() != GetLinkAddress()) {
            Log(ELogCategory::Driver, kTextAddressMismatch, reply.GetLinkAddress(), GetLinkAddress());
        } else if (!single && reply.IsPrimary()) {
            Log(ELogCategory::Driver, kTextMasterFrame);
            OnSlaveReceive(reply, true);
        } else {
            const std::uint8_t answer = single ? kSecondaryAck : reply.GetFunction();
            if (asked == kPrimaryRequestStatus && answer == kSecondaryStatus && !single) return 0;
            if (asked == kPrimaryResetLink && answer == kSecondaryAck) return 0;
            if (asked == kPrimaryUserData && answer == kSecondaryAck) return 0;
            if (asked == kPrimaryUserData && answer == kSecondaryNack) return 1;
            Log(ELogCategory::Driver, kTextIncorrect);
            return E_FAIL;
        }
        reply.Reset();
        hr = NextFrame(reply);
        if (Failed(hr)) return hr;
    }
}

HRESULT CMaster101::ResetOwnLink()
{
    HRESULT hr = SendPrimaryAndWait(kPrimaryRequestStatus, nullptr);
    if (Failed(hr)) return hr;
    hr = SendPrimaryAndWait(kPrimaryResetLink, nullptr);
    if (Failed(hr)) return hr;
    m_ownFcb.store(1, std::memory_order_release);
    m_ownLinkResetDue.store(false, std::memory_order_release);
    return S_OK;
}

HRESULT CMaster101::SendUnsolicited(CDataQueue& data)
{
    // Items that do not build are not sent again (logged and counted; the poll frees them).
    CIECFrame request(*this, &GetHost().GetFieldSizes());
    if (!BuildPrimary(request, kPrimaryUserData, &data)) return E_FAIL;
    HRESULT hr = S_OK;
    if (m_ownLinkResetDue.load(std::memory_order_acquire)) hr = ResetOwnLink();
    if (Succeeded(hr)) {
        const std::uint8_t fcb = m_ownFcb.load(std::memory_order_relaxed) != 0 ? kControlFcbAcd : 0;
        request.SetControl(static_cast<std::uint8_t>(request.GetControl() | kControlFcvDfc | fcb));
        hr = SendPrimaryFrame(request);
        if (hr == 0) return hr;
    }
    // Not confirmed: the items wait for the next send. Without any answer the master may have taken
    // the frame (its ACK lost) or not; its FCB state is unknown, so the link starts afresh. A NACK
    // came from a master that got the frame and keeps the link.
    Log(ELogCategory::Driver, kTextPutBack, static_cast<unsigned>(data.GetCount()), static_cast<unsigned>(hr));
    PutBack(data);
    if (hr != 1 && !m_ownLinkResetDue.exchange(true, std::memory_order_acq_rel)) {
        Log(ELogCategory::Driver, kTextLinkResetDue);
    }
    return hr;
}

void CMaster101::PutBack(CDataQueue& data)
{
    const std::uint32_t from = GetUnsolicitedClass();
    if (from == kClass1 || from == kClass2) RequeueAtHead(from, data);
}
