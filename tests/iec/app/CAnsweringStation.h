#pragma once
// A test station for the controlling-side primitives: every item it is asked to send is recorded
// (a copy, with the link function) and handed to a responder, which may answer at once by offering
// items to the station as its link would (OfferReceivedItem: the running command, the primitives,
// the point store). With no responder nothing answers.
//
//     station->SetResponder([&](CAnsweringStation& s, const CData& request, std::int32_t) {
//         s.Answer(100, 0, 7, 20);    // ACTCON of a general interrogation
//     });

#include "iec/CStation.h"
#include "iec/app/CData.h"
#include "kit/TComPtr.h"
#include "tests/support/CTestStation.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class CAnsweringStation : public CTestStation {
public:
    using Responder = std::function<void(CAnsweringStation&, const CData& request, std::int32_t function)>;
    struct SSent {
        std::unique_ptr<CData> item;
        std::int32_t function = 0;
    };

    using CTestStation::CTestStation;

    static TComPtr<CAnsweringStation> Make(CIEC& host, std::uint32_t n)
    {
        return TComPtr<CAnsweringStation>::Attach(new CAnsweringStation(host, SStationDataFields(n)));
    }

    void SetResponder(Responder responder)
    {
        std::lock_guard hold(m_lock);
        m_responder = std::move(responder);
    }
    void SetSendResult(bool ok) { m_sendResult.store(ok); }

    bool SendUserData(CData* item, std::int32_t function) override
    {
        if (!item) return false;
        Responder responder;
        {
            std::lock_guard hold(m_lock);
            m_sent.push_back(SSent{std::unique_ptr<CData>(item->Clone()), function});
            responder = m_responder;
        }
        if (!m_sendResult.load()) return false;
        if (responder) responder(*this, *item, function);
        return true;
    }

    // Offers one received item: type and IOA, cause octet and a number as its value.
    void Answer(std::uint16_t type, std::uint32_t ioa, std::uint8_t cot, std::uint32_t number)
    {
        CData item(*this, GetRecord(), cot, type, ioa, number);
        OfferReceivedItem(item);
    }

    std::size_t SentCount()
    {
        std::lock_guard hold(m_lock);
        return m_sent.size();
    }
    // A copy of the index-th item sent and its link function.
    std::unique_ptr<CData> Sent(std::size_t index, std::int32_t* function = nullptr)
    {
        std::lock_guard hold(m_lock);
        if (index >= m_sent.size()) return nullptr;
        if (function) *function = m_sent[index].function;
        return std::unique_ptr<CData>(m_sent[index].item->Clone());
    }

    void SetActive(bool on)
    {
        CActivationControl::CLockControl guard(GetActivation());
        if (on) {
            guard.Set(EActivationFlags::Active);
        } else {
            guard.Clear(EActivationFlags::Active);
        }
    }

protected:
    ~CAnsweringStation() override = default;

private:
    std::mutex m_lock;
    Responder m_responder;           // guarded by m_lock
    std::vector<SSent> m_sent;       // guarded by m_lock
    std::atomic<bool> m_sendResult{true};
};
