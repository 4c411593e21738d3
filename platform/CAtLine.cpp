/*
 * Runs one modem line over a serial device with AT commands. Callers on other threads claim or
 * check the call under m_lock, queue a command and wake the line thread, which does the dialling,
 * answering, dropping and watching. Outcomes travel back as messages to the thread that called
 * Start, where OnMessage hands them to the callback: first a reply with the request id, then call
 * states. A call that ended must be dropped to become Idle and then deallocated before the line
 * takes another one. Start comes before all requests, and Stop ends the thread before the object
 * goes.
 */
#include "platform/CAtLine.h"

#include "platform/CMessageQueue.h"
#include "platform/DialString.h"
#include "platform/Format.h"
#include "platform/LineErrors.h"
#include "platform/Termios2.h"
#include "platform/ThisThread.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform {

namespace {

// Message codes of the line messages: kLineMessageBase + the line message.
constexpr std::uint32_t kLineMessageBase = kMessageUser + 0x120;
constexpr char kAnswerCommand[] = "ATA";

// Both counters are shared by all lines of the process, so two lines do not hand out the same
// number until a counter wraps.
std::atomic<std::int32_t> g_nextRequest {1};
std::atomic<std::uint32_t> g_nextCall {1};

// 0 means "no call" throughout the class, so it is skipped when the counter wraps: after
// 4294967295 the first fetch gives 0 and the second gives 1.
std::uint32_t NextCallHandle()
{
    std::uint32_t handle = g_nextCall.fetch_add(1, std::memory_order_relaxed);
    if (handle == 0) handle = g_nextCall.fetch_add(1, std::memory_order_relaxed);
    return handle;
}

// Takes the non-zero code of a failed CSerialLine::Open. Codes without a case of their own become
// the general failure.
std::int32_t OpenErrorToLineError(std::uint32_t error)
{
    switch (error) {
    case 2: return kLineErrNoDevice;    // no such device
    case 5: return kLineErrAllocated;   // in use (exclusive) or refused
    default: return kLineErrOperationFailed;
    }
}

// Turns a deadline into the relative time that ppoll takes. With 1500 ms left, 1500000000 ns
// splits into 1 s and 500000000 ns. A deadline already past gives zero, which makes ppoll look
// once and return; a negative time would make it fail with EINVAL.
timespec Remaining(std::chrono::steady_clock::time_point deadline)
{
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return timespec {0, 0};
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    return timespec {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

}  // namespace

CAtLine::CAtLine(std::uint32_t handle, const SModemEntry& entry, bool owner, LineCallback callback,
                 std::uintptr_t instance, LineTrace trace, ISerialModemLines* modemLines)
    : m_handle(handle), m_entry(entry), m_owner(owner), m_callback(callback), m_instance(instance), m_trace(trace),
      m_modemLines(modemLines)
{
}

// The wake descriptor is closed only after Stop has joined the line thread, which polls it until
// then.
CAtLine::~CAtLine()
{
    Stop();
    if (m_wakeFd >= 0) ::close(m_wakeFd);
}

// Ids stay positive because MakeCall and Queue return them through the same integer as their error
// codes. After 2147483647 the atomic wraps to a negative number; that caller then gets 1 and the
// counter goes on from 2.
std::int32_t CAtLine::NextRequestId()
{
    std::int32_t id = g_nextRequest.fetch_add(1, std::memory_order_relaxed);
    if (id <= 0) {
        g_nextRequest.store(2, std::memory_order_relaxed);
        id = 1;
    }
    return id;
}

std::int32_t CAtLine::Start(std::string& reason)
{
    // Messages go to this thread from now on, so it must already have a queue and has to keep
    // serving it for the callback to run.
    m_ownerThread = CurrentThreadId();
    if (!CMessageQueue::ForCurrentThread()) {
        reason = "the opening thread has no message queue";
        return kLineErrNoMem;
    }
    // Non-blocking, so draining the descriptor in WaitFds cannot hang the line thread when the
    // count is already 0.
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0) {
        reason = "no eventfd for the line thread";
        return kLineErrNoMem;
    }
    std::unique_ptr<CSerialLine> device;
    // The device is opened before the thread starts, so the caller gets an open error directly as
    // the result. The test relies on kLineOk being 0.
    if (const std::int32_t result = OpenDevice(device, reason)) return result;
    {
        std::lock_guard lock(m_lock);
        m_device = std::move(device);
    }
    if (!m_thread.Start([this] { Run(); return 0u; }, "ModemLine")) {
        std::lock_guard lock(m_lock);
        m_device.reset();
        reason = "the line thread cannot be started";
        return kLineErrNoMem;
    }
    return kLineOk;
}

void CAtLine::Stop()
{
    // The exchange lets only the first call through, so the destructor may follow an explicit
    // Stop. From here on OnMessage also ignores messages that are still under way.
    if (m_closed.exchange(true)) return;
    m_stop.store(true, std::memory_order_release);
    // The stop flag is set before the wake. In the other order the thread could wake, see no stop
    // and go back to waiting until its deadline.
    Wake();
    m_thread.Join();
    {
        std::lock_guard lock(m_lock);
        m_device.reset();
    }
    // Only an existing queue is asked (a line closed while the process ends makes none).
    if (CurrentThreadId() == m_ownerThread && CMessageQueue::Exists(m_ownerThread)) {
        // Posted messages carry a plain pointer to this object as their handler, so those still
        // queued are removed before it is destroyed.
        if (CMessageQueue* queue = CMessageQueue::ForCurrentThread()) queue->DiscardFor(this);
    }
}

// Opens and configures a device and hands it out only on full success; on failure the local object
// is destroyed and device stays as it was. It takes no lock itself, which lets MakeCall use it
// while holding m_lock.
std::int32_t CAtLine::OpenDevice(std::unique_ptr<CSerialLine>& device, std::string& reason)
{
    auto line = std::make_unique<CSerialLine>(m_modemLines);
    std::uint32_t error = line->Open(m_entry.Device);
    if (error != 0) {
        reason = Format("modem %u: device '%s' cannot be opened (windows error %u)", m_entry.PermanentId,
                        m_entry.Device.c_str(), error);
        return OpenErrorToLineError(error);
    }
    SSerialLineSettings settings;
    settings.BaudRate = m_entry.Speed;
    settings.DtrControl = ESerialLineControl::Enabled;
    settings.RtsControl = ESerialLineControl::Enabled;
    error = line->Configure(settings);
    // Asks the terminal driver to lower the modem control lines when the last descriptor of the
    // device is closed, which tells the modem to hang up.
    if (error == 0) error = static_cast<std::uint32_t>(Termios2SetHangUpOnClose(line->Fd(), true));
    if (error != 0) {
        reason = Format("modem %u: device '%s' cannot be set up (error %u)", m_entry.PermanentId,
                        m_entry.Device.c_str(), error);
        return kLineErrOperationFailed;
    }
    line->SetTimeouts({0, 0, 0, 1, 1000});
    device = std::move(line);
    return kLineOk;
}

// Adds 1 to the eventfd. The count persists until it is read, so a wake sent before the line
// thread reaches ppoll is not lost, and several wakes merge into one.
void CAtLine::Wake()
{
    if (m_wakeFd < 0) return;
    const std::uint64_t one = 1;
    ssize_t rc;
    do {
        rc = ::write(m_wakeFd, &one, sizeof one);
    } while (rc < 0 && errno == EINTR);
}

// --- Requests (any thread) ---

std::int32_t CAtLine::MakeCall(const std::string& number, std::uint32_t& call)
{
    call = 0;
    if (!IsSafeDialString(number)) return kLineErrInvalAddress;
    std::int32_t request = 0;
    {
        // The lock is held from the busy check to the queued command, opening of the device
        // included, so two callers cannot both claim the line. If opening fails, m_call is still 0
        // and the line stays free.
        std::lock_guard lock(m_lock);
        if (m_call != 0) return kLineErrCallUnavail;
        if (!m_device) {
            // A line without incoming calls opens its device again only when it is used.
            std::unique_ptr<CSerialLine> device;
            std::string reason;
            if (OpenDevice(device, reason) != kLineOk) return kLineErrResourceUnavail;
            m_device = std::move(device);
        }
        // Handle and state are set here rather than on the line thread, so the line counts as busy
        // at once and a RING that comes in meanwhile is not offered as a new call.
        m_call = NextCallHandle();
        m_state = ECallState::Dialing;
        m_rate = 0;
        call = m_call;
        request = NextRequestId();
        m_commands.push_back(SCommand {ECommand::MakeCall, request, number});
    }
    Wake();
    return request;
}

std::int32_t CAtLine::Queue(ECommand kind, std::uint32_t call, const std::string& number)
{
    std::int32_t request = 0;
    {
        std::lock_guard lock(m_lock);
        // The test for 0 is needed because m_call is 0 when there is no call, so handle 0 would
        // otherwise match.
        if (call == 0 || call != m_call) return kLineErrInvalCallHandle;
        if ((kind == ECommand::Accept || kind == ECommand::Answer) && m_state != ECallState::Offering) {
            return kLineErrInvalCallState;
        }
        // Leaving Offering at once makes a second Answer fail and keeps Idle from ending the call
        // as one whose ringing stopped before the command is carried out.
        if (kind == ECommand::Answer) m_state = ECallState::Answering;
        request = NextRequestId();
        m_commands.push_back(SCommand {kind, request, number});
    }
    Wake();
    return request;
}

std::int32_t CAtLine::Accept(std::uint32_t call)
{
    return Queue(ECommand::Accept, call, std::string());
}

std::int32_t CAtLine::Answer(std::uint32_t call)
{
    return Queue(ECommand::Answer, call, std::string());
}

// Allowed in each state of the current call. WaitResult looks for a queued Drop, so this also cuts
// short a dial or answer that is still waiting for the modem.
std::int32_t CAtLine::Drop(std::uint32_t call)
{
    return Queue(ECommand::Drop, call, std::string());
}

std::int32_t CAtLine::Deallocate(std::uint32_t call)
{
    {
        std::lock_guard lock(m_lock);
        if (call == 0 || call != m_call) return kLineErrInvalCallHandle;
        // Only DropCall sets Idle, so a call the other side ended (Disconnected) must still be
        // dropped first. That drop also closes the device.
        if (m_state != ECallState::Idle) return kLineErrInvalCallState;
        m_call = 0;
        m_state = ECallState::None;
        m_rate = 0;
    }
    // While a call exists and the device is closed, Idle sleeps for up to kRetryMs. The wake lets
    // an owner line reopen the device right away.
    Wake();
    return kLineOk;
}

// Gives a duplicate descriptor that the caller owns and has to close. It refers to the same open
// device, so the line keeps its own descriptor to watch the carrier. The lock keeps the line
// thread from closing the device during the copy.
std::int32_t CAtLine::GetCommHandle(std::uint32_t call, int& fd)
{
    fd = -1;
    std::lock_guard lock(m_lock);
    if (call == 0 || call != m_call) return kLineErrInvalCallHandle;
    if (m_state != ECallState::Connected || !m_device) return kLineErrInvalCallState;
    fd = ::fcntl(m_device->Fd(), F_DUPFD_CLOEXEC, 0);
    return fd < 0 ? kLineErrResourceUnavail : kLineOk;
}

std::int32_t CAtLine::GetCallRate(std::uint32_t call, std::uint32_t& rate)
{
    rate = 0;
    std::lock_guard lock(m_lock);
    if (call == 0 || call != m_call) return kLineErrInvalCallHandle;
    // 0 until the call connects. The rate can still be read after a disconnect, and a drop clears
    // it.
    rate = m_rate;
    return kLineOk;
}

bool CAtLine::HasCall(std::uint32_t call)
{
    std::lock_guard lock(m_lock);
    return call != 0 && call == m_call;
}

// --- Messages ---

void CAtLine::Post(std::uint32_t message, std::uint32_t device, std::uint32_t param1, std::uint32_t param2)
{
    SMessage posted;
    posted.code = kLineMessageBase + message;
    // Packs two 32-bit numbers into one argument, which OnMessage splits again: device 3 and
    // param1 7 become 0x0000000300000007. For call states, device holds the call handle; for
    // replies it is 0 and param1 holds the request id.
    posted.arg1 = (static_cast<std::uint64_t>(device) << 32) | param1;
    posted.arg2 = static_cast<std::int64_t>(param2);
    posted.handler = this;
    CMessageQueue::Post(m_ownerThread, std::move(posted));
}

void CAtLine::OnMessage(const SMessage& message)
{
    if (m_closed.load(std::memory_order_acquire) || !m_callback) return;
    const std::uint32_t device = static_cast<std::uint32_t>(message.arg1 >> 32);
    const std::uint32_t param1 = static_cast<std::uint32_t>(message.arg1 & 0xFFFFFFFFu);
    m_callback(device, message.code - kLineMessageBase, m_instance, param1,
               static_cast<std::uintptr_t>(static_cast<std::uint32_t>(message.arg2)), 0);
}

// Mostly runs the callback on the line thread. It is called without m_lock held, so a callback
// that queries the line does not block on it.
void CAtLine::Trace(const std::string& text)
{
    if (m_trace) m_trace(m_instance, text);
}

// --- The line thread ---

void CAtLine::Run()
{
    m_nextTry = Clock::now();
    while (!m_stop.load(std::memory_order_acquire)) {
        SCommand command;
        // Commands come before watching, and the continue empties the queue before the thread
        // waits again.
        if (TakeCommand(command)) {
            Execute(command);
            continue;
        }
        if (State() == ECallState::Connected) {
            WatchCarrier();
        } else {
            Idle();
        }
    }
    // Stopping: a call still up ends here.
    std::unique_ptr<CSerialLine> device;
    {
        std::lock_guard lock(m_lock);
        // Moving the pointer out under the lock makes the line deviceless for other threads at
        // once, while the hang-up itself runs unlocked.
        device = std::move(m_device);
    }
    if (device) {
        device->SetDtr(false);
        device->Close();
    }
}

bool CAtLine::TakeCommand(SCommand& command)
{
    std::lock_guard lock(m_lock);
    if (m_commands.empty()) return false;
    command = std::move(m_commands.front());
    m_commands.pop_front();
    return true;
}

// Only looks and leaves the command in the queue, so that Run still takes it and DropCall sends
// its reply.
bool CAtLine::CommandQueued(ECommand kind)
{
    std::lock_guard lock(m_lock);
    for (const SCommand& command : m_commands) {
        if (command.Kind == kind) return true;
    }
    return false;
}

void CAtLine::SetState(ECallState state)
{
    std::lock_guard lock(m_lock);
    m_state = state;
}

CAtLine::ECallState CAtLine::State()
{
    std::lock_guard lock(m_lock);
    return m_state;
}

void CAtLine::Execute(const SCommand& command)
{
    switch (command.Kind) {
    case ECommand::MakeCall: Dial(command); break;
    // Accepting sends nothing to the modem and leaves the call Offering, so the reply is all there
    // is to do.
    case ECommand::Accept: Post(kLineMessageReply, 0, static_cast<std::uint32_t>(command.Request), kLineOk); break;
    case ECommand::Answer: Answer(command); break;
    case ECommand::Drop: DropCall(command); break;
    }
}

void CAtLine::Dial(const SCommand& command)
{
    // The reply only says that the request was taken up. Whether the call succeeds follows later
    // as a Connected or Disconnected state.
    Post(kLineMessageReply, 0, static_cast<std::uint32_t>(command.Request), kLineOk);
    std::uint32_t call = 0;
    {
        std::lock_guard lock(m_lock);
        call = m_call;
    }
    auto fail = [&](std::uint32_t mode) {
        SetState(ECallState::Disconnected);
        Post(kLineMessageCallState, call, kLineCallStateDisconnected, mode);
    };
    // Octets left from earlier traffic are read and thrown away; an old result among them would
    // otherwise count as the answer to the next command.
    ReadAvailable();
    m_reader.Clear();
    if (!m_entry.Init.empty()) {
        if (!SendCommand(m_entry.Init)) return fail(kLineDisconnectModeUnavail);
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(m_entry.CommandTimeoutMs);
        for (;;) {
            SAtResult result;
            const EWait wait = WaitResult(deadline, result);
            // No state is set here: on Abort the queued Drop is executed next and reports Idle,
            // and on Stop the thread is ending.
            if (wait == EWait::Abort || wait == EWait::Stop) return;
            // Falls through to the next test, so a hang-up closes the device and also reports the
            // call as failed.
            if (wait == EWait::HangUp) CloseDevice();
            if (wait != EWait::Result) return fail(kLineDisconnectModeUnavail);
            // A RING can arrive between command and answer; it is no answer to the init command,
            // so the wait goes on with the same deadline.
            if (result.Code == EAtResult::Ring) continue;
            if (result.Code != EAtResult::Ok) return fail(kLineDisconnectModeUnavail);
            break;
        }
    }
    if (!SendCommand(m_entry.Dial + DialStringForCommand(command.Number))) return fail(kLineDisconnectModeUnavail);
    WaitForConnect(m_entry.DialTimeoutSec * 1000u);
}

void CAtLine::Answer(const SCommand& command)
{
    Post(kLineMessageReply, 0, static_cast<std::uint32_t>(command.Request), kLineOk);
    m_reader.Clear();
    if (!SendCommand(kAnswerCommand)) {
        std::uint32_t call = 0;
        {
            std::lock_guard lock(m_lock);
            call = m_call;
            m_state = ECallState::Disconnected;
        }
        Post(kLineMessageCallState, call, kLineCallStateDisconnected, kLineDisconnectModeUnavail);
        return;
    }
    WaitForConnect(m_entry.DialTimeoutSec * 1000u);
}

void CAtLine::WaitForConnect(std::uint32_t timeoutMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // This mode stands when the wait ends without a result, that is on a timeout or a hang-up.
    std::uint32_t mode = kLineDisconnectModeUnavail;
    for (;;) {
        SAtResult result;
        // Reads one line at a time so that the octets after the CONNECT line stay in the device
        // for the holder of the call's descriptor.
        const EWait wait = WaitResult(deadline, result, true);
        if (wait == EWait::Abort || wait == EWait::Stop) return;
        if (wait == EWait::HangUp) CloseDevice();
        if (wait != EWait::Result) break;
        if (result.Code == EAtResult::Ring) continue;
        if (result.Code == EAtResult::Connect) {
            // If the result ended at its CR, the LF may still be on its way. It is taken before
            // Connected is set, because from then on GetCommHandle gives the stream away and the
            // LF would look like call data.
            if (m_reader.EndedWithCr()) TakeLineFeed();
            std::uint32_t call = 0;
            {
                std::lock_guard lock(m_lock);
                // A bare CONNECT names no rate, so the configured port speed stands in: Rate 0
                // with Speed 57600 reports 57600.
                m_rate = result.Rate != 0 ? result.Rate : m_entry.Speed;
                m_state = ECallState::Connected;
                call = m_call;
            }
            Trace(Format("connected at %u bit/s", result.Rate != 0 ? result.Rate : m_entry.Speed));
            Post(kLineMessageCallState, call, kLineCallStateConnected, 0);
            return;
        }
        switch (result.Code) {
        case EAtResult::Busy: mode = kLineDisconnectModeBusy; break;
        case EAtResult::NoDialtone: mode = kLineDisconnectModeNoDialtone; break;
        case EAtResult::NoCarrier:
        case EAtResult::NoAnswer: mode = kLineDisconnectModeNoAnswer; break;
        default: mode = kLineDisconnectModeUnavail; break;
        }
        // The breaks above leave only the switch; this one ends the wait, so each result other
        // than RING and CONNECT is final.
        break;
    }
    std::uint32_t call = 0;
    {
        std::lock_guard lock(m_lock);
        m_state = ECallState::Disconnected;
        call = m_call;
    }
    Post(kLineMessageCallState, call, kLineCallStateDisconnected, mode);
}

void CAtLine::DropCall(const SCommand& command)
{
    CSerialLine* device = nullptr;
    std::uint32_t call = 0;
    {
        std::lock_guard lock(m_lock);
        device = m_device.get();
        call = m_call;
    }
    if (device) {
        // DTR is lowered explicitly because closing alone may not hang up: the driver acts on the
        // last close, and a caller may still hold a duplicate descriptor.
        device->SetDtr(false);
        Trace("DTR low");
        // A wake for another command ends WaitFds early, hence the loop until the time is up. The
        // device is left out of the poll, since its hang-up would end each wait at once and make
        // the loop spin.
        const Clock::time_point until = Clock::now() + std::chrono::milliseconds(kDropDtrLowMs);
        while (Clock::now() < until && !m_stop.load(std::memory_order_acquire)) WaitFds(0, until, false);
        CloseDevice();
    }
    {
        std::lock_guard lock(m_lock);
        m_state = ECallState::Idle;
        m_rate = 0;
    }
    // Lets an owner line reopen the device without a retry delay as soon as the call is
    // deallocated.
    m_nextTry = Clock::now();
    Post(kLineMessageReply, 0, static_cast<std::uint32_t>(command.Request), kLineOk);
    Post(kLineMessageCallState, call, kLineCallStateIdle, 0);
}

void CAtLine::CloseDevice()
{
    // The pointer is moved out under the lock and closed outside it, so a slow close does not hold
    // up callers on other threads.
    std::unique_ptr<CSerialLine> device;
    {
        std::lock_guard lock(m_lock);
        device = std::move(m_device);
    }
    if (!device) return;
    device->Close();
    // A reopened device has to get the init command again before it can take calls.
    m_initialised = false;
    Trace("device closed");
}

void CAtLine::ReopenForAnswer()
{
    std::unique_ptr<CSerialLine> device;
    std::string reason;
    if (OpenDevice(device, reason) != kLineOk) {
        Trace(reason);
        m_nextTry = Clock::now() + std::chrono::milliseconds(kRetryMs);
        return;
    }
    std::lock_guard lock(m_lock);
    // The device was opened without the lock, so MakeCall may have installed its own in the
    // meantime. That one is kept, and the local one is closed on return.
    if (!m_device) m_device = std::move(device);
    m_initialised = false;
    m_nextTry = Clock::now();
}

// Returns true only for an OK, or when there is no init command to send. Other results, a timeout,
// a hang-up, a queued Drop and a stop give false, and Idle then sets the time for another try.
bool CAtLine::InitialiseForAnswer()
{
    if (m_entry.Init.empty()) return true;
    ReadAvailable();
    m_reader.Clear();
    if (!SendCommand(m_entry.Init)) return false;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(m_entry.CommandTimeoutMs);
    for (;;) {
        SAtResult result;
        const EWait wait = WaitResult(deadline, result);
        if (wait == EWait::HangUp) CloseDevice();
        if (wait != EWait::Result) return false;
        if (result.Code == EAtResult::Ring) continue;
        return result.Code == EAtResult::Ok;
    }
}

// One round of the line thread while no call is connected: reopen, initialise or listen for rings.
// It works on a snapshot taken under the lock, so each later change of state checks m_state again.
void CAtLine::Idle()
{
    bool hasDevice = false;
    std::uint32_t call = 0;
    ECallState state = ECallState::None;
    {
        std::lock_guard lock(m_lock);
        hasDevice = m_device != nullptr;
        call = m_call;
        state = m_state;
    }
    const Clock::time_point now = Clock::now();
    if (!hasDevice) {
        if (m_owner && call == 0 && now >= m_nextTry) {
            ReopenForAnswer();
            return;
        }
        // An owner line without a call sleeps until its next try. Others have nothing to reopen
        // for and just sleep; a queued command wakes them early.
        const Clock::time_point until = (m_owner && call == 0) ? m_nextTry : now + std::chrono::milliseconds(kRetryMs);
        WaitFds(0, until);
        return;
    }
    if (m_owner && !m_initialised && call == 0 && now >= m_nextTry) {
        m_initialised = InitialiseForAnswer();
        if (!m_initialised) m_nextTry = Clock::now() + std::chrono::milliseconds(kRetryMs);
        return;
    }

    const short revents = WaitFds(POLLIN, now + std::chrono::milliseconds(kCarrierPollMs));
    bool hungUp = (revents & (POLLERR | POLLNVAL)) != 0;
    // Waiting input is read first, so a POLLHUP that comes with it does not count until the octets
    // are used up.
    if ((revents & POLLIN) != 0) {
        if (!ReadAvailable()) hungUp = true;
    } else if ((revents & POLLHUP) != 0) {
        hungUp = true;
    }
    SAtResult result;
    while (m_reader.Next(result)) {
        if (result.Code != EAtResult::Ring) continue;
        std::lock_guard lock(m_lock);
        // Only the first RING on a free line makes a new call. Later ones refresh m_lastRing, and
        // in other states a RING changes nothing.
        if (m_call == 0 && m_state == ECallState::None) {
            m_call = NextCallHandle();
            m_state = ECallState::Offering;
            call = m_call;
            state = m_state;
            m_lastRing = Clock::now();
            Post(kLineMessageCallState, call, kLineCallStateOffering, 0);
        } else if (m_state == ECallState::Offering) {
            m_lastRing = Clock::now();
        }
    }
    // A modem sends nothing when a caller gives up, so a gap longer than kRingGapMs since the last
    // RING counts as the end of the offered call.
    const bool ringingStopped = state == ECallState::Offering &&
                                Clock::now() - m_lastRing > std::chrono::milliseconds(kRingGapMs);
    if (hungUp || ringingStopped) {
        bool ended = false;
        {
            std::lock_guard lock(m_lock);
            // The state is checked again under the lock because Answer may have moved it to
            // Answering since the snapshot; such a call must not be reported as ended.
            if (m_state == ECallState::Offering) {
                m_state = ECallState::Disconnected;
                ended = true;
            }
        }
        if (ended) Post(kLineMessageCallState, call, kLineCallStateDisconnected, kLineDisconnectModeNormal);
        if (hungUp) {
            Trace("the device hung up");
            CloseDevice();
            // Delays the next opening, so a device that keeps hanging up is not reopened in a
            // tight loop.
            m_nextTry = Clock::now() + std::chrono::milliseconds(kRetryMs);
        }
    }
}

void CAtLine::WatchCarrier()
{
    CSerialLine* device = nullptr;
    {
        std::lock_guard lock(m_lock);
        device = m_device.get();
    }
    bool lost = device == nullptr;
    if (device) {
        // Asks for no input events, because the data belongs to the holder of the duplicate
        // descriptor. ppoll reports hang-up and error conditions even when none are requested.
        const short revents = WaitFds(0, Clock::now() + std::chrono::milliseconds(kCarrierPollMs));
        if ((revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            lost = true;
        } else {
            std::uint32_t lines = 0;
            // Only a successful query with DCD low counts as loss; a failed query leaves the call
            // up.
            if (device->GetModemStatus(lines) == 0 && (lines & kModemLineDcd) == 0) lost = true;
        }
    }
    if (!lost) return;
    std::uint32_t call = 0;
    {
        std::lock_guard lock(m_lock);
        if (m_state != ECallState::Connected) return;
        // Leaving Connected makes the loss reported once. The device stays open here, and DropCall
        // closes it.
        m_state = ECallState::Disconnected;
        call = m_call;
    }
    Trace("carrier lost");
    Post(kLineMessageCallState, call, kLineCallStateDisconnected, kLineDisconnectModeNormal);
}

bool CAtLine::SendCommand(const std::string& command)
{
    CSerialLine* device = nullptr;
    {
        std::lock_guard lock(m_lock);
        // The plain pointer stays valid after the lock is released, because while the line thread
        // runs only that thread gives up m_device.
        device = m_device.get();
    }
    Trace("-> " + ShowControlCharacters(command));
    if (!device) return false;
    // The CR ends the command for the modem, so "ATA" goes out as 4 octets. A partial write counts
    // as failure, since the modem would hold an unfinished command.
    const std::string text = command + "\r";
    std::uint32_t written = 0;
    const std::uint32_t error = device->Write(text.data(), static_cast<std::uint32_t>(text.size()), written);
    if (error != 0 || written != text.size()) {
        Trace(Format("the command could not be written (error %u)", error));
        return false;
    }
    return true;
}

void CAtLine::TakeLineFeed()
{
    CSerialLine* device = nullptr;
    {
        std::lock_guard lock(m_lock);
        device = m_device.get();
    }
    if (!device) return;
    // The wait is short because some modems send no LF. If nothing arrives, nothing is taken from
    // the stream.
    const short revents = WaitFds(POLLIN, Clock::now() + std::chrono::milliseconds(kLineFeedWaitMs));
    if ((revents & POLLIN) == 0) return;
    char octet = 0;
    ssize_t n;
    do {
        n = ::read(device->Fd(), &octet, 1);
    } while (n < 0 && errno == EINTR);
    if (n == 1 && octet != '\n') {
        // Not the result's LF (a modem without it): the call's first octet cannot be given back.
        Trace(Format("the octet %02X after CONNECT was taken by the line", static_cast<unsigned>(static_cast<unsigned char>(octet))));
    }
}

// Feeds what is waiting to m_reader without blocking for more. False means no device or a read
// error; true also covers the case that nothing was there.
bool CAtLine::ReadAvailable(bool lineAtATime)
{
    CSerialLine* device = nullptr;
    {
        std::lock_guard lock(m_lock);
        device = m_device.get();
    }
    if (!device) return false;
    bool alive = true;
    // Limits one call, so a steady stream of input cannot keep the thread from its commands: 64
    // reads of 512 octets are 32768 at most. In line mode each read takes one octet, so the limit
    // follows the line length.
    const int rounds = lineAtATime ? static_cast<int>(CAtResultReader::kMaxLineLength) * 4 : 64;
    for (int round = 0; round < rounds; ++round) {
        if (lineAtATime && m_reader.HasLine()) break;
        char buffer[512];
        const ssize_t n = ::read(device->Fd(), buffer, lineAtATime ? 1 : sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // A raw line without a minimum count reads 0 when nothing waits; a hang-up shows in poll.
        if (n == 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) break;
        if (n < 0) {
            alive = false;
            break;
        }
        m_reader.Append(buffer, static_cast<std::size_t>(n));
    }
    std::string line;
    while (m_reader.NextLine(line)) Trace("<- " + ShowControlCharacters(line));
    return alive;
}

CAtLine::EWait CAtLine::WaitResult(Clock::time_point deadline, SAtResult& result, bool lineAtATime)
{
    for (;;) {
        if (m_stop.load(std::memory_order_acquire)) return EWait::Stop;
        // A result already parsed wins over a queued Drop and over a deadline that has passed.
        if (m_reader.Next(result)) return EWait::Result;
        if (CommandQueued(ECommand::Drop)) return EWait::Abort;
        if (Clock::now() >= deadline) return EWait::Timeout;
        const short revents = WaitFds(POLLIN, deadline);
        if ((revents & POLLIN) != 0) {
            if (!ReadAvailable(lineAtATime)) return EWait::HangUp;
            continue;
        }
        if ((revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return EWait::HangUp;
    }
}

// Waits for the wake descriptor and, if wanted, the device. A return of 0 may mean timeout, wake
// or a failed poll, so callers check their own deadline and flags again.
short CAtLine::WaitFds(short events, Clock::time_point deadline, bool withDevice)
{
    int deviceFd = -1;
    if (withDevice) {
        std::lock_guard lock(m_lock);
        if (m_device) deviceFd = m_device->Fd();
    }
    pollfd fds[2] = {{m_wakeFd, POLLIN, 0}, {deviceFd, events, 0}};
    timespec wait = Remaining(deadline);
    int rc;
    do {
        rc = ::ppoll(fds, deviceFd >= 0 ? 2 : 1, &wait, nullptr);
    } while (rc < 0 && errno == EINTR);
    if (rc <= 0) return 0;
    // Reading resets the count to 0; left unread, it would make each later ppoll return at once.
    if ((fds[0].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        ssize_t n;
        do {
            n = ::read(m_wakeFd, &count, sizeof count);
        } while (n < 0 && errno == EINTR);
    }
    return deviceFd >= 0 ? fds[1].revents : 0;
}

}  // namespace platform
