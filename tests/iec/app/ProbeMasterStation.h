#pragma once
// A controlled station for the tests of the controlled-side primitives: the link operations do
// nothing (no frame leaves), the class lists, the analog scan and the primitives are the real ones.

#include "iec/CMasterStation.h"
#include "iec/SStationDataFields.h"
#include "kit/TComPtr.h"

class CProbeMasterStation : public CMasterStation {
public:
    using CMasterStation::CMasterStation;
    using CMasterStation::SetBufferLimits;

    HRESULT SendFrame(const CIECFrame&) override { return S_OK; }
    HRESULT RespondToUserData(const CIECFrame&) override { return S_OK; }
    HRESULT SendNack(const CIECFrame&) override { return S_OK; }
    HRESULT SendAck(const CIECFrame&, bool) override { return S_OK; }
    HRESULT SendUnsolicited(CDataQueue&) override { return S_OK; }

protected:
    ~CProbeMasterStation() override = default;
};

inline TComPtr<CProbeMasterStation> MakeProbeMasterStation(CIEC& host, std::uint32_t n)
{
    auto station = TComPtr<CProbeMasterStation>::Attach(new CProbeMasterStation(host, SStationDataFields(n)));
    host.OnStationCreated(*station);
    return station;
}
