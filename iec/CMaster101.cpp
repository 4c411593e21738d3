// The secondary side of the 101 controlled link: the master's primary frames, the frame count bit
// and the repetition of the last answer, the answers themselves and the reset of link.

#include "iec/CMaster101.h"

#include "iec/CActivationControl.h"
#include "iec/CIEC.h"
#include "iec/IECFrameFormat.h"
#include "iec/SIECPropertyTable.h"
#include "iec/app/CData.h"
#include "iec/app/CDataQueue.h"
#include "kit/ELogCategory.h"

namespace {

constexpr const char* kTextCreated = "Master %u created\r\n";
constexpr const char* kTextDestroyed = "Master %u destroyed\r\n";
constexpr const char* kTextSameDir = "ERROR: Both balanced stations are using the same DIR\r\n";
constexpr const char* kTextNotActivated = "ERROR: slave not yet activated\r\n";
constexpr const char* kTextExpectedFcbOff = "ERROR: expected FCB bit OFF, resending last packet\r\n";
constexpr const char* kTextExpectedFcbOn = "ERROR: expected FCB bit ON, resending last packet\r\n";
constexpr const char* kTextNoPacket = "ERROR: no packet to resend!!!\r\n";
constexpr const char* kTextResetLinkFailed = "ERROR sending RESETLINK (%08X)\r\n";

// DIR is the top bit of the control octet. OnSlaveReceive compares it with GetDirBit() to tell the
// peer's frames from frames with the station's own direction.
constexpr std::uint8_t kControlDir = 0x80;

// Functions of the master's primary frames.
constexpr std::uint8_t kPrimaryResetLink = 0;
constexpr std::uint8_t kPrimaryResetProcess = 1;
constexpr std::uint8_t kPrimaryTestLink = 2;
constexpr std::uint8_t kPrimaryUserData = 3;
constexpr std::uint8_t kPrimaryUserDataNoReply = 4;
constexpr std::uint8_t kPrimaryAccessDemand = 8;
constexpr std::uint8_t kPrimaryRequestStatus = 9;
constexpr std::uint8_t kPrimaryClass1 = 10;
constexpr std::uint8_t kPrimaryClass2 = 11;

// Functions of the station's secondary frames.
constexpr std::uint8_t kSecondaryAck = 0;
constexpr std::uint8_t kSecondaryNack = 1;
constexpr std::uint8_t kSecondaryUserData = 8;
constexpr std::uint8_t kSecondaryNoData = 9;
constexpr std::uint8_t kSecondaryStatus = 11;

// The end of initialisation queued by a reset of link.
constexpr std::uint16_t kTypeEndOfInit = 70; // M_EI_NA_1
constexpr std::uint8_t kCotInitialised = 4;
constexpr std::uint32_t kCoiRemoteReset = 2;

} // namespace

CMaster101::CMaster101(CIEC& host, const SStationDataFields& record)
    : CMasterStation(host, record)
    , m_lastResponse(*this, &host.GetFieldSizes())
{
    Log(ELogCategory::Driver, kTextCreated, GetLinkAddress());
}

CMaster101::~CMaster101() { Log(ELogCategory::Driver, kTextDestroyed, GetLinkAddress()); }

bool CMaster101::IsBalancedRole() const { return GetHost().IsBalanced(); }

// Gives -1 while no answer is stored, a value outside the octet range 0 to 255, so it can't be
// mistaken for a control octet. A completed reset of link brings it back to -1.
int CMaster101::GetLastResponseControl() const
{
    if (!m_hasLastResponse) return -1;
    return m_lastResponse.GetControl();
}

// The function is masked first so it can't spill into the flag bits. DIR is added in the balanced
// role only, ACD in both roles: function 8 with ACD set gives 0x28 in the unbalanced role.
std::uint8_t CMaster101::SecondaryControl(std::uint8_t function)
{
    std::uint8_t control = static_cast<std::uint8_t>(function & kControlFunction);
    if (IsBalancedRole()) control |= GetDirBit();
    control |= GetAcdBit();
    return control;
}

// While a frame with FCV is being answered, the answer is copied before it is sent, so it can be
// repeated even when this send fails. Answers to frames without FCV leave the stored one
// untouched.
HRESULT CMaster101::SendFrame(const CIECFrame& frame)
{
    if (m_answeringFcv) {
        m_lastResponse = frame;
        m_hasLastResponse = true;
    }
    return GetHost().SendFrame(frame, GetLinkCounters());
}

HRESULT CMaster101::SendFixed(std::uint8_t function)
{
    CIECFrame frame(*this, &GetHost().GetFieldSizes());
    frame.SetKind(EIECFrameKind::Fixed);
    frame.SetControl(SecondaryControl(function));
    frame.SetLinkAddress(GetLinkAddress());
    return SendFrame(frame);
}

HRESULT CMaster101::SendNack(const CIECFrame& /*frame*/) { return SendFixed(kSecondaryNack); }

HRESULT CMaster101::SendAck(const CIECFrame& /*frame*/, bool allowSingleCharacter)
{
    // The single character E5 has no control octet and so can't carry ACD. It is therefore used
    // only when ACD is 0; otherwise the fixed frame tells the master that class 1 data wait.
    if (IsBalancedRole() && allowSingleCharacter &&
        SIECPropertyTable::Get().EnableCC1Ack.IsSet(GetHost().GetConfig()) && GetAcdBit() == 0) {
        CIECFrame single(*this, &GetHost().GetFieldSizes());
        single.SetKind(EIECFrameKind::SingleE5);
        return SendFrame(single);
    }
    return SendFixed(kSecondaryAck);
}

HRESULT CMaster101::RespondLinkStatus() { return SendFixed(kSecondaryStatus); }

HRESULT CMaster101::RespondNoData() { return SendFixed(kSecondaryNoData); }

HRESULT CMaster101::RespondToUserData(const CIECFrame& frame)
{
    const ERespondUsing how = SIECPropertyTable::Get().RespondAckOrData.GetNumber(GetHost().GetConfig());
    // In the balanced role user data are always confirmed: class data go out as the station's
    // own SEND/CONFIRM, never inside an answer.
    if (how == ERespondUsing::Ack || IsBalancedRole()) return SendAck(frame, true);
    // The class 2 data take the place of the acknowledgement; with nothing to send, RespondClass
    // answers "no data" instead.
    return RespondClass2();
}

HRESULT CMaster101::RespondClass1() { return RespondClass(1); }

HRESULT CMaster101::RespondClass2() { return RespondClass(2); }

HRESULT CMaster101::RespondClass(std::uint32_t classes)
{
    // No answer of the balanced role carries user data: nothing is taken, no data.
    if (IsBalancedRole()) return RespondNoData();
    LockedDataQueue taken;
    if (!TakeClassData(taken, classes)) return RespondNoData();
    return RespondUserData(taken);
}

HRESULT CMaster101::RespondUserData(CDataQueue& data)
{
    if (IsBalancedRole()) return E_FAIL;
    CIECFrame frame(*this, &GetHost().GetFieldSizes());
    frame.SetKind(EIECFrameKind::Variable);
    frame.SetControl(SecondaryControl(kSecondaryUserData));
    frame.SetLinkAddress(GetLinkAddress());
    // When the ASDU can't be built, the items go to OnBuildFailed and no frame is sent from here;
    // the caller sees E_FAIL.
    if (!GetHost().App_AppendData(frame.GetUserData(), data)) {
        OnBuildFailed(data);
        return E_FAIL;
    }
    return SendFrame(frame);
}

// Direction, address and activation are checked before the frame count bit, so a rejected frame
// never changes the expected bit. An accepted frame is then dispatched by its function. A repeated
// frame also returns E_FAIL, although its stored answer was sent again, because its function is
// not carried out a second time.
HRESULT CMaster101::OnSlaveReceive(const CIECFrame& frame, bool /*handleNow*/)
{
    // Answers to the station's own primary frames are read inside SendPrimaryAndWait.
    if (!frame.IsPrimary()) return E_FAIL;
    const std::uint8_t control = frame.GetControl();
    if (IsBalancedRole() && (control & kControlDir) == GetDirBit()) {
        Log(ELogCategory::Driver, kTextSameDir);
        return E_FAIL;
    }
    // A frame without an address (no address octets) was routed to this station already.
    if (frame.HasLinkAddress() && frame.GetLinkAddress() != GetLinkAddress()) return E_FAIL;
    const std::uint8_t function = frame.GetFunction();
    // Before activation only reset of link and request of status pass, the two functions a master
    // needs to bring the link up.
    if (!GetActivation().Has(EActivationFlags::LinkActive) && function != kPrimaryResetLink &&
        function != kPrimaryRequestStatus) {
        Log(ELogCategory::Driver, kTextNotActivated);
        return E_FAIL;
    }
    const bool fcv = (control & kControlFcvDfc) != 0;
    if (fcv) {
        const std::uint32_t fcb = (control & kControlFcbAcd) != 0 ? 1u : 0u;
        // A bit other than the expected one marks a repetition. After a reset 1 is expected: a
        // frame with FCB 1 is accepted and 0 is expected next, so the same frame again (1 against
        // 0) only gets the stored answer.
        if (fcb != m_expectedFcb.load(std::memory_order_relaxed)) {
            Log(ELogCategory::Driver, fcb != 0 ? kTextExpectedFcbOff : kTextExpectedFcbOn);
            if (m_hasLastResponse) {
                // Goes straight to the host, past this class's SendFrame, so the stored answer is
                // not written again.
                GetHost().SendFrame(m_lastResponse, GetLinkCounters());
            } else {
                Log(ELogCategory::Driver, kTextNoPacket);
            }
            return E_FAIL;
        }
        // Flipped before the dispatch, so the 1 that OnResetRemoteLink stores is not overwritten
        // afterwards.
        m_expectedFcb.store(fcb ^ 1u, std::memory_order_release);
    }

    // Only the answer to a frame with FCV can be asked for again.
    const bool outer = m_answeringFcv;
    // SendFrame reads this flag to decide whether to keep the answer. The previous value is put
    // back after the switch, so a nested call would leave the outer one's setting intact.
    m_answeringFcv = fcv;
    HRESULT hr = E_FAIL;
    switch (function) {
    case kPrimaryResetLink:
        hr = OnResetRemoteLink(frame);
        break;
    case kPrimaryResetProcess:
        hr = SendNack(frame);
        break;
    case kPrimaryTestLink:
        hr = SendAck(frame, true);
        break;
    case kPrimaryUserData:
        hr = HandleUserData(frame);
        break;
    case kPrimaryUserDataNoReply:
        hr = S_OK;
        break;
    // Both get the status of link, whose ACD bit shows whether class 1 data wait.
    case kPrimaryAccessDemand:
    case kPrimaryRequestStatus:
        hr = RespondLinkStatus();
        break;
    case kPrimaryClass1:
        hr = RespondClass1();
        break;
    case kPrimaryClass2:
        hr = RespondClass2();
        break;
    // An unknown function gets no answer and leaves E_FAIL.
    default:
        break;
    }
    m_answeringFcv = outer;
    return hr;
}

// Both count bits restart at 1 before the acknowledgement leaves, so the master's next frame with
// FCV must carry FCB 1. Any failed step returns early, before this call sets LinkActive or queues
// the end of initialisation.
HRESULT CMaster101::OnResetRemoteLink(const CIECFrame& frame)
{
    m_expectedFcb.store(1, std::memory_order_release);
    m_ownFcb.store(1, std::memory_order_release);
    HRESULT hr = SendAck(frame, false);
    if (Failed(hr)) return hr;
    // The balanced station is also a primary, so it must reset the link in its own direction:
    // status request first, then reset. m_ownLinkResetDue is cleared only when both succeed.
    if (IsBalancedRole()) {
        hr = SendPrimaryAndWait(kPrimaryRequestStatus, nullptr);
        if (Failed(hr)) return hr;
        hr = SendPrimaryAndWait(kPrimaryResetLink, nullptr);
        if (Failed(hr)) {
            Log(ELogCategory::Driver, kTextResetLinkFailed, static_cast<unsigned>(hr));
            return hr;
        }
        m_ownLinkResetDue.store(false, std::memory_order_release);
    }
    bool activated = false;
    {
        // Test and set happen under one guard, so only the call that finds LinkActive clear runs
        // OnActivated, and it does so after the guard is released.
        CActivationControl::CLockControl guard(GetActivation());
        activated = !guard.Has(EActivationFlags::LinkActive);
        guard.Set(EActivationFlags::LinkActive);
    }
    if (activated) OnActivated();
    // An answer from before the reset must not be repeated after it; until a new one is stored, a
    // wrong FCB only logs that there is no packet.
    m_hasLastResponse = false;
    m_lastResponse.Reset();
    // Not tied to activated: a reset of an already active link queues an end of initialisation
    // too.
    if (!SIECPropertyTable::Get().DontSendEI.IsSet(GetHost().GetConfig())) {
        QueueNewData(GetClass2List(), kCotInitialised, kTypeEndOfInit, 0, kCoiRemoteReset, true);
    }
    return hr;
}
