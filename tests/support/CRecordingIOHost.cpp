/*
 * Notes the host callbacks it gets during a test and lets the test wait for them. The logs,
 * counters and stored functions are guarded by one lock, since callbacks and queries may run on
 * different threads; new events and processed frames are followed by a notification that wakes the
 * waits. Stored functions are copied under the lock and called after it is released. The queries
 * hand out copies, so a test can examine them while callbacks go on.
 */
#include "tests/support/CRecordingIOHost.h"

#include "kit/CBuffer.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <utility>

void CRecordingIOHost::SetReadFrame(ReadFrameFunction reader)
{
    std::lock_guard lock(m_lock);
    m_reader = std::move(reader);
}

void CRecordingIOHost::SetProcessHook(ProcessFunction hook)
{
    std::lock_guard lock(m_lock);
    m_processHook = std::move(hook);
}

void CRecordingIOHost::SetEventMark(MarkFunction mark)
{
    std::lock_guard lock(m_lock);
    m_mark = std::move(mark);
}

HRESULT CRecordingIOHost::OnConnected()
{
    {
        std::lock_guard lock(m_lock);
        ++m_connected;
        m_calls.emplace_back("OnConnected");
    }
    m_changed.notify_all();
    return S_OK;
}

HRESULT CRecordingIOHost::OnDisconnected()
{
    {
        std::lock_guard lock(m_lock);
        ++m_disconnected;
        m_calls.emplace_back("OnDisconnected");
    }
    m_changed.notify_all();
    return S_OK;
}

HRESULT CRecordingIOHost::CanReceive()
{
    {
        std::lock_guard lock(m_lock);
        ++m_canReceiveCalls;
    }
    return m_canReceive.load();
}

HRESULT CRecordingIOHost::OnBeforeSend(CBuffer& frame)
{
    Record("OnBeforeSend " + Hex(frame));
    return S_OK;
}

// Counted without a notification, since neither wait looks at this number.
HRESULT CRecordingIOHost::OnReceived(CBuffer&)
{
    {
        std::lock_guard lock(m_lock);
        ++m_received;
    }
    return S_OK;
}

HRESULT CRecordingIOHost::ProcessFrame(CBuffer& frame)
{
    // Read once, so a change of the flag during the call cannot log a frame whose hex text was not
    // made.
    const bool record = m_recordFrames.load();
    const std::string hex = record ? Hex(frame) : std::string();
    ProcessFunction hook;
    {
        std::lock_guard lock(m_lock);
        // Counts with recording off too, so WaitForProcessed works in runs that keep no frame
        // text.
        ++m_processedCount;
        if (record) {
            m_processed.push_back(hex);
            m_calls.push_back("ProcessFrame " + hex);
        }
        hook = m_processHook;
    }
    // Waiters are woken before the hook runs: a processed count of 1 does not mean that the hook
    // for that frame has finished.
    m_changed.notify_all();
    // Called without the lock, so the hook may use methods that take it, such as Events.
    if (hook) hook(frame);
    return S_OK;
}

HRESULT CRecordingIOHost::ReadFrame(CBuffer& frame, CBuffer& request)
{
    ReadFrameFunction reader;
    {
        std::lock_guard lock(m_lock);
        reader = m_reader;
    }
    if (reader) return reader(frame, request);

    IIOInterface* channel = m_channel.load();
    if (!channel) return E_FAIL;
    // The default framing is one length octet and then that many octets: 03 AA BB CC appends AA BB
    // CC to frame. A length of 0 succeeds and leaves frame as it was.
    std::uint8_t length = 0;
    HRESULT hr = channel->ReadByte(&length);
    if (Failed(hr)) return hr;
    if (length == 0) return S_OK;
    std::uint8_t* room = nullptr;
    hr = frame.AppendSpace(length, &room);
    if (Failed(hr)) return hr;
    return channel->Read(room, length);
}

HRESULT CRecordingIOHost::PostEvent(std::int32_t severity, std::int32_t source, std::int32_t code,
                                    const char* format, ...)
{
    if (!format) return E_POINTER;
    char text[1024];
    va_list args;
    va_start(args, format);
    // Longer texts are cut to 1023 characters plus the terminator.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    MarkFunction mark;
    {
        std::lock_guard lock(m_lock);
        mark = m_mark;
    }
    // Called without the lock, so the mark function may query the host. When none is set, the
    // event carries 0.
    const std::uint32_t marked = mark ? mark() : 0;
    {
        std::lock_guard lock(m_lock);
        m_events.push_back({severity, source, code, text, marked});
        m_calls.push_back("PostEvent " + std::to_string(code));
    }
    m_changed.notify_all();
    return S_OK;
}

HRESULT CRecordingIOHost::OnSent(CBuffer& frame)
{
    Record("OnSent " + Hex(frame));
    return S_OK;
}

std::vector<CRecordingIOHost::SEvent> CRecordingIOHost::Events()
{
    std::lock_guard lock(m_lock);
    return m_events;
}

std::vector<std::int32_t> CRecordingIOHost::EventCodes()
{
    std::lock_guard lock(m_lock);
    std::vector<std::int32_t> codes;
    for (const SEvent& event : m_events) codes.push_back(event.code);
    return codes;
}

std::vector<std::string> CRecordingIOHost::Calls()
{
    std::lock_guard lock(m_lock);
    return m_calls;
}

std::vector<std::string> CRecordingIOHost::ProcessedFrames()
{
    std::lock_guard lock(m_lock);
    return m_processed;
}

std::uint32_t CRecordingIOHost::ConnectedCount()
{
    std::lock_guard lock(m_lock);
    return m_connected;
}

std::uint32_t CRecordingIOHost::DisconnectedCount()
{
    std::lock_guard lock(m_lock);
    return m_disconnected;
}

std::uint32_t CRecordingIOHost::ReceivedCount()
{
    std::lock_guard lock(m_lock);
    return m_received;
}

std::uint32_t CRecordingIOHost::CanReceiveCount()
{
    std::lock_guard lock(m_lock);
    return m_canReceiveCalls;
}

// Zeroes what the waits count, so a later WaitForEvent needs new events; the reader, hook, mark
// and channel stay set.
void CRecordingIOHost::Clear()
{
    std::lock_guard lock(m_lock);
    m_events.clear();
    m_calls.clear();
    m_processed.clear();
    m_connected = 0;
    m_disconnected = 0;
    m_received = 0;
    m_canReceiveCalls = 0;
    m_processedCount = 0;
}

bool CRecordingIOHost::WaitForEvent(std::int32_t code, std::uint32_t count, std::uint32_t boundMs)
{
    std::unique_lock lock(m_lock);
    // Events already stored count, so one posted before the call can satisfy the wait at once.
    return m_changed.wait_for(lock, std::chrono::milliseconds(boundMs),
                              [&] { return CountEventsLocked(code) >= count; });
}

bool CRecordingIOHost::WaitForProcessed(std::uint64_t count, std::uint32_t boundMs)
{
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(boundMs), [&] { return m_processedCount >= count; });
}

std::uint64_t CRecordingIOHost::ProcessedCount()
{
    std::lock_guard lock(m_lock);
    return m_processedCount;
}

std::string CRecordingIOHost::Hex(const CBuffer& buffer)
{
    std::string text;
    // Room for a space, two digits and the terminator; the octets 10 and 0B become "10 0B".
    char octet[4];
    for (std::uint32_t i = 0; i < buffer.GetLength(); ++i) {
        std::snprintf(octet, sizeof octet, i == 0 ? "%02X" : " %02X", buffer.GetData()[i]);
        text += octet;
    }
    return text;
}

void CRecordingIOHost::Record(const std::string& call)
{
    {
        std::lock_guard lock(m_lock);
        m_calls.push_back(call);
    }
    m_changed.notify_all();
}

// Takes no lock itself: the caller must hold m_lock, as the predicate in WaitForEvent does.
std::uint32_t CRecordingIOHost::CountEventsLocked(std::int32_t code) const
{
    std::uint32_t count = 0;
    for (const SEvent& event : m_events) {
        if (event.code == code) ++count;
    }
    return count;
}
