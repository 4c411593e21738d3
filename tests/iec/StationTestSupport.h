#pragma once
// Helpers of the station tests: a station made without registry (so no thread runs unless the
// test starts one), a recording primitive with scripted answers, and items built by hand.

#include "iec/CStation.h"
#include "iec/app/CData.h"
#include "iec/app/CTagPrimitive.h"
#include "kit/TComPtr.h"
#include "tests/support/CTestStation.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A test station whose protected parts the tests reach.
class CProbeStation : public CTestStation {
public:
    using CTestStation::CTestStation;
    using CStation::ReadBasePeriod;

protected:
    ~CProbeStation() override = default;
};

inline TComPtr<CProbeStation> MakeProbeStation(CIEC& host, std::uint32_t n)
{
    return TComPtr<CProbeStation>::Attach(new CProbeStation(host, SStationDataFields(n)));
}

// Shared record of what the recording primitives were offered, in order ("A Read", "B Receive").
struct SOfferLog {
    std::mutex lock;
    std::vector<std::string> calls;
    void Add(std::string call)
    {
        std::lock_guard hold(lock);
        calls.push_back(std::move(call));
    }
    std::vector<std::string> Take()
    {
        std::lock_guard hold(lock);
        std::vector<std::string> taken;
        taken.swap(calls);
        return taken;
    }
};

class CRecordingPrimitive : public CTagPrimitive {
public:
    CRecordingPrimitive(CStation& station, std::string name, SOfferLog& log, HRESULT answer = kNotMine,
                        std::int32_t receive = 0)
        : CTagPrimitive(station), m_name(std::move(name)), m_log(log), m_answer(answer), m_receive(receive)
    {
    }
    HRESULT Read(HVALUE, SIORequest*) override
    {
        m_log.Add(m_name + " Read");
        return m_answer;
    }
    HRESULT Write(HVALUE, SIORequest*) override
    {
        m_log.Add(m_name + " Write");
        return m_answer;
    }
    std::int32_t OnReceive(CData&) override
    {
        m_log.Add(m_name + " Receive");
        return m_receive;
    }
    void Start() override { m_log.Add(m_name + " Start"); }
    void Stop() override { m_log.Add(m_name + " Stop"); }
    void OnStationActive() override { m_log.Add(m_name + " Active"); }

private:
    std::string m_name;
    SOfferLog& m_log;
    HRESULT m_answer;
    std::int32_t m_receive;
};

// An item of a type and address with a cause of transmission.
inline std::unique_ptr<CData> MakeItem(const TIOApi<CIOGlobals>& owner, std::uint16_t type, std::uint32_t ioa,
                                       std::uint8_t cot = 3)
{
    SIECDataUnitId id;
    id.typeId = static_cast<std::uint8_t>(type);
    id.vsq = 1;
    id.cot = cot;
    return std::make_unique<CData>(owner, id, type, ioa);
}
