#include "iec/CMasterStation.h"

#include "iec/CActivationControl.h"
#include "iec/CIEC.h"
#include "iec/CIECBufferReader.h"
#include "iec/CIECFrame.h"
#include "iec/EIECProtocol.h"
#include "iec/app/CData.h"
#include "iec/app/CTagPrimitive.h"
#include "kit/ELogCategory.h"

CMasterStation::CMasterStation(CIEC& host, const SStationDataFields& record)
    : CStation(host, record), m_scanTimer(host)
{
    CActivationControl::CLockControl guard(GetActivation());
    guard.Set(EActivationFlags::AlwaysActive);
    guard.Set(EActivationFlags::Active);
}

CMasterStation::~CMasterStation() = default;

void CMasterStation::Poll(std::uint32_t& waitMs)
{
    CStation::Poll(waitMs);
}

HRESULT CMasterStation::OnUserData(const CIECFrame& frame)
{
    return SendNack(frame);
}

bool CMasterStation::Activate()
{
    return true;
}

bool CMasterStation::SendUserData(CData* /*item*/, std::int32_t /*function*/)
{
    return false;
}

void CMasterStation::OnActivated()
{
    CStation::OnActivated();
}

void CMasterStation::Disconnect(bool /*closeLink*/) {}

bool CMasterStation::ProcessReplyItems(const CBuffer& /*userData*/)
{
    return false;
}

void CMasterStation::OnInterfaceDisconnected() {}

void CMasterStation::OnItemSent(CData* /*item*/) {}

bool CMasterStation::PollData()
{
    return true;
}

std::uint8_t CMasterStation::GetDirBit()
{
    return GetInvertDIR() != 0 ? 0x80 : 0;
}

bool CMasterStation::CanSend()
{
    return true;
}
