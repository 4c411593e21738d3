#include "iec/CStation.h"

#include "iec/CIEC.h"
#include "iec/SIECPropertyTable.h"
#include "kit/CBuffer.h"
#include "kit/ELogCategory.h"
#include "platform/CCriticalSectionLock.h"
#include "platform/ThisThread.h"

#include <cerrno>
#include <new>

CStation::CStation(CIEC& host, const SStationDataFields& record)
    : CSafeHVALUE(host), m_record(record), m_displayName(record.DisplayName()), m_activation(*this), m_host(host)
{
    Log(ELogCategory::Driver, "%s: Created!\r\n", m_displayName.c_str());
}

CStation::~CStation()
{
    DiscardUnsentFrames();
    DiscardReceivedFrames();
    Log(ELogCategory::Driver, "%s: Destroyed\r\n", m_displayName.c_str());
}

ULONG CStation::AddRef()
{
    return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1;
}

ULONG CStation::Release()
{
    const ULONG left = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
}

void CStation::OnDeactivated() {}

bool CStation::ReadTag(HVALUE /*value*/, SIORequest* /*request*/)
{
    return false;
}

bool CStation::WriteTag(HVALUE /*value*/, SIORequest* /*request*/)
{
    return false;
}

HRESULT CStation::QueueReceivedFrame(const CBuffer& frame)
{
    return QueueFrame(m_receiveLock, m_received, frame);
}

bool CStation::ProcessReplyItems(const CBuffer& /*frame*/)
{
    return false;
}

HRESULT CStation::QueueSendFrame(const CBuffer& frame)
{
    return QueueFrame(m_sendLock, m_unsent, frame);
}

HRESULT CStation::QueueFrame(platform::CCriticalSection& lock, FrameQueue& queue, const CBuffer& frame)
{
    try {
        const std::uint8_t* octets = frame.GetData();
        std::vector<std::uint8_t> copy(octets, octets + frame.GetLength());
        {
            platform::CCriticalSectionLock guard(lock);
            queue.push_back(std::move(copy));
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    Wake();
    return S_OK;
}

std::uint32_t CStation::DrainQueue(platform::CCriticalSection& lock, FrameQueue& queue)
{
    FrameQueue taken;
    {
        platform::CCriticalSectionLock guard(lock);
        taken.swap(queue);
    }
    return static_cast<std::uint32_t>(taken.size());
}

void CStation::DiscardUnsentFrames()
{
    const std::uint32_t count = DrainQueue(m_sendLock, m_unsent);
    if (count != 0) Log(ELogCategory::Driver, "Discarded %u unsent frames!\r\n", count);
}

void CStation::DiscardReceivedFrames()
{
    const std::uint32_t count = DrainQueue(m_receiveLock, m_received);
    if (count != 0) Log(ELogCategory::Driver, "Discarded last %u received frames!\r\n", count);
}

std::uint32_t CStation::GetReceivedFrameCount()
{
    platform::CCriticalSectionLock guard(m_receiveLock);
    return static_cast<std::uint32_t>(m_received.size());
}

std::uint32_t CStation::GetUnsentFrameCount()
{
    platform::CCriticalSectionLock guard(m_sendLock);
    return static_cast<std::uint32_t>(m_unsent.size());
}

void CStation::RequestDisconnect()
{
    m_disconnectRequest.exchange(1, std::memory_order_acq_rel);
    Wake();
}

std::uint32_t CStation::TakeDisconnectRequest()
{
    return m_disconnectRequest.exchange(0, std::memory_order_acq_rel);
}

void CStation::Wake()
{
    m_wakeEvent.Set();
}

bool CStation::IsThreadRunning() const
{
    return m_thread.IsRunning();
}

bool CStation::StartThread()
{
    std::lock_guard hold(m_threadLock);
    if (m_threadStopped) return false;
    if (m_threadStarted) return true;
    bool started = false;
    try {
        started = m_thread.Start([this] { return ThreadEntry(); }, "station", true);
    } catch (...) {
        started = false;
    }
    if (!started) {
        Log(ELogCategory::Driver, "Station:  failed to create I/O thread (err=%u)\r\n", static_cast<unsigned>(errno));
        return false;
    }
    m_threadStarted = true;
    m_thread.Resume();
    m_startedEvent.Wait(platform::kInfinite);
    return true;
}

void CStation::StopThread()
{
    std::lock_guard hold(m_threadLock);
    m_threadStopped = true;
    if (!m_threadStarted) return;
    m_run.store(false, std::memory_order_release);
    m_wakeEvent.Set();
    m_thread.Join(platform::kInfinite);
    m_threadStarted = false;
}

std::uint32_t CStation::ThreadEntry()
{
    m_run.store(true, std::memory_order_release);
    m_startedEvent.Set();
    try {
        RunThread();
    } catch (...) {
        Log(ELogCategory::Driver, "%s: I/O thread ended by an exception\r\n", m_displayName.c_str());
    }
    DiscardUnsentFrames();
    DiscardReceivedFrames();
    return 0;
}

std::uint32_t CStation::ReadBasePeriod() const
{
    const std::uint32_t period = SIECPropertyTable::Get().SlavePollTime.GetNumber(m_host.GetConfig());
    return period < kMinimumPollMs ? kMinimumPollMs : period;
}

bool CStation::WaitForWake(std::uint32_t milliseconds)
{
    if (!IsRunFlagSet()) return false;
    return m_wakeEvent.Wait(milliseconds);
}

void CStation::RunThread()
{
    const std::uint32_t period = ReadBasePeriod();
    while (IsRunFlagSet()) {
        TakeDisconnectRequest();
        WaitForWake(period);
    }
}
