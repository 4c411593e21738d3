/*
 * Acts as a minimal controlling station whose calls, frames, replies and items a test can read
 * back as text. A frame queued to it is noted and passed on to the base; OnUserData decodes user
 * data into items, notes each and offers it. In the other direction SendUserData builds a frame
 * and queues it for sending. Calls, texts and the activation hook share m_lock, the scripted
 * results are atomics, and one condition variable serves both waits.
 */
#include "tests/support/CTestStation.h"

#include "iec/CAppCommand.h"
#include "iec/CIECBufferReader.h"
#include "iec/CIECFrame.h"
#include "iec/app/CData.h"
#include "iec/app/CDataQueue.h"
#include "kit/CBuffer.h"
#include "morvel/morvel.h"
#include "platform/Wait.h"
#include "tests/support/HexOctets.h"

#include <chrono>

#include <new>

namespace {

// Raised in the constructor and lowered in the destructor; atomic, so stations may come and go on
// different threads.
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
    // The lambda holds a share of the gate, so all stations from one maker block on the same gate
    // and it lives as long as any of them needs it.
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
    CStation::OnDeactivated();
}

bool CTestStation::HasOwnPrimitives() const
{
    // Every station has its spontaneous-data and statistics primitives; a test adds the others.
    return GetPrimitives().size() > 2;
}

bool CTestStation::ReadTag(HVALUE value, SIORequest* request)
{
    Record("ReadTag " + std::to_string(request ? request->m_n2 : 0));
    if (HasOwnPrimitives()) return CStation::ReadTag(value, request);
    return hvSetI32(value, static_cast<std::int32_t>(GetStationId()));
}

bool CTestStation::WriteTag(HVALUE value, SIORequest* request)
{
    Record("WriteTag " + std::to_string(request ? request->m_n2 : 0));
    if (m_gate) {
        // Both events are manual-reset: once the test sets open, this write and later ones pass
        // until it is reset. The wait has no time limit, so a test that uses a gate must open it.
        m_gate->entered.Set();
        m_gate->open.Wait(platform::kInfinite);
    }
    if (HasOwnPrimitives()) return CStation::WriteTag(value, request);
    return m_writeResult.load();
}

HRESULT CTestStation::OnUserData(const CIECFrame& frame)
{
    Record("UserData " + std::to_string(frame.GetUserData().GetLength()));
    CIECBufferReader reader(frame.GetUserData());
    CDataQueue items;
    const bool parsed = ParseASDU(reader, items);
    // If the ASDU does not parse, no item is noted or offered, and the caller gets E_FAIL.
    if (parsed) {
        while (CData* item = items.RemoveHead()) {
            {
                std::lock_guard lock(m_lock);
                m_items.push_back(std::to_string(item->GetObjectType()) + ":" + std::to_string(item->GetIOA()));
            }
            // Waiters wake before the item is offered, so WaitForItems can return while
            // OfferReceivedItem is still to run.
            m_arrived.notify_all();
            OfferReceivedItem(*item);
            // RemoveHead hands the item over to this loop, which has to delete it once it was
            // offered.
            delete item;
        }
    }
    return parsed ? S_OK : E_FAIL;
}

HRESULT CTestStation::OnSlaveReceive(const CIECFrame& frame, bool /*handleNow*/)
{
    // A frame without user data has nothing to decode and counts as handled.
    if (frame.GetUserData().GetLength() == 0) return S_OK;
    return HandleUserData(frame);
}

void CTestStation::SetActivateHook(std::function<void(CTestStation&)> hook)
{
    std::lock_guard lock(m_lock);
    m_activateHook = std::move(hook);
}

void CTestStation::OnCommandEnded(CAppCommand& command)
{
    Record(std::string("CommandEnded ") + command.GetName());
}

bool CTestStation::PollData()
{
    // Polls are only counted, so they do not appear among the texts of Calls.
    m_polls.fetch_add(1);
    return true;
}

bool CTestStation::Activate()
{
    Record("Activate");
    std::function<void(CTestStation&)> hook;
    {
        std::lock_guard lock(m_lock);
        hook = m_activateHook;
    }
    // A hook takes over completely: m_activateResult is not looked at, and the result is whether
    // the hook left the Active flag set. It runs without m_lock, so it may call the station's
    // recording methods.
    if (hook) {
        hook(*this);
        return GetActivation().Has(EActivationFlags::Active);
    }
    if (!m_activateResult.load()) return false;
    GetActivation().Activate();
    OnActivated();
    return true;
}

bool CTestStation::SendUserData(CData* item, std::int32_t function)
{
    constexpr std::uint8_t kPrimary = 0x40;
    constexpr std::uint8_t kUserData = 3;
    CIECFrame frame(*this, &GetHost().GetFieldSizes());
    // A negative function selects user data, 3; otherwise the low four bits are used. With -1 and
    // a DIR bit of 0x80 the control octet is 0x40 + 0x03 + 0x80 = 0xC3, and with DIR inverted
    // 0x43.
    const std::uint8_t code = function < 0 ? kUserData : static_cast<std::uint8_t>(function & 0x0F);
    frame.SetControl(static_cast<std::uint8_t>(kPrimary | code | GetDirBit()));
    frame.SetLinkAddress(GetLinkAddress());
    // Without an item the frame goes out with a header and no user data.
    if (item) {
        CDataQueue one(item);
        if (!GetHost().App_AppendData(frame.GetUserData(), one)) return false;
    }
    return Succeeded(QueueSendFrame(frame));
}

void CTestStation::Disconnect(bool closeLink)
{
    // Only noted: the base is not called, and the activation stays as it was.
    Record(closeLink ? "Disconnect 1" : "Disconnect 0");
}

std::uint8_t CTestStation::GetDirBit()
{
    // A controlling station: DIR = 1 unless inverted.
    return GetInvertDIR() == 0 ? 0x80 : 0x00;
}

bool CTestStation::IsChannelUp()
{
    // Read once, so a SetChannelUp from another thread cannot fall between the two tests.
    const int up = m_channelUp.load();
    if (up < 0) return CStation::IsChannelUp();
    return up != 0;
}

std::vector<std::string> CTestStation::Items()
{
    std::lock_guard lock(m_lock);
    return m_items;
}

bool CTestStation::WaitForItems(std::size_t count, std::uint32_t boundMs)
{
    std::unique_lock lock(m_lock);
    // Frames signal the same condition variable, so the predicate counts the items again after
    // each wake-up.
    return m_arrived.wait_for(lock, std::chrono::milliseconds(boundMs), [&] { return m_items.size() >= count; });
}

HRESULT CTestStation::QueueReceivedFrame(const CBuffer& frame)
{
    Record("Frame " + std::to_string(frame.GetLength()));
    {
        std::lock_guard lock(m_lock);
        m_frames.push_back(HexOf(frame));
    }
    // The frame is noted and waiters are woken before the base queues it, so WaitForFrames shows
    // its arrival, not its handling.
    m_arrived.notify_all();
    return CStation::QueueReceivedFrame(frame);
}

bool CTestStation::ProcessReplyItems(const CBuffer& frame)
{
    // Must come before the lock below: Record takes m_lock itself, and a std::mutex cannot be
    // locked twice by one thread.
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
    // Returns false if fewer than count frames came within boundMs; frames noted before the call
    // are included.
    return m_arrived.wait_for(lock, std::chrono::milliseconds(boundMs), [&] { return m_frames.size() >= count; });
}
