#include "tests/support/CTestStation.h"

#include "kit/CBuffer.h"
#include "morvel/morvel.h"
#include "platform/Wait.h"
#include "tests/support/HexOctets.h"

#include <chrono>

#include <new>

namespace {

std::atomic<std::int32_t> g_live{0};

} // namespace

CTestStation::CTestStation(CIEC& host, const SStationDataFields& record, std::shared_ptr<SGate> gate)
    : CStation(host, record), m_gate(std::move(gate))
{
    g_live.fetch_add(1);
}

CTestStation::~CTestStation()
{
    g_live.fetch_sub(1);
}

CIEC::StationMaker CTestStation::Maker(std::shared_ptr<SGate> gate)
{
    return [gate](CIEC& host, const SStationDataFields& record) -> CStation* {
        return new (std::nothrow) CTestStation(host, record, gate);
    };
}

std::int32_t CTestStation::LiveCount()
{
    return g_live.load();
}

void CTestStation::Record(std::string call)
{
    std::lock_guard lock(m_lock);
    m_calls.push_back(std::move(call));
}

std::vector<std::string> CTestStation::Calls()
{
    std::lock_guard lock(m_lock);
    return m_calls;
}

void CTestStation::OnDeactivated()
{
    Record("OnDeactivated");
}

bool CTestStation::ReadTag(HVALUE value, SIORequest* request)
{
    Record("ReadTag " + std::to_string(request ? request->m_n2 : 0));
    return hvSetI32(value, static_cast<std::int32_t>(GetStationId()));
}

bool CTestStation::WriteTag(HVALUE /*value*/, SIORequest* request)
{
    Record("WriteTag " + std::to_string(request ? request->m_n2 : 0));
    if (m_gate) {
        m_gate->entered.Set();
        m_gate->open.Wait(platform::kInfinite);
    }
    return m_writeResult.load();
}

HRESULT CTestStation::QueueReceivedFrame(const CBuffer& frame)
{
    Record("Frame " + std::to_string(frame.GetLength()));
    {
        std::lock_guard lock(m_lock);
        m_frames.push_back(HexOf(frame));
    }
    m_arrived.notify_all();
    return CStation::QueueReceivedFrame(frame);
}

bool CTestStation::ProcessReplyItems(const CBuffer& frame)
{
    Record("Reply " + std::to_string(frame.GetLength()));
    std::lock_guard lock(m_lock);
    m_replies.push_back(HexOf(frame));
    return true;
}

std::vector<std::string> CTestStation::Frames()
{
    std::lock_guard lock(m_lock);
    return m_frames;
}

std::vector<std::string> CTestStation::Replies()
{
    std::lock_guard lock(m_lock);
    return m_replies;
}

bool CTestStation::WaitForFrames(std::size_t count, std::uint32_t boundMs)
{
    std::unique_lock lock(m_lock);
    return m_arrived.wait_for(lock, std::chrono::milliseconds(boundMs), [&] { return m_frames.size() >= count; });
}
