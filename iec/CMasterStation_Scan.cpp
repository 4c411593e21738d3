#include "iec/CMasterStation.h"

#include "platform/CCriticalSectionLock.h"

HRESULT CMasterStation::CaptureAnalogValue(const CData& /*item*/, std::uint32_t /*intervalMs*/)
{
    return 1;
}

void CMasterStation::ReleaseCapturedValue(const CData& /*item*/) {}

void CMasterStation::DiscardInterrogationData(const char* /*text*/) {}

void CMasterStation::BlockAnalogScan(const char* /*reason*/) {}

void CMasterStation::UnblockAnalogScan(const char* /*reason*/) {}

void CMasterStation::FlushAnalogScan() {}

std::int32_t CMasterStation::GetBlockCount() const
{
    platform::CCriticalSectionLock guard(m_scanLock);
    return m_blockCount;
}

std::size_t CMasterStation::GetCapturedCount() const
{
    platform::CCriticalSectionLock guard(m_scanLock);
    return m_scanMap.size();
}
