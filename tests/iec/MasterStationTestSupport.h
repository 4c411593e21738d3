#pragma once
// A concrete controlled station for the tests of the class lists, the packing and the scan: its
// link operations record what they are given, and items are built by hand. CMasterStation104Fixture
// is a 104 host with two cause octets, a two-octet common address and three-octet IOAs.

#include "iec/CActivationControl.h"
#include "iec/CIEC.h"
#include "iec/CMasterStation.h"
#include "iec/EIECProtocol.h"
#include "iec/app/CData.h"
#include "iec/app/CDataQueue.h"
#include "kit/TComPtr.h"
#include "morvel/morvel.h"
#include "platform/Format.h"
#include "tests/iec/IECHostFixture.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class CTestMasterStation : public CMasterStation {
public:
    using CMasterStation::CMasterStation;
    using CMasterStation::SetBufferLimits;

    HRESULT SendFrame(const CIECFrame&) override { return S_OK; }
    HRESULT RespondToUserData(const CIECFrame&) override { return S_OK; }
    HRESULT SendNack(const CIECFrame&) override
    {
        Record("Nack");
        return E_FAIL;
    }
    HRESULT SendAck(const CIECFrame&, bool) override { return S_OK; }
    HRESULT SendUnsolicited(CDataQueue& items) override
    {
        m_unsolicitedItems.fetch_add(items.GetCount());
        if (m_recordUnsolicited) Record("Unsolicited " + Describe(items) + " from " + std::to_string(GetUnsolicitedClass()));
        return S_OK;
    }
    bool CanSend() override { return m_canSend; }

    // "type 1 vsq 0x8A: 1 2 3" (the ASDU type, the first item's VSQ, every IOA).
    static std::string Describe(const CDataQueue& items)
    {
        CDataQueueLock hold(items);
        if (items.GetList().empty()) return "empty";
        const CData* first = items.GetList().front();
        std::string text = platform::Format("type %u vsq 0x%02X:", unsigned{first->DataUnitId().typeId},
                                            unsigned{first->DataUnitId().vsq});
        for (const CData* item : items.GetList()) text += " " + std::to_string(item->GetIOA());
        return text;
    }

    std::vector<std::string> Calls()
    {
        std::lock_guard hold(m_lock);
        return m_calls;
    }
    void SetLinked(bool on)
    {
        CActivationControl::CLockControl guard(GetActivation());
        if (on) {
            guard.Set(EActivationFlags::LinkActive);
        } else {
            guard.Clear(EActivationFlags::LinkActive);
        }
    }
    bool m_canSend = true;
    bool m_recordUnsolicited = true;
    std::atomic<std::uint64_t> m_unsolicitedItems{0};

protected:
    ~CTestMasterStation() override = default;

private:
    void Record(std::string call)
    {
        std::lock_guard hold(m_lock);
        m_calls.push_back(std::move(call));
    }
    std::mutex m_lock;
    std::vector<std::string> m_calls;
};

inline TComPtr<CTestMasterStation> MakeMasterStation(CIEC& host, std::uint32_t n = 5)
{
    return TComPtr<CTestMasterStation>::Attach(new CTestMasterStation(host, SStationDataFields(n)));
}

// An item as a host write makes it: the spontaneous form, then the cause octet.
inline CData MakeItem(CMasterStation& station, std::uint16_t type, std::uint32_t ioa, std::uint8_t cot = 3,
                      std::uint32_t number = 1)
{
    HVALUE value = hvCreate();
    if (type == 13 || type == 36) {
        hvSetR32(value, static_cast<float>(number));
    } else {
        hvSetU32(value, number);
    }
    CData item(station, station.GetRecord(), type, ioa, value);
    hvRelease(value);
    item.DataUnitId().cot = cot;
    return item;
}

class CMasterStation104Fixture : public CIECHostFixture {
protected:
    void SetUp() override
    {
        CIECHostFixture::SetUp();
        Configure({{"IEC.Protocol", static_cast<std::uint32_t>(EIECProtocol::Slave104)},
                   {"IEC.Octets.COT", 2},
                   {"IEC.Octets.CommonAddress", 2},
                   {"IEC.Octets.INFOOBJ", 3}});
        ASSERT_NE(MakeHost(), nullptr);
    }
};
