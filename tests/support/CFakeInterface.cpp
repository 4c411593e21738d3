/*
 * Answers channel calls from values the test has set, and counts or records many of them for the
 * test to check. Setters, channel calls and record getters meet only in the members behind m_lock,
 * so a script change takes effect from the next call. Octets and pending calls are used up as they
 * are served; the state, statistics and failure code stay until set again, except that Stop
 * changes the state.
 */
#include "tests/support/CFakeInterface.h"

#include "kit/STransactCounters.h"
#include "platform/Clock.h"

HRESULT CFakeInterface::Stop()
{
    std::lock_guard hold(m_lock);
    ++m_stopCalls;
    m_state = EPhysicalLayerState::Stopped;
    // Both kinds of pending script end here, so a GetStatus after Stop gives S_OK with Stopped.
    // Octets not yet read stay queued.
    m_pendingCalls = 0;
    m_pendingByTime = false;
    return S_OK;
}

HRESULT CFakeInterface::Transact(CBuffer* /*send*/, CBuffer* /*reply*/, STransactCounters* counters)
{
    if (counters) {
        *counters = STransactCounters{};
        // The other counters were reset just before, so a caller reusing its structure sees no
        // figures from an earlier call.
        counters->SendFailures = 1;
    }
    return E_FAIL;
}

HRESULT CFakeInterface::ReadByte(std::uint8_t* octet)
{
    if (!octet) return E_POINTER;
    std::lock_guard hold(m_lock);
    if (m_octets.empty()) return m_readFailure;
    *octet = m_octets.front();
    m_octets.pop_front();
    return S_OK;
}

HRESULT CFakeInterface::Read(std::uint8_t* buffer, std::uint32_t count)
{
    if (!buffer) return E_POINTER;
    std::lock_guard hold(m_lock);
    // The size is checked before the first octet is taken, so a short queue stays whole: with 3
    // octets scripted, a Read of 4 fails and a Read of 3 still succeeds. A count of 0 succeeds
    // even on an empty queue.
    if (m_octets.size() < count) return m_readFailure;
    for (std::uint32_t i = 0; i < count; ++i) {
        buffer[i] = m_octets.front();
        m_octets.pop_front();
    }
    return S_OK;
}

HRESULT CFakeInterface::GetProperty(std::uint16_t n3, std::uint16_t n4, SIORequest* request, HVALUE value)
{
    std::lock_guard hold(m_lock);
    // Answered before the recording below, so state queries don't show up in PropertyCalls.
    if (n3 == 0 && n4 == 2) {
        return hvSetI32(value, static_cast<std::int32_t>(m_state)) ? S_OK : E_FAIL;
    }
    // A null request is recorded as operation 0, the same text as a request whose operation is 0.
    m_propertyCalls.push_back("GetProperty(" + std::to_string(n3) + "," + std::to_string(n4) + "," +
                              std::to_string(request ? request->m_operation : 0) + ")");
    // For example, n3 2 and n4 5 give 2005. The result of the set is not looked at here, unlike
    // for the state above.
    hvSetU32(value, std::uint32_t{n3} * 1000u + n4);
    return S_OK;
}

HRESULT CFakeInterface::SetProperty(std::uint16_t n3, std::uint16_t n4, SIORequest* request, HVALUE /*value*/)
{
    std::lock_guard hold(m_lock);
    m_propertyCalls.push_back("SetProperty(" + std::to_string(n3) + "," + std::to_string(n4) + "," +
                              std::to_string(request ? request->m_operation : 0) + ")");
    return S_OK;
}

// Needs m_lock held, and uses up one scripted call each time it answers true from the count. The
// count goes first: after SetPendingCalls(2), two GetStatus calls are pending and the third falls
// through to the time window, which has been running since SetPendingForMs.
bool CFakeInterface::IsPendingLocked()
{
    if (m_pendingCalls > 0) {
        --m_pendingCalls;
        return true;
    }
    if (m_pendingByTime) {
        // With 50 ms set at tick 1000, tick 1049 is still pending and tick 1050 ends the window.
        // Clearing the flag then keeps the window from opening again.
        if (platform::TickCount() - m_pendingFromTick < m_pendingMs) return true;
        m_pendingByTime = false;
    }
    return false;
}

HRESULT CFakeInterface::GetStatus(EPhysicalLayerState* state)
{
    if (!state) return E_POINTER;
    std::lock_guard hold(m_lock);
    ++m_statusCalls;
    *state = m_state;
    // The state has been written by now, so a caller told to wait gets it as well.
    return IsPendingLocked() ? kIOStatePending : S_OK;
}

HRESULT CFakeInterface::ForceDisconnect(bool /*switchoverAllowed*/)
{
    return E_NOTIMPL;
}

HRESULT CFakeInterface::GetStatistics(SPhysicalLayerStatistics* statistics)
{
    if (!statistics) return E_POINTER;
    std::lock_guard hold(m_lock);
    ++m_statisticsCalls;
    *statistics = m_statistics;
    return S_OK;
}

bool CFakeInterface::StartThread()
{
    std::lock_guard hold(m_lock);
    ++m_startCalls;
    return m_startResult;
}

void CFakeInterface::SetState(EPhysicalLayerState state)
{
    std::lock_guard hold(m_lock);
    m_state = state;
}

void CFakeInterface::SetStatistics(const SPhysicalLayerStatistics& statistics)
{
    std::lock_guard hold(m_lock);
    m_statistics = statistics;
}

void CFakeInterface::SetPendingCalls(std::uint32_t count)
{
    std::lock_guard hold(m_lock);
    // Replaces what is left of an earlier count, and leaves a time window as it is.
    m_pendingCalls = count;
}

void CFakeInterface::SetPendingForMs(std::uint32_t ms)
{
    std::lock_guard hold(m_lock);
    m_pendingByTime = true;
    m_pendingFromTick = platform::TickCount();
    m_pendingMs = ms;
}

void CFakeInterface::SetStartResult(bool running)
{
    std::lock_guard hold(m_lock);
    m_startResult = running;
}

void CFakeInterface::AddOctets(const std::vector<std::uint8_t>& octets)
{
    std::lock_guard hold(m_lock);
    // New octets go behind the unread ones, so several calls build up one stream.
    m_octets.insert(m_octets.end(), octets.begin(), octets.end());
}

void CFakeInterface::SetReadFailure(HRESULT failure)
{
    std::lock_guard hold(m_lock);
    m_readFailure = failure;
}

std::uint32_t CFakeInterface::StopCalls()
{
    std::lock_guard hold(m_lock);
    return m_stopCalls;
}

std::uint32_t CFakeInterface::StatusCalls()
{
    std::lock_guard hold(m_lock);
    return m_statusCalls;
}

std::uint32_t CFakeInterface::StatisticsCalls()
{
    std::lock_guard hold(m_lock);
    return m_statisticsCalls;
}

std::uint32_t CFakeInterface::StartCalls()
{
    std::lock_guard hold(m_lock);
    return m_startCalls;
}

std::vector<std::string> CFakeInterface::PropertyCalls()
{
    std::lock_guard hold(m_lock);
    return m_propertyCalls;
}
