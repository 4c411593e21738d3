/*
 * Keeps one timer running at a time: the queue timer from construction, then T1 once
 * MarkTransmitted has stamped the sequence numbers.
 */
#include "iec/CIEC104Frame.h"

CIEC104Frame::CIEC104Frame(const TIOApi<CIOGlobals>& owner, const SIECFieldSizes* sizes, std::uint32_t queueTimeoutMs)
    : CIECFrame(owner, sizes), m_queueTimer(owner), m_t1Timer(owner)
{
    m_queueTimer.Start(queueTimeoutMs);
}

CIEC104Frame::~CIEC104Frame() = default;

void CIEC104Frame::MarkTransmitted(std::uint16_t vs, std::uint16_t vr, std::uint32_t t1Ms)
{
    SetKind(EIECFrameKind::Apci);
    SetApciFormat(EIECApciFormat::I);
    SetSendSequence(vs);
    SetReceiveSequence(vr);
    // From here IsSent is true; 104 sequence numbers have 15 bits, so none equals kNotSent.
    m_sentSequence = vs;
    m_queueTimer.Stop();
    m_t1Timer.Start(t1Ms);
}
