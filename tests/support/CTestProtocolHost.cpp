/*
 * Turns the callbacks of a protocol host into texts that a test can compare, and lets the test
 * script some of the answers. The callbacks go through Record, which stores the text and then runs
 * the action attached to that name. Received frames take another path: ReadFrame takes one from
 * the channel, ProcessFrame stores it and wakes WaitForFrames. m_lock guards calls, actions,
 * supplier and read answer, while m_frameLock guards the frame lists, so the two records do not
 * block each other.
 */
#include "tests/support/CTestProtocolHost.h"

#include "kit/CBuffer.h"
#include "kit/IIOInterface.h"
#include "kit/STransactCounters.h"
#include "platform/ThisThread.h"

#include <chrono>
#include <cstdio>
#include <utility>

namespace {

std::string TagNumbers(const SIORequest* request)
{
    if (!request) return "null";
    return std::to_string(request->m_n1) + "." + std::to_string(request->m_n2) + "." + std::to_string(request->m_n3) +
           "." + std::to_string(request->m_n4);
}

std::string CallName(const std::string& call)
{
    return call.substr(0, call.find('('));
}

} // namespace

CTestProtocolHost::CTestProtocolHost(CIOFactory& instance) : CIOHost(instance) {}

CTestProtocolHost::CTestProtocolHost(const TIOApi<CIOGlobals>& owner, HVALUE settings) : CIOHost(owner, settings) {}

void CTestProtocolHost::Record(const std::string& call)
{
    // The action is copied under the lock and run after it is released. It may therefore read
    // Calls, replace itself through SetAction or cause another recorded call, each of which locks
    // m_lock again.
    std::function<void()> action;
    {
        std::lock_guard hold(m_lock);
        m_calls.push_back(call);
        const auto found = m_actions.find(CallName(call));
        if (found != m_actions.end()) action = found->second;
    }
    if (action) action();
}

HRESULT CTestProtocolHost::OnConnected()
{
    Record("OnConnected");
    return S_OK;
}

HRESULT CTestProtocolHost::OnDisconnected()
{
    Record("OnDisconnected");
    return S_OK;
}

HRESULT CTestProtocolHost::CanReceive()
{
    return m_frameReceive.load() ? S_OK : CIOHost::CanReceive();
}

HRESULT CTestProtocolHost::ReadFrame(CBuffer& frame, CBuffer& /*request*/)
{
    if (!m_frameReceive.load()) return E_NOTIMPL;
    // The length octet gets a buffer of its own, so frame holds the payload only.
    CBuffer lengthOctet;
    std::uint8_t length = 0;
    const HRESULT hr = sgetc(lengthOctet, &length);
    if (Failed(hr)) return hr;
    // A length of 0 is a valid empty frame: nothing more is read and frame is left as it came.
    if (length == 0) return S_OK;
    return sgets(frame, length);
}

HRESULT CTestProtocolHost::ProcessFrame(CBuffer& frame)
{
    std::string text;
    for (std::uint32_t i = 0; i < frame.GetLength(); ++i) {
        // Room for a space, two hexadecimal digits and the terminator; the first octet goes
        // without the space.
        char octet[4];
        std::snprintf(octet, sizeof octet, i == 0 ? "%02X" : " %02X", static_cast<unsigned>(*frame.At(i)));
        text += octet;
    }
    {
        // Both lists grow under one lock, so the same index in Frames and FrameThreads means the
        // same frame.
        std::lock_guard hold(m_frameLock);
        m_frames.push_back(text);
        m_frameThreads.push_back(platform::CurrentThreadId());
    }
    m_framesChanged.notify_all();
    return S_OK;
}

HRESULT CTestProtocolHost::SendFrame(const std::vector<std::uint8_t>& octets)
{
    // The length must fit the single octet in front of the frame, so 255 octets is the limit.
    if (octets.size() > 255) return E_INVALIDARG;
    TComPtr<IIOInterface> channel;
    const HRESULT got = GetInterface(channel.Put());
    if (Failed(got)) return got;
    CBuffer frame;
    // The octets 01 02 03 go out as 03 01 02 03, and an empty vector as the single octet 00.
    frame.AppendByte(static_cast<std::uint8_t>(octets.size()));
    if (!octets.empty()) frame.AppendBytes(octets.data(), static_cast<std::uint32_t>(octets.size()));
    STransactCounters counters;
    return channel->Transact(&frame, nullptr, &counters);
}

std::vector<std::string> CTestProtocolHost::Frames()
{
    std::lock_guard hold(m_frameLock);
    return m_frames;
}

std::vector<std::uint32_t> CTestProtocolHost::FrameThreads()
{
    std::lock_guard hold(m_frameLock);
    return m_frameThreads;
}

bool CTestProtocolHost::WaitForFrames(std::size_t count, std::uint32_t boundMs)
{
    std::unique_lock hold(m_frameLock);
    // The count is tested before the first wait, so frames that came earlier are included. The
    // result is false when the time runs out with too few.
    return m_framesChanged.wait_for(hold, std::chrono::milliseconds(boundMs), [&] { return m_frames.size() >= count; });
}

HRESULT CTestProtocolHost::ReadTag(SIORequest* request, HVALUE value)
{
    std::int32_t answer = 0;
    {
        // The answer is taken before the call is recorded, so an action on "ReadTag" that calls
        // SetReadAnswer changes the next read and not this one.
        std::lock_guard hold(m_lock);
        answer = m_readAnswer;
    }
    Record("ReadTag(" + std::to_string(request ? request->m_operation : 0) + "," + TagNumbers(request) + ")");
    return hvSetI32(value, answer) ? S_OK : E_FAIL;
}

HRESULT CTestProtocolHost::WriteTag(SIORequest* request, HVALUE value)
{
    std::int32_t written = 0;
    // A value that cannot be read as a number is recorded as "?", and the write still succeeds.
    const std::string text = hvGetI32(value, &written) ? std::to_string(written) : std::string("?");
    Record("WriteTag(" + std::to_string(request ? request->m_operation : 0) + "," + TagNumbers(request) + "=" + text +
           ")");
    return S_OK;
}

HRESULT CTestProtocolHost::OnBeforeStart()
{
    Record("OnBeforeStart");
    return S_OK;
}

HRESULT CTestProtocolHost::OnAfterStart(HRESULT startResult)
{
    // The result is written as a decimal number, so S_OK gives "OnAfterStart(0)" and S_FALSE
    // "OnAfterStart(1)".
    Record("OnAfterStart(" + std::to_string(startResult) + ")");
    return S_OK;
}

HRESULT CTestProtocolHost::OnAfterStop()
{
    Record("OnAfterStop");
    return S_OK;
}

HRESULT CTestProtocolHost::OnBeforeStop()
{
    Record("OnBeforeStop");
    return S_OK;
}

HRESULT CTestProtocolHost::OnParameterChanged(const char* name)
{
    Record(std::string("OnParameterChanged(") + (name ? name : "null") + ")");
    return S_OK;
}

HRESULT CTestProtocolHost::CreateChannel(EIOChannelKind kind, IIOInterface** out)
{
    Record(std::string("CreateChannel(") + ChannelKindName(kind) + ")");
    // Copied after the record, so an action on "CreateChannel" can still set the supplier for this
    // very call. The copy runs without m_lock.
    ChannelSupplier supplier;
    {
        std::lock_guard hold(m_lock);
        supplier = m_supplier;
    }
    if (supplier) {
        if (CFakeInterface* channel = supplier(kind)) return StartChannel(channel, out);
    }
    return CIOHost::CreateChannel(kind, out);
}

void CTestProtocolHost::SetChannelSupplier(ChannelSupplier supplier)
{
    std::lock_guard hold(m_lock);
    m_supplier = std::move(supplier);
}

void CTestProtocolHost::SetAction(const std::string& call, std::function<void()> action)
{
    std::lock_guard hold(m_lock);
    m_actions[call] = std::move(action);
}

void CTestProtocolHost::SetReadAnswer(std::int32_t answer)
{
    std::lock_guard hold(m_lock);
    m_readAnswer = answer;
}

std::vector<std::string> CTestProtocolHost::Calls()
{
    std::lock_guard hold(m_lock);
    return m_calls;
}

std::vector<std::string> CTestProtocolHost::Calls(const std::vector<std::string>& names)
{
    std::lock_guard hold(m_lock);
    std::vector<std::string> chosen;
    for (const std::string& call : m_calls) {
        const std::string name = CallName(call);
        for (const std::string& wanted : names) {
            if (name == wanted) {
                chosen.push_back(call);
                // Stops at the first match, so a name listed twice does not add the call twice.
                break;
            }
        }
    }
    return chosen;
}

void CTestProtocolHost::ClearCalls()
{
    std::lock_guard hold(m_lock);
    // Attached actions, the supplier and the read answer stay as they are.
    m_calls.clear();
}

TComPtr<IIOInterface> CTestProtocolHost::Channel()
{
    TComPtr<IIOInterface> channel;
    if (Failed(GetInterface(channel.Put()))) return {};
    return channel;
}
