#include "iec/CSlave101.h"

#include "iec/CIEC.h"

CSlave101::CSlave101(CIEC& host, const SStationDataFields& record) : CSlaveStation(host, record) {}

CSlave101::~CSlave101() = default;

HRESULT CSlave101::OnSlaveReceive(const CIECFrame& /*frame*/, bool /*handleNow*/)
{
    return E_FAIL;
}

void CSlave101::Poll(std::uint32_t& waitMs)
{
    CSlaveStation::Poll(waitMs);
}

HRESULT CSlave101::HandleIndication(const CIECFrame& /*frame*/)
{
    return E_FAIL;
}

void CSlave101::OnInterfaceDisconnected() {}

HRESULT CSlave101::OnResetLink(const CIECFrame& /*frame*/)
{
    return E_FAIL;
}

HRESULT CSlave101::SendLinkStatus()
{
    return E_FAIL;
}

HRESULT CSlave101::SendAck(const CIECFrame& /*frame*/, bool /*allowSingleCharacter*/)
{
    return E_FAIL;
}

HRESULT CSlave101::SendNack(const CIECFrame& /*frame*/)
{
    return E_FAIL;
}

HRESULT CSlave101::SendSecondary(const CIECFrame& /*answer*/)
{
    return E_FAIL;
}

HRESULT CSlave101::ResendLastAnswer()
{
    return E_FAIL;
}
