#pragma once
// A 104 I-frame as the 104 link layer keeps it in its send window: the frame, the N(S) it went out
// with (all ones until it is transmitted), the time it may wait in the queue and, once sent, the
// T1 acknowledgement timer. Which of the timers is watched is the link layer's business.

#include "iec/CIECFrame.h"
#include "kit/CTimer.h"

#include <cstdint>

class CIEC104Frame : public CIECFrame {
public:
    static constexpr std::uint16_t kNotSent = 0xFFFF;

    // A frame of the owner (its station), the queue timer started with queueTimeoutMs (the link
    // layer passes "IEC.IEC104.T1" seconds x 1000).
    CIEC104Frame(const TIOApi<CIOGlobals>& owner, const SIECFieldSizes* sizes, std::uint32_t queueTimeoutMs);
    ~CIEC104Frame() override;

    // Makes the frame the I-format APCI N(S) = vs, N(R) = vr, records vs as the sent N(S), stops
    // the queue timer and starts the T1 timer with t1Ms. The caller then queues it for sending.
    void MarkTransmitted(std::uint16_t vs, std::uint16_t vr, std::uint32_t t1Ms);

    std::uint16_t GetSentSequence() const { return m_sentSequence; }
    bool IsSent() const { return m_sentSequence != kNotSent; }
    CTimer& GetQueueTimer() { return m_queueTimer; }
    CTimer& GetT1Timer() { return m_t1Timer; }
    const CTimer& GetQueueTimer() const { return m_queueTimer; }
    const CTimer& GetT1Timer() const { return m_t1Timer; }

private:
    std::uint16_t m_sentSequence = kNotSent;
    CTimer m_queueTimer;
    CTimer m_t1Timer;
};
