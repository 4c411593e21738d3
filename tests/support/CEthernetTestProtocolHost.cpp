/*
 * Formats a posted event once, hands the text to the base class and keeps a copy that tests can
 * read or wait for. Posters append under m_recordLock and then signal m_changed; waiters recount
 * the list under the same lock. Nothing here removes an event, so counts run from construction.
 */
#include "tests/support/CEthernetTestProtocolHost.h"

#include "platform/Format.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>

CEthernetTestProtocolHost::CEthernetTestProtocolHost(CIOFactory& instance) : CTestProtocolHost(instance)
{
    SetFrameReceive(true);
}

HRESULT CEthernetTestProtocolHost::PostEvent(std::int32_t severity, std::int32_t source, std::int32_t code,
                                             const char* format, ...)
{
    if (!format) return E_POINTER;
    std::string text;
    va_list args;
    va_start(args, format);
    // A va_list can't be handed to the variadic base method, so the text is made here; passing it
    // on through "%s" keeps a percent sign in it from being read as a format.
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

std::vector<CEthernetTestProtocolHost::SEvent> CEthernetTestProtocolHost::Events()
{
    std::lock_guard hold(m_recordLock);
    return m_events;
}

std::size_t CEthernetTestProtocolHost::CountLocked(std::int32_t source, std::int32_t code) const
{
    std::size_t count = 0;
    for (const SEvent& event : m_events) count += (event.source == source && event.code == code) ? 1 : 0;
    return count;
}

bool CEthernetTestProtocolHost::WaitForEvent(std::int32_t source, std::int32_t code, std::size_t count,
                                             std::uint32_t boundMs)
{
    std::unique_lock hold(m_recordLock);
    // The count is checked before the first wait, so an event posted earlier satisfies it; at the
    // bound the last check decides.
    return m_changed.wait_for(hold, std::chrono::milliseconds(boundMs),
                              [&] { return CountLocked(source, code) >= count; });
}
