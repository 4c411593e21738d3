#pragma once
// A controlled station for the tests of the controlled-side primitives: the link's answers are
// recorded as texts ("Ack 1", "Nack", "Respond", "Frame", "Unsolicited 2"), each giving S_OK, and
// the class lists can be emptied into a readable form.
//
//     auto station = MakeTestMasterStation(*host, 5);
//     primitive.OnIndication(station->Frame(), *item);
//     station->TakeClass2();      // {"7 45:100 (value)"} cause, type id and IOA of each item

#include "iec/CIEC.h"
#include "iec/CIECFrame.h"
#include "iec/CMasterStation.h"
#include "iec/app/CData.h"
#include "kit/TComPtr.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CTestMasterStation : public CMasterStation {
public:
    using CMasterStation::CMasterStation;

    HRESULT SendFrame(const CIECFrame&) override { return Record("Frame"); }
    HRESULT RespondToUserData(const CIECFrame&) override { return Record("Respond"); }
    HRESULT SendNack(const CIECFrame&) override { return Record("Nack"); }
    HRESULT SendAck(const CIECFrame&, bool allowSingleCharacter) override
    {
        return Record(allowSingleCharacter ? "Ack 1" : "Ack 0");
    }
    HRESULT SendUnsolicited(CDataQueue& items) override
    {
        return Record("Unsolicited " + std::to_string(items.GetCount()));
    }

    // A received frame to hand to the primitives (its contents do not matter to them).
    const CIECFrame& Frame()
    {
        if (!m_frame) m_frame = std::make_unique<CIECFrame>(*this, &GetHost().GetFieldSizes());
        return *m_frame;
    }

    std::vector<std::string> Calls()
    {
        std::lock_guard hold(m_lock);
        return m_calls;
    }

    // The items of the class 2 list, taken out oldest first.
    std::vector<std::unique_ptr<CData>> TakeClass2()
    {
        std::vector<std::unique_ptr<CData>> items;
        while (CData* item = GetClass2List().RemoveHead()) items.emplace_back(item);
        return items;
    }

protected:
    ~CTestMasterStation() override = default;

private:
    HRESULT Record(std::string call)
    {
        std::lock_guard hold(m_lock);
        m_calls.push_back(std::move(call));
        return S_OK;
    }

    std::unique_ptr<CIECFrame> m_frame;
    std::mutex m_lock;
    std::vector<std::string> m_calls;
};

inline TComPtr<CTestMasterStation> MakeTestMasterStation(CIEC& host, std::uint32_t n)
{
    return TComPtr<CTestMasterStation>::Attach(new CTestMasterStation(host, SStationDataFields(n)));
}

// A command item as the codec gives it for a received object: the data unit identifier (VSQ 1,
// the cause, common address), object type, IOA, the quality word and the value.
inline std::unique_ptr<CData> MakeReceivedItem(const CStation& station, std::uint16_t type, std::uint32_t ioa,
                                               std::uint8_t cot, std::uint32_t quality = 0)
{
    SIECDataUnitId id;
    id.typeId = static_cast<std::uint8_t>(type);
    id.vsq = 1;
    id.cot = cot;
    id.commonAddress = static_cast<std::uint16_t>(station.GetCommonAddress());
    auto item = std::make_unique<CData>(station, id, type, ioa);
    item->SetQuality(quality);
    return item;
}
