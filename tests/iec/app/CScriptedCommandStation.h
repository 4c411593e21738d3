#pragma once
// A test station that plays the remote side of commands: every item sent as user data is recorded
// (its ASDU as hex text, as the host's codec builds it) and answered at once with copies of it whose
// cause octets the test scripted, in order; answers scripted as late follow on a thread of their
// own after a delay. An empty script is silence.
//
//     auto station = MakeScriptedStation(*host, 5);
//     station->Script({7, 10});               // confirmation and termination, back to back
//     primitive.Write(value, &request);
//     station->SentAsdus();                   // {"2D 01 06 05 64 00 05"}

#include "iec/CIEC.h"
#include "iec/CStation.h"
#include "iec/app/CData.h"
#include "iec/app/CDataQueue.h"
#include "kit/CBuffer.h"
#include "kit/TComPtr.h"
#include "tests/support/CTestStation.h"
#include "tests/support/HexOctets.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CScriptedCommandStation : public CTestStation {
public:
    using CTestStation::CTestStation;

    // The causes of the answers to the next send; late ones follow after lateMs on another thread.
    void Script(std::vector<std::uint8_t> causes, std::vector<std::uint8_t> late = {}, std::uint32_t lateMs = 200)
    {
        std::lock_guard hold(m_scriptLock);
        m_causes = std::move(causes);
        m_late = std::move(late);
        m_lateMs = lateMs;
    }

    // The value the next answers carry instead of the request's (an echo gone wrong).
    void ScriptValue(std::uint32_t value)
    {
        std::lock_guard hold(m_scriptLock);
        m_answerValue = value;
        m_hasAnswerValue = true;
    }

    bool SendUserData(CData* item, std::int32_t function) override
    {
        if (!item) return false;
        {
            CBuffer asdu;
            CDataQueue one(item);
            const bool built = GetHost().App_AppendData(asdu, one);
            std::lock_guard hold(m_scriptLock);
            m_sent.push_back(built ? HexOf(asdu) : std::string("(not encoded)"));
            m_sentQuality.push_back(item->GetQuality());
        }
        if (!CTestStation::SendUserData(item, function)) return false;
        std::vector<std::uint8_t> causes;
        std::vector<std::uint8_t> late;
        std::uint32_t lateMs = 0;
        {
            std::lock_guard hold(m_scriptLock);
            causes.swap(m_causes);
            late.swap(m_late);
            lateMs = m_lateMs;
        }
        for (std::uint8_t cause : causes) Answer(*item, cause);
        if (!late.empty()) {
            Join();
            auto copy = std::shared_ptr<CData>(new CData(*item));
            m_lateThread = std::thread([this, copy, late, lateMs] {
                std::this_thread::sleep_for(std::chrono::milliseconds(lateMs));
                for (std::uint8_t cause : late) Answer(*copy, cause);
            });
        }
        return true;
    }

    // The ASDUs sent so far, as hex text, and the quality words of their items.
    std::vector<std::string> SentAsdus()
    {
        std::lock_guard hold(m_scriptLock);
        return m_sent;
    }
    std::vector<std::uint32_t> SentQualities()
    {
        std::lock_guard hold(m_scriptLock);
        return m_sentQuality;
    }
    void Join()
    {
        if (m_lateThread.joinable()) m_lateThread.join();
    }

protected:
    ~CScriptedCommandStation() override { Join(); }

private:
    void Answer(const CData& request, std::uint8_t cause)
    {
        CData answer(request);
        answer.DataUnitId().cot = cause;
        {
            std::lock_guard hold(m_scriptLock);
            if (m_hasAnswerValue) hvSetU32(answer.GetValue(), m_answerValue);
        }
        OfferReceivedItem(answer);
    }

    std::mutex m_scriptLock;
    std::vector<std::uint8_t> m_causes;
    std::vector<std::uint8_t> m_late;
    std::uint32_t m_lateMs = 200;
    bool m_hasAnswerValue = false;
    std::uint32_t m_answerValue = 0;
    std::vector<std::string> m_sent;
    std::vector<std::uint32_t> m_sentQuality;
    std::thread m_lateThread;
};

inline TComPtr<CScriptedCommandStation> MakeScriptedStation(CIEC& host, std::uint32_t n)
{
    return TComPtr<CScriptedCommandStation>::Attach(new CScriptedCommandStation(host, SStationDataFields(n)));
}

// Sets or clears ACTIVE, as the link layer would.
inline void SetStationActive(CStation& station, bool on)
{
    CActivationControl::CLockControl guard(station.GetActivation());
    if (on) {
        guard.Set(EActivationFlags::Active);
    } else {
        guard.Clear(EActivationFlags::Active);
    }
}
