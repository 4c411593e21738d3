/*
 * Simulates a modem line by numbering calls and requests itself and posting the resulting line
 * messages to the thread that opened it. Open stores the callback, its instance value and the
 * thread id; Post wraps them into a queue message, so the callback is not run directly from a
 * request. Requests record their text first, then take what they need under m_lock and post after
 * releasing it. That order matters because Record, NextRequest and Post each take the same
 * non-recursive lock.
 */
#include "tests/support/CFakeLineService.h"

#include "platform/CMessageQueue.h"
#include "platform/LineErrors.h"
#include "platform/ThisThread.h"

#include <fcntl.h>
#include <unistd.h>

CFakeLineService::CFakeLineService()
{
    platform::SLineDeviceCaps first;
    first.PermanentLineId = 5;
    first.LineName = "Fake A";
    first.MediaModes = platform::kLineMediaModeDataModem;
    first.CallTimeLimitMs = 2000;
    // Copied from the first, so the two devices differ only in their id and in the second one's
    // empty name.
    platform::SLineDeviceCaps second = first;
    second.PermanentLineId = 9;
    second.LineName = "";
    m_devices = {first, second};
}

CFakeLineService::~CFakeLineService() = default;

void CFakeLineService::SetDevices(std::vector<platform::SLineDeviceCaps> devices)
{
    std::lock_guard lock(m_lock);
    m_devices = std::move(devices);
}

void CFakeLineService::SetOpenResult(std::int32_t result)
{
    std::lock_guard lock(m_lock);
    m_openResult = result;
}

void CFakeLineService::SetMakeCallResult(std::int32_t result)
{
    std::lock_guard lock(m_lock);
    m_makeCallResult = result;
}

void CFakeLineService::SetReplyToMakeCall(bool reply)
{
    std::lock_guard lock(m_lock);
    m_replyToMakeCall = reply;
}

void CFakeLineService::SetRate(std::uint32_t rate)
{
    std::lock_guard lock(m_lock);
    m_rate = rate;
}

void CFakeLineService::SetStateAfterMakeCall(std::uint32_t state, std::uint32_t mode)
{
    std::lock_guard lock(m_lock);
    m_stateAfterMakeCall = state;
    m_modeAfterMakeCall = mode;
}

void CFakeLineService::SetOnDrop(std::function<void()> onDrop)
{
    std::lock_guard lock(m_lock);
    m_onDrop = std::move(onDrop);
}

void CFakeLineService::PostCallState(std::uint32_t state, std::uint32_t mode)
{
    std::uint32_t call = 0;
    {
        std::lock_guard lock(m_lock);
        // An offered call gets a fresh number and becomes the current one, 100 if it is the first.
        // Other states go to the current call, which is 0 when there is none.
        if (state == platform::kLineCallStateOffering) m_call = m_nextCall++;
        call = m_call;
    }
    Post(call, platform::kLineMessageCallState, state, mode);
}

std::vector<std::string> CFakeLineService::Calls() const
{
    std::lock_guard lock(m_lock);
    return m_calls;
}

std::size_t CFakeLineService::Count(const std::string& prefix) const
{
    std::lock_guard lock(m_lock);
    std::size_t found = 0;
    for (const std::string& call : m_calls) {
        // Matches by the start of the text: "MakeCall" counts calls to any number, but "Accept 10"
        // also counts "Accept 100". An empty prefix counts all records.
        if (call.compare(0, prefix.size(), prefix) == 0) ++found;
    }
    return found;
}

std::uint32_t CFakeLineService::CurrentCall() const
{
    std::lock_guard lock(m_lock);
    return m_call;
}

void CFakeLineService::Record(std::string text)
{
    std::lock_guard lock(m_lock);
    m_calls.push_back(std::move(text));
}

std::int32_t CFakeLineService::NextRequest()
{
    std::lock_guard lock(m_lock);
    // MakeCall, Accept, Answer and Drop draw on one counter, so a request id is not shared between
    // kinds of request.
    return m_nextRequest++;
}

void CFakeLineService::Post(std::uint32_t device, std::uint32_t message, std::uint32_t param1, std::uint32_t param2)
{
    platform::LineCallback callback = nullptr;
    std::uintptr_t instance = 0;
    std::uint32_t owner = 0;
    {
        std::lock_guard lock(m_lock);
        callback = m_callback;
        instance = m_instance;
        owner = m_owner;
    }
    // Before a successful Open and after Close there is no receiver, and the message is dropped
    // silently.
    if (!callback) return;
    platform::SMessage posted;
    posted.code = platform::kMessageUser + 0x200;
    // Everything is captured by value, because the function may run long after this one has
    // returned. A message already queued therefore keeps its callback even if Close clears the
    // member meanwhile.
    posted.call = [=]() { callback(device, message, instance, param1, param2, 0); };
    platform::CMessageQueue::Post(owner, std::move(posted));
}

std::int32_t CFakeLineService::GetDevices(std::vector<platform::SLineDeviceCaps>& devices, std::string& reason)
{
    reason.clear();
    std::lock_guard lock(m_lock);
    devices = m_devices;
    return 0;
}

std::int32_t CFakeLineService::Open(std::uint32_t deviceIndex, bool owner, platform::LineCallback callback,
                                    std::uintptr_t instance, platform::LineTrace, std::uint32_t& line,
                                    std::string& reason)
{
    Record("Open " + std::to_string(deviceIndex) + (owner ? " owner" : ""));
    // Asks for the calling thread's queue before that thread becomes the owner, since Post
    // addresses its messages by this thread id.
    platform::CMessageQueue::ForCurrentThread();
    std::lock_guard lock(m_lock);
    // A scripted failure leaves line and any earlier callback untouched; only the reason is filled
    // in.
    if (m_openResult != 0) {
        reason = "scripted";
        return m_openResult;
    }
    m_callback = callback;
    m_instance = instance;
    m_owner = platform::CurrentThreadId();
    line = 1;
    return 0;
}

std::int32_t CFakeLineService::Close(std::uint32_t line)
{
    Record("Close " + std::to_string(line));
    std::lock_guard lock(m_lock);
    // Clearing the callback is what stops further posts; the current call and the counters carry
    // on into the next Open.
    m_callback = nullptr;
    return 0;
}

std::int32_t CFakeLineService::MakeCall(std::uint32_t, const std::string& number, std::uint32_t& call)
{
    Record("MakeCall " + number);
    std::int32_t request = 0;
    bool reply = true;
    std::uint32_t state = 0;
    std::uint32_t mode = 0;
    {
        std::lock_guard lock(m_lock);
        // A refused call uses up no call number or request id and posts nothing, though its text
        // is already recorded.
        if (m_makeCallResult < 0) return m_makeCallResult;
        m_call = m_nextCall++;
        call = m_call;
        request = m_nextRequest++;
        reply = m_replyToMakeCall;
        state = m_stateAfterMakeCall;
        mode = m_modeAfterMakeCall;
    }
    // The reply names the request in its first parameter and uses device 0; the state message
    // names the call. A first MakeCall gives call 100 and request 1, so the reply carries 1 and
    // the state goes to 100. When the opener's own thread makes the call, it has both numbers
    // before it can handle either message.
    if (reply) Post(0, platform::kLineMessageReply, static_cast<std::uint32_t>(request), 0);
    if (state != 0) Post(call, platform::kLineMessageCallState, state, mode);
    return request;
}

std::int32_t CFakeLineService::Accept(std::uint32_t call)
{
    Record("Accept " + std::to_string(call));
    const std::int32_t request = NextRequest();
    Post(0, platform::kLineMessageReply, static_cast<std::uint32_t>(request), 0);
    return request;
}

std::int32_t CFakeLineService::Answer(std::uint32_t call)
{
    Record("Answer " + std::to_string(call));
    const std::int32_t request = NextRequest();
    Post(0, platform::kLineMessageReply, static_cast<std::uint32_t>(request), 0);
    return request;
}

std::int32_t CFakeLineService::Drop(std::uint32_t call)
{
    Record("Drop " + std::to_string(call));
    std::function<void()> onDrop;
    {
        std::lock_guard lock(m_lock);
        onDrop = m_onDrop;
    }
    // Run from a copy with the lock released, so the hook may call PostCallState or the setters
    // without a deadlock. Whatever it posts is queued ahead of the reply and the idle state below.
    if (onDrop) onDrop();
    const std::int32_t request = NextRequest();
    Post(0, platform::kLineMessageReply, static_cast<std::uint32_t>(request), 0);
    // The call stays current after going idle; Deallocate is what clears it.
    Post(call, platform::kLineMessageCallState, platform::kLineCallStateIdle, 0);
    return request;
}

std::int32_t CFakeLineService::Deallocate(std::uint32_t call)
{
    Record("Deallocate " + std::to_string(call));
    std::lock_guard lock(m_lock);
    // Freeing an older call must not lose a newer one: with 101 current, Deallocate(100) leaves
    // 101 in place.
    if (call == m_call) m_call = 0;
    return 0;
}

std::int32_t CFakeLineService::GetCommHandle(std::uint32_t call, int& fd)
{
    Record("GetCommHandle " + std::to_string(call));
    // Each request opens a new descriptor that isn't kept here, so closing it falls to the caller.
    // Reads on the null device give end of file at once, and writes are discarded.
    fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    return fd < 0 ? platform::kLineErrResourceUnavail : 0;
}

std::int32_t CFakeLineService::GetCallRate(std::uint32_t, std::uint32_t& rate)
{
    std::lock_guard lock(m_lock);
    // One rate serves whatever call is asked about, and the query leaves no record.
    rate = m_rate;
    return 0;
}

std::int32_t CFakeLineService::ConfigDialog(std::uint32_t deviceIndex, void*)
{
    Record("ConfigDialog " + std::to_string(deviceIndex));
    return platform::kLineErrOperationUnavail;
}
