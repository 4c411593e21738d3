#include "iec/CMasterStation.h"

#include "iec/app/CData.h"

thread_local std::vector<CData*>* CMasterStation::t_deferred = nullptr;

void CMasterStation::CListOwner::OnItemSent(CData* item)
{
    m_station.OnItemSent(item);
}

HRESULT CMasterStation::AddClass1Event(const CData& item)
{
    return AddClassEvent(0, item);
}

HRESULT CMasterStation::AddClass2Event(const CData& item)
{
    return AddClassEvent(1, item);
}

HRESULT CMasterStation::AddClassEvent(std::uint32_t /*index*/, const CData& /*item*/)
{
    return 1;
}

void CMasterStation::QueueNewData(CDataQueue& /*list*/, std::uint8_t /*cot*/, std::uint16_t /*typeId*/,
                                  std::uint32_t /*ioa*/, std::uint32_t /*value*/, bool /*atHead*/)
{
}

HRESULT CMasterStation::QueueCopyWithCot(const CData& /*item*/, CDataQueue& /*list*/, std::uint8_t /*cot*/,
                                         const char* /*text*/)
{
    return E_OUTOFMEMORY;
}

void CMasterStation::StripTimeTags(CDataQueue& /*list*/) {}

bool CMasterStation::TakeClassData(CDataQueue& out, std::uint32_t /*classes*/, std::uint32_t* takenFrom)
{
    if (takenFrom) *takenFrom = 0;
    return !out.IsEmpty();
}

void CMasterStation::PackSequence(CData* /*first*/, CDataQueue& /*out*/, CDataQueue& /*source*/) {}

std::uint8_t CMasterStation::GetAcdBit() const
{
    return m_class1.IsEmpty() ? 0 : kAcdBit;
}

void CMasterStation::RequeueAtHead(std::uint32_t /*classNumber*/, CDataQueue& /*items*/) {}

void CMasterStation::OnBuildFailed(const CDataQueue& /*items*/) {}

int CMasterStation::ComputeRoom(std::int32_t /*protocol*/, std::int32_t /*maxPacketSize*/,
                                const SIECFieldSizes& /*sizes*/)
{
    return 0;
}

SClassBufferStats CMasterStation::GetClassBufferStats() const
{
    return {};
}
