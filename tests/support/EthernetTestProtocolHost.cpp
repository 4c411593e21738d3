/*
 * Moves length-prefixed frames over a channel and keeps records that a test can wait on. ReadFrame
 * takes a frame off the channel and ProcessFrame stores it as text, while SendFrame builds the
 * same framing for the other direction. Frames and events share m_recordLock, and each addition
 * notifies m_changed, on which the wait methods check their counts again.
 */
#include "tests/support/EthernetTestProtocolHost.h"

#include "kit/IIOInterface.h"
#include "kit/STransactCounters.h"
#include "kit/TComPtr.h"
#include "platform/Format.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>

CEthernetTestProtocolHost::CEthernetTestProtocolHost(CIOFactory& instance) : CTestProtocolHost(instance) {}

HRESULT CEthernetTestProtocolHost::CanReceive()
{
    return S_OK;
}

HRESULT CEthernetTestProtocolHost::ReadFrame(CBuffer& frame, CBuffer&)
{
    // The length octet gets its own buffer, so frame holds the payload alone: 03 68 01 02 gives 68
    // 01 02.
    CBuffer lengthOctet;
    std::uint8_t length = 0;
    const HRESULT hr = sgetc(lengthOctet, &length);
    if (Failed(hr)) return hr;
    // A zero length is a valid empty frame; frame is left as it was passed in.
    if (length == 0) return S_OK;
    return sgets(frame, length);
}

HRESULT CEthernetTestProtocolHost::ProcessFrame(CBuffer& frame)
{
    std::string text;
    for (std::uint32_t i = 0; i < frame.GetLength(); ++i) {
        char octet[4];
        std::snprintf(octet, sizeof octet, i == 0 ? "%02X" : " %02X", static_cast<unsigned>(*frame.At(i)));
        text += octet;
    }
    {
        std::lock_guard hold(m_recordLock);
        m_frames.push_back(text);
    }
    // Notified after the lock is released, so a woken test need not wait for it.
    m_changed.notify_all();
    return S_OK;
}

HRESULT CEthernetTestProtocolHost::PostEvent(std::int32_t severity, std::int32_t source, std::int32_t code,
                                             const char* format, ...)
{
    if (!format) return E_POINTER;
    std::string text;
    va_list args;
    va_start(args, format);
    // Formatted once here and handed on through "%s", since a percent sign in the finished text
    // would otherwise be read as a conversion.
    platform::FormatV(text, format, args);
    va_end(args);
    // Queued first, so that a test woken by the record finds the row in the queue too.
    const HRESULT hr = CTestProtocolHost::PostEvent(severity, source, code, "%s", text.c_str());
    {
        std::lock_guard hold(m_recordLock);
        m_events.push_back({severity, source, code, text});
    }
    m_changed.notify_all();
    return hr;
}

HRESULT CEthernetTestProtocolHost::SendFrame(const std::vector<std::uint8_t>& octets)
{
    // One length octet can state at most 255. An empty vector passes and sends the single octet
    // 00.
    if (octets.size() > 255) return E_INVALIDARG;
    TComPtr<IIOInterface> channel;
    const HRESULT got = GetInterface(channel.Put());
    if (Failed(got)) return got;
    CBuffer frame;
    frame.AppendByte(static_cast<std::uint8_t>(octets.size()));
    if (!octets.empty()) frame.AppendBytes(octets.data(), static_cast<std::uint32_t>(octets.size()));
    STransactCounters counters;
    return channel->Transact(&frame, nullptr, &counters);
}

std::vector<std::string> CEthernetTestProtocolHost::Frames()
{
    std::lock_guard hold(m_recordLock);
    return m_frames;
}

std::vector<CEthernetTestProtocolHost::SEvent> CEthernetTestProtocolHost::Events()
{
    std::lock_guard hold(m_recordLock);
    return m_events;
}

// The caller must hold m_recordLock; locking it again here would deadlock, as the mutex is not
// recursive.
std::size_t CEthernetTestProtocolHost::CountLocked(std::int32_t source, std::int32_t code) const
{
    std::size_t count = 0;
    for (const SEvent& event : m_events) count += (event.source == source && event.code == code) ? 1 : 0;
    return count;
}

// Counts from construction, as the records are not cleared: after two frames, waiting for one more
// needs a count of 3.
bool CEthernetTestProtocolHost::WaitForFrames(std::size_t count, std::uint32_t boundMs)
{
    std::unique_lock hold(m_recordLock);
    return m_changed.wait_for(hold, std::chrono::milliseconds(boundMs), [&] { return m_frames.size() >= count; });
}

bool CEthernetTestProtocolHost::WaitForEvent(std::int32_t source, std::int32_t code, std::size_t count,
                                             std::uint32_t boundMs)
{
    std::unique_lock hold(m_recordLock);
    return m_changed.wait_for(hold, std::chrono::milliseconds(boundMs),
                              [&] { return CountLocked(source, code) >= count; });
}
