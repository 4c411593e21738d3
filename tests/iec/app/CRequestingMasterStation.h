#pragma once
// A controlled station for the tests of the controlled-side primitives: its link operations record
// what they were asked ("Ack 1", "Nack", "Respond", "Frame", "Unsolicited") and succeed. Requests are
// built as the master would send them: one item encoded into a frame's ASDU (optionally with its
// last octets replaced), decoded again by the station, and offered to the primitives in list order.

#include "iec/CIEC.h"
#include "iec/CIECBufferReader.h"
#include "iec/CIECFrame.h"
#include "iec/CMasterStation.h"
#include "iec/app/CData.h"
#include "iec/app/CDataQueue.h"
#include "iec/app/CTagPrimitive.h"
#include "kit/CBuffer.h"
#include "kit/TComPtr.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CRequestingMasterStation : public CMasterStation {
public:
    using CMasterStation::CMasterStation;
    using CMasterStation::SetBufferLimits;

    static TComPtr<CRequestingMasterStation> Make(CIEC& host, std::uint32_t n)
    {
        return TComPtr<CRequestingMasterStation>::Attach(new CRequestingMasterStation(host, SStationDataFields(n)));
    }

    HRESULT SendFrame(const CIECFrame&) override { return Record("Frame"); }
    HRESULT RespondToUserData(const CIECFrame&) override { return Record("Respond"); }
    HRESULT SendNack(const CIECFrame&) override { return Record("Nack"); }
    HRESULT SendAck(const CIECFrame&, bool allowSingle) override { return Record(allowSingle ? "Ack 1" : "Ack 0"); }
    HRESULT SendUnsolicited(CDataQueue&) override { return Record("Unsolicited"); }

    std::vector<std::string> Calls()
    {
        std::lock_guard hold(m_lock);
        return m_calls;
    }

    // The frame of one request item; tail, when not empty, replaces the ASDU's last octets.
    std::unique_ptr<CIECFrame> FrameOf(CData& item, const std::vector<std::uint8_t>& tail = {})
    {
        auto frame = std::make_unique<CIECFrame>(*this, &GetHost().GetFieldSizes());
        CDataQueue one(&item);
        if (!GetHost().App_AppendData(frame->GetUserData(), one)) return nullptr;
        CBuffer& data = frame->GetUserData();
        if (tail.size() <= data.GetLength()) {
            for (std::size_t i = 0; i < tail.size(); ++i) data.GetData()[data.GetLength() - tail.size() + i] = tail[i];
        }
        return frame;
    }

    // Decodes the frame and offers its one item as the station does: the result of the primitive
    // that took it, or kNotDecoded / kNotTaken.
    static constexpr HRESULT kNotDecoded = static_cast<HRESULT>(0x80040001u);
    static constexpr HRESULT kNotTaken = static_cast<HRESULT>(0x80040002u);
    HRESULT Offer(const CIECFrame& frame)
    {
        CIECBufferReader reader(frame.GetUserData());
        CDataQueue items;
        if (!ParseASDU(reader, items) || items.GetCount() != 1) return kNotDecoded;
        std::unique_ptr<CData> item(items.RemoveHead());
        for (CTagPrimitive* primitive : GetPrimitives()) {
            const HRESULT answer = primitive->OnIndication(frame, *item);
            if (answer != CTagPrimitive::kNotMine) return answer;
        }
        return kNotTaken;
    }

    // The class 2 list taken out, oldest first.
    std::vector<std::unique_ptr<CData>> TakeClass2()
    {
        std::vector<std::unique_ptr<CData>> out;
        while (CData* item = GetClass2List().RemoveHead()) out.emplace_back(item);
        return out;
    }

protected:
    ~CRequestingMasterStation() override = default;

private:
    HRESULT Record(const char* call)
    {
        std::lock_guard hold(m_lock);
        m_calls.emplace_back(call);
        return S_OK;
    }

    std::mutex m_lock;
    std::vector<std::string> m_calls;
};
