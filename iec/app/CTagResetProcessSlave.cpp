/*
 * Answers a remote master's reset process command. OnIndication checks cause and qualifier; a good
 * request is confirmed through the class 2 list, written to the point store and acknowledged, in
 * that order, while a bad one goes to Refuse. Each outcome for an item of the reset type is kept
 * in m_lastResult.
 */
#include "iec/app/CTagResetProcessSlave.h"

#include "iec/CMasterStation.h"
#include "iec/app/CData.h"
#include "kit/ELogCategory.h"

#include <memory>

namespace {

constexpr std::uint8_t kCauseActivation = 6;
constexpr std::uint8_t kCauseActivationCon = 7;
constexpr std::uint8_t kNegativeActivationCon = 0x47;
constexpr std::uint8_t kNegativeUnknownCause = 0x6D; // 45 with the negative bit

constexpr const char* kNegativeFailedText = "ResetProcess:  failed to return negative indication to master";

} // namespace

CTagResetProcessSlave::CTagResetProcessSlave(CMasterStation& station) : CTagPrimitive(station), m_owner(station) {}

// Sends the request back with a negative cause and wakes the station only if the copy was queued.
// The acknowledgement goes out either way, and its error, if any, takes precedence over
// kIECErrWrongCause, which is also the result for a bad qualifier.
HRESULT CTagResetProcessSlave::Refuse(const CIECFrame& frame, const CData& item, std::uint8_t cause)
{
    // Answered and acknowledged, so that a repetition of the master gets this answer and not an
    // older one.
    if (m_owner.QueueCopyWithCot(item, m_owner.GetClass2List(), cause, kNegativeFailedText) >= 0) m_owner.Wake();
    const HRESULT acked = m_owner.SendAck(frame, true);
    const HRESULT result = acked < 0 ? acked : kIECErrWrongCause;
    m_lastResult.store(result, std::memory_order_release);
    return result;
}

HRESULT CTagResetProcessSlave::OnIndication(const CIECFrame& frame, CData& item)
{
    if (item.GetObjectType() != kTypeResetProcess) return kNotMine;
    const std::uint8_t cot = item.DataUnitId().cot;
    // Tested before the qualifier, so a request with both wrong is refused with 0x6D and not 0x47.
    if (cot != kCauseActivation) {
        Log(ELogCategory::Driver, "ResetProcess:  cannot execute command, received invalid cause-of-transmission %s, expected %s\r\n",
            CotText(cot).c_str(), CotText(kCauseActivation).c_str());
        return Refuse(frame, item, kNegativeUnknownCause);
    }
    std::uint32_t qrp = 0;
    if (!item.GetValue() || !hvGetU32(item.GetValue(), &qrp)) {
        Log(ELogCategory::Driver, "ResetProcess:  failed (invalid reset qualifier)\r\n");
        return Refuse(frame, item, kNegativeActivationCon);
    }

    // The confirmation is built on a clone, so the received item stays unchanged for the point
    // store; its value is set again from the number just parsed.
    std::unique_ptr<CData> confirmation(item.Clone());
    if (!confirmation || !confirmation->GetValue() || !hvSetU32(confirmation->GetValue(), qrp)) {
        Log(ELogCategory::Driver, "ResetProcess:  failed to execute command (OUT OF MEMORY)\r\n");
        m_lastResult.store(E_OUTOFMEMORY, std::memory_order_release);
        return E_OUTOFMEMORY;
    }
    // Queued ahead of the point store write, so a request whose confirmation cannot be queued
    // leaves the store untouched.
    if (m_owner.QueueCopyWithCot(*confirmation, m_owner.GetClass2List(), kCauseActivationCon,
                                 "ResetProcess:  failed to execute command") < 0) {
        m_lastResult.store(E_OUTOFMEMORY, std::memory_order_release);
        return E_OUTOFMEMORY;
    }
    m_owner.Wake();
    GetStation().GetPointStore().App_WriteToCache(item, 0);
    const HRESULT acked = m_owner.SendAck(frame, true);
    m_lastResult.store(acked, std::memory_order_release);
    return acked;
}
