/*
 * Plays the line below a frame transport from a script in memory, so a test decides which octets
 * arrive, where they pause and when the state changes. Transact logs the outgoing frame, moves one
 * scripted reply onto the line and lets the host parse it; a host that reads from this channel
 * comes back through ReadByte and Read, which take items off the front of that same line. Script,
 * log and state share one lock, released before the host or the read hook runs. A transaction that
 * expects a reply needs a host set beforehand.
 */
#include "tests/support/CScriptedChannel.h"

#include "kit/CBuffer.h"
#include "kit/IOCom.h"
#include "tests/support/HexOctets.h"

HRESULT CScriptedChannel::Stop()
{
    std::lock_guard hold(m_lock);
    m_state = EPhysicalLayerState::Stopped;
    return S_OK;
}

HRESULT CScriptedChannel::Transact(CBuffer* send, CBuffer* reply, STransactCounters* counters)
{
    STransactCounters counted;
    IIOHost* host = nullptr;
    bool refused = false;
    {
        std::lock_guard hold(m_lock);
        ++m_transacts;
        // Decided before a pending change is applied, so the transaction that reaches the count
        // still runs under the old state. After SetStateAfter(2, Stopped) on a new channel, the
        // first two calls go through and the third is refused.
        refused = m_state != EPhysicalLayerState::Connected;
        // The count runs from the channel's creation and includes refused calls. Resetting the
        // pending state makes the change happen once, so it does not undo a later SetState.
        if (m_nextState && m_transacts >= m_changeAfter) {
            m_state = *m_nextState;
            m_nextState.reset();
        }
        if (!refused && send) {
            m_sent.push_back(HexOf(*send));
            if (!m_replies.empty()) {
                SReply answer = std::move(m_replies.front());
                m_replies.pop_front();
                // The reply queues behind whatever is still on the line, so leftover noise is read
                // first.
                for (const std::uint8_t octet : answer.octets) m_line.emplace_back(octet);
                if (answer.gap) m_line.emplace_back(std::nullopt);
                for (const std::uint8_t octet : answer.afterGap) m_line.emplace_back(octet);
            }
        }
        host = m_host;
    }
    HRESULT hr = S_OK;
    if (refused) {
        counted.SendFailures = 1;
        hr = E_FAIL;
    } else {
        if (send) counted.FramesSent = 1;
        if (reply) {
            CBuffer empty;
            // Runs without the lock: the mutex is not recursive, and a host reading through this
            // channel locks it again. A missing host becomes a failed read, so OnReceived below is
            // reached only with a host.
            hr = host ? host->ReadFrame(*reply, send ? *send : empty) : E_FAIL;
            if (Failed(hr)) {
                if (hr == kIOErrTimeout) {
                    counted.ReplyTimeouts = 1;
                } else {
                    counted.ReplyErrors = 1;
                }
                // The caller gets one result for both kinds of failure; only the counters tell
                // them apart.
                hr = E_FAIL;
            } else {
                host->OnReceived(*reply);
            }
        } else if (!send) {
            hr = E_FAIL;
        }
    }
    if (counters) *counters = counted;
    return hr;
}

HRESULT CScriptedChannel::ReadByte(std::uint8_t* octet)
{
    if (!octet) return E_POINTER;
    *octet = 0;
    RunReadHook();
    std::lock_guard hold(m_lock);
    if (m_line.empty()) return kIOErrTimeout;
    const SItem item = m_line.front();
    m_line.pop_front();
    if (!item) return kIOErrTimeout;
    *octet = *item;
    return S_OK;
}

HRESULT CScriptedChannel::Read(std::uint8_t* buffer, std::uint32_t count)
{
    if (!buffer) return E_POINTER;
    RunReadHook();
    std::lock_guard hold(m_lock);
    // With 01 02 gap 03 on the line, a Read of 3 stores 01 02, uses up the gap and returns
    // kIOErrTimeout; the next Read starts at 03. Octets taken before a time-out are not put back.
    for (std::uint32_t i = 0; i < count; ++i) {
        if (m_line.empty()) return kIOErrTimeout;
        const SItem item = m_line.front();
        m_line.pop_front();
        if (!item) return kIOErrTimeout;
        buffer[i] = *item;
    }
    return S_OK;
}

HRESULT CScriptedChannel::GetProperty(std::uint16_t, std::uint16_t, SIORequest*, HVALUE)
{
    return E_FAIL;
}

HRESULT CScriptedChannel::SetProperty(std::uint16_t, std::uint16_t, SIORequest*, HVALUE)
{
    return E_FAIL;
}

HRESULT CScriptedChannel::GetStatus(EPhysicalLayerState* state)
{
    if (!state) return E_POINTER;
    std::lock_guard hold(m_lock);
    *state = m_state;
    return S_OK;
}

HRESULT CScriptedChannel::ForceDisconnect(bool)
{
    return E_NOTIMPL;
}

HRESULT CScriptedChannel::GetStatistics(SPhysicalLayerStatistics* statistics)
{
    if (!statistics) return E_POINTER;
    *statistics = SPhysicalLayerStatistics{};
    return S_OK;
}

void CScriptedChannel::SetHost(IIOHost* host)
{
    std::lock_guard hold(m_lock);
    m_host = host;
}

void CScriptedChannel::SetState(EPhysicalLayerState state)
{
    std::lock_guard hold(m_lock);
    m_state = state;
}

void CScriptedChannel::SetStateAfter(std::uint64_t count, EPhysicalLayerState state)
{
    std::lock_guard hold(m_lock);
    m_changeAfter = count;
    m_nextState = state;
}

void CScriptedChannel::AddOctets(const std::vector<std::uint8_t>& octets)
{
    std::lock_guard hold(m_lock);
    for (const std::uint8_t octet : octets) m_line.emplace_back(octet);
}

void CScriptedChannel::AddGap()
{
    std::lock_guard hold(m_lock);
    m_line.emplace_back(std::nullopt);
}

void CScriptedChannel::AddReply(const std::vector<std::uint8_t>& octets)
{
    std::lock_guard hold(m_lock);
    m_replies.push_back({octets, false, {}});
}

void CScriptedChannel::AddReply(const std::vector<std::uint8_t>& octets, const std::vector<std::uint8_t>& afterGap)
{
    std::lock_guard hold(m_lock);
    m_replies.push_back({octets, true, afterGap});
}

std::vector<std::string> CScriptedChannel::Sent()
{
    std::lock_guard hold(m_lock);
    return m_sent;
}

std::uint64_t CScriptedChannel::TransactCalls()
{
    std::lock_guard hold(m_lock);
    return m_transacts;
}

std::size_t CScriptedChannel::OctetsLeft()
{
    std::lock_guard hold(m_lock);
    std::size_t count = 0;
    for (const SItem& item : m_line) {
        if (item) ++count;
    }
    return count;
}

void CScriptedChannel::SetReadHook(std::function<void()> hook)
{
    std::lock_guard hold(m_lock);
    m_readHook = std::move(hook);
}

void CScriptedChannel::RunReadHook()
{
    std::function<void()> hook;
    {
        std::lock_guard hold(m_lock);
        // Copied under the lock and called outside it, so the hook may itself add octets, which
        // the read that triggered it then finds.
        hook = m_readHook;
    }
    if (hook) hook();
}
