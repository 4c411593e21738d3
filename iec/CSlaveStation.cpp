#include "iec/CSlaveStation.h"

#include "iec/CIEC.h"
#include "iec/CIECFrame.h"
#include "platform/CCriticalSectionLock.h"

CSlaveStation::CSlaveStation(CIEC& host, const SStationDataFields& record)
    : CSlave(host, record), m_appLayerThread(*this)
{
}

CSlaveStation::~CSlaveStation() = default;

HRESULT CSlaveStation::OnUserData(const CIECFrame& /*frame*/)
{
    return E_NOTIMPL;
}

void CSlaveStation::Disconnect(bool /*closeLink*/) {}

std::uint8_t CSlaveStation::GetDirBit()
{
    return 0;
}

HRESULT CSlaveStation::PushIndicationFrame(const CIECFrame& /*frame*/)
{
    return E_FAIL;
}

std::unique_ptr<CIECFrame> CSlaveStation::TakeIndicationFrame()
{
    platform::CCriticalSectionLock guard(m_indicationLock);
    return std::move(m_indication);
}

bool CSlaveStation::HasIndicationFrame()
{
    platform::CCriticalSectionLock guard(m_indicationLock);
    return m_indication != nullptr;
}
