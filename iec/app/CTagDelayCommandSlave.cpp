/*
 * Answers a delay acquisition command by queueing a copy of it with a new cause, waking the
 * station and then responding to the frame.
 */
#include "iec/app/CTagDelayCommandSlave.h"

#include "iec/CMasterStation.h"
#include "iec/app/CData.h"

namespace {

constexpr std::uint8_t kCauseActivation = 6;
constexpr std::uint8_t kCauseActivationCon = 7;
constexpr std::uint8_t kCauseUnknown = 45;

} // namespace

CTagDelayCommandSlave::CTagDelayCommandSlave(CMasterStation& station) : CTagPrimitive(station), m_owner(station) {}

HRESULT CTagDelayCommandSlave::OnIndication(const CIECFrame& frame, CData& item)
{
    if (item.GetObjectType() != kTypeDelayAcquisition) return kNotMine;
    // The whole octet is compared: 6 becomes 7, while 8 or a test-flagged 0x86 becomes 45.
    const std::uint8_t cause = item.DataUnitId().cot == kCauseActivation ? kCauseActivationCon : kCauseUnknown;
    const HRESULT queued =
        m_owner.QueueCopyWithCot(item, m_owner.GetClass2List(), cause, "DelayCommand:  failed to send response to master");
    // Without a queued reply the frame is left unanswered here and the failure goes to the caller.
    if (queued < 0) return queued;
    m_owner.Wake();
    return m_owner.RespondToUserData(frame);
}
