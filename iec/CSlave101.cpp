/*
 * Runs the secondary side of a balanced link: it checks the primary frames a remote station sends,
 * acts on them and answers them. A frame passes OnSlaveReceive first, then reaches
 * HandleIndication either at once or through the indication slot that Poll empties. Answers built
 * here leave through SendSecondary, which can keep a copy for ResendLastAnswer. The expected FCB
 * and that copy belong together, and a reset of link puts both back to their starting state. On an
 * unbalanced host, received frames are refused and Poll is left to the base class.
 */
#include "iec/CSlave101.h"

#include "iec/CIEC.h"
#include "iec/SIECPropertyTable.h"
#include "kit/CBuffer.h"
#include "kit/ELogCategory.h"
#include "platform/CMutexLock.h"

#include <new>
#include <vector>

namespace {

constexpr const char* kTextUnbalanced = "ERROR:  OnSlaveReceive in unbalanced mode\r\n";
constexpr const char* kTextSameDir = "ERROR: Both balanced stations are using the same DIR\r\n";
constexpr const char* kTextPrm0 = "ERROR:  OnSlaveReceive received PRM=0\r\n";
constexpr const char* kTextWrongAddress = "ERROR:  OnSlaveReceive wrong station address\r\n";
constexpr const char* kTextExpectedOff = "ERROR: expected FCB bit OFF, resending last packet\r\n";
constexpr const char* kTextExpectedOn = "ERROR: expected FCB bit ON, resending last packet\r\n";
constexpr const char* kTextNothingToResend = "ERROR: no packet to resend!!!\r\n";
constexpr const char* kTextIndication = "Indication handler\r\n";
constexpr const char* kTextDisconnecting = "Disconnecting 101 station...\r\n";
constexpr const char* kTextAssert = "ASSERT FAILED on %s(%d)\r\n";
constexpr const char* kSourceName = "CSlave101.cpp";

} // namespace

CSlave101::CSlave101(CIEC& host, const SStationDataFields& record) : CSlaveStation(host, record) {}

CSlave101::~CSlave101() = default;

// --- Station operations ---

HRESULT CSlave101::OnSlaveReceive(const CIECFrame& frame, bool handleNow)
{
    if (GetHost().IsUnbalanced()) {
        Log(ELogCategory::Driver, kTextUnbalanced);
        return E_FAIL;
    }
    const std::uint8_t control = frame.GetControl();
    // GetDirBit is the bit this side puts into its own frames, so a frame from the other end must
    // carry the opposite value.
    if ((control & kControlDir) == GetDirBit()) {
        Log(ELogCategory::Driver, kTextSameDir);
        return E_FAIL;
    }
    if (!frame.IsPrimary()) {
        Log(ELogCategory::Driver, kTextPrm0);
        return E_FAIL;
    }
    if (frame.GetLinkAddress() != GetLinkAddress()) {
        Log(ELogCategory::Driver, kTextWrongAddress);
        return E_FAIL;
    }
    // Example with DIR 0: after a reset the expected bit is 1, so control 0x73 (PRM, FCB, FCV,
    // function 3) is accepted and the expected bit becomes 0. A second 0x73 is then a repetition,
    // while 0x53 is the next new frame. Frames without FCV skip the check and leave the expected
    // bit alone.
    if ((control & kControlFcv) != 0) {
        const bool fcb = (control & kControlFcb) != 0;
        const std::uint32_t expected = m_expectedFcb.load(std::memory_order_acquire);
        // A repetition: the remote station did not get our answer. It gets it again, and the
        // frame is not processed a second time.
        if (fcb && expected == 0) {
            Log(ELogCategory::Driver, kTextExpectedOff);
            ResendLastAnswer();
            return E_FAIL;
        }
        if (!fcb && expected == 1) {
            Log(ELogCategory::Driver, kTextExpectedOn);
            ResendLastAnswer();
            return E_FAIL;
        }
        m_expectedFcb.store(expected ^ 1u, std::memory_order_release);
    }
    // A transaction that meets a primary frame while reading its reply passes true and has it
    // handled on the spot. Poll passes false and takes the frame from the slot itself.
    if (handleNow) return HandleIndication(frame);
    return PushIndicationFrame(frame);
}

void CSlave101::Poll(std::uint32_t& waitMs)
{
    if (GetHost().IsUnbalanced()) {
        CSlaveStation::Poll(waitMs);
        return;
    }
    // The secondary side holds the I/O mutex, so it never runs inside a command's SEND/CONFIRM.
    platform::CMutexLock lock(GetIoMutex());
    // An indication already in the slot is the whole work of this pass; the receive queue stays as
    // it is until the next one.
    if (std::unique_ptr<CIECFrame> waiting = TakeIndicationFrame()) {
        HandleIndication(*waiting);
        return;
    }
    // One frame at a time through the slot, so two queued frames never overrun it.
    std::vector<std::uint8_t> octets;
    while (TakeReceivedFrame(octets)) {
        CBuffer buffer;
        if (Failed(buffer.AppendBytes(octets.data(), static_cast<std::uint32_t>(octets.size())))) continue;
        CIECFrame frame(*this, &GetHost().GetFieldSizes());
        if (Failed(frame.Parse(buffer))) continue;
        // The result is not needed: a frame that was refused or recognised as a repetition is not
        // pushed, so the slot tells whether there is work.
        OnSlaveReceive(frame, false);
        if (std::unique_ptr<CIECFrame> indication = TakeIndicationFrame()) HandleIndication(*indication);
    }
}

HRESULT CSlave101::HandleIndication(const CIECFrame& frame)
{
    Log(ELogCategory::Driver, kTextIndication);
    switch (frame.GetFunction()) {
    case kFunctionResetLink:
        return OnResetLink(frame);
    case kFunctionTestLink:
        return SendAck(frame, true);
    case kFunctionUserData:
        return HandleUserData(frame);
    case kFunctionRequestStatus:
        return SendLinkStatus();
    // Any other function fails without an answer being sent.
    default:
        return E_FAIL;
    }
}

void CSlave101::OnInterfaceDisconnected()
{
    Log(ELogCategory::Driver, kTextDisconnecting);
    {
        // The guard's scope ends before DeactivateAndNotify, so the deactivation callbacks run
        // without it.
        CActivationControl::CLockControl guard(GetActivation());
        guard.Clear(EActivationFlags::LinkActive);
    }
    DeactivateAndNotify();
}

// --- Balanced secondary side ---

HRESULT CSlave101::OnResetLink(const CIECFrame& frame)
{
    m_expectedFcb.store(1, std::memory_order_release);
    // An answer from before the reset must not be sent for a frame that comes after it.
    m_lastAnswer.reset();
    const HRESULT hr = SendAck(frame, false);
    // If the ACK could not be sent, LinkActive keeps its old value and OnActivated is not called.
    if (Failed(hr)) return hr;
    bool wasActive = false;
    {
        CActivationControl::CLockControl guard(GetActivation());
        wasActive = guard.Has(EActivationFlags::LinkActive);
        guard.Set(EActivationFlags::LinkActive);
    }
    // Only the change from inactive to active is reported; a repeated reset on a running link just
    // restarts the FCB sequence.
    if (!wasActive) OnActivated();
    return hr;
}

HRESULT CSlave101::SendLinkStatus()
{
    CIECFrame answer(*this, &GetHost().GetFieldSizes());
    answer.SetKind(EIECFrameKind::Fixed);
    // With PRM left clear the frame counts as secondary; for a DIR bit of 0x80 the control octet
    // is 0x8B.
    answer.SetControl(static_cast<std::uint8_t>(GetDirBit() | kReplyStatus));
    answer.SetLinkAddress(GetLinkAddress());
    return SendSecondary(answer, false);
}

HRESULT CSlave101::SendAck(const CIECFrame& frame, bool allowSingleCharacter)
{
    if (GetHost().IsUnbalanced()) Log(ELogCategory::Driver, kTextAssert, kSourceName, __LINE__);
    CIECFrame answer(*this, &GetHost().GetFieldSizes());
    // OnResetLink passes false, so a reset is confirmed with a full frame carrying the link
    // address even when the single character is enabled.
    if (allowSingleCharacter && SIECPropertyTable::Get().EnableCC1Ack.IsSet(GetHost().GetConfig())) {
        answer.SetKind(EIECFrameKind::SingleE5);
    } else {
        answer.SetKind(EIECFrameKind::Fixed);
        answer.SetControl(static_cast<std::uint8_t>(GetDirBit() | kReplyAck));
        answer.SetLinkAddress(GetLinkAddress());
    }
    return SendSecondary(answer, (frame.GetControl() & kControlFcv) != 0);
}

HRESULT CSlave101::SendNack(const CIECFrame& frame)
{
    if (GetHost().IsUnbalanced()) Log(ELogCategory::Driver, kTextAssert, kSourceName, __LINE__);
    CIECFrame answer(*this, &GetHost().GetFieldSizes());
    answer.SetKind(EIECFrameKind::Fixed);
    answer.SetControl(static_cast<std::uint8_t>(GetDirBit() | kReplyNack));
    answer.SetLinkAddress(GetLinkAddress());
    // A NACK to a frame with FCV is kept like an ACK, so a repetition is refused again without
    // being processed.
    return SendSecondary(answer, (frame.GetControl() & kControlFcv) != 0);
}

HRESULT CSlave101::SendSecondary(const CIECFrame& answer, bool keep)
{
    const HRESULT hr = GetHost().SendFrame(answer, GetLinkCounters());
    // The answer to a frame with FCV is what a repetition of that frame gets.
    if (keep) m_lastAnswer.reset(new (std::nothrow) CIECFrame(answer));
    return hr;
}

HRESULT CSlave101::ResendLastAnswer()
{
    if (!m_lastAnswer) {
        Log(ELogCategory::Driver, kTextNothingToResend);
        return E_FAIL;
    }
    const HRESULT hr = GetHost().SendFrame(*m_lastAnswer, GetLinkCounters());
    return hr;
}
