/*
 * Runs a modem line as a channel, with all line calls made on the connection thread and host
 * threads only leaving requests. A host's dial tag copies the phone number into a pending slot
 * that OnIdle empties into MakeCall. A hang-up tag takes a numbered ticket, wakes the connection
 * thread and waits until ServeHangUp has covered that number. Connect, OnIdle and Terminate each
 * call ServeHangUp, so a request is answered while dialling, between frames and at shutdown.
 * Initialize must run first, since it records the thread id that RequestHangUp compares and opens
 * the line that the other operations use.
 */
#include "kit/channels/CPhysicalLayer_Modem.h"

#include "kit/CTxDumpSecrets.h"
#include "kit/CConfigData.h"
#include "kit/SIORequest.h"
#include "platform/CCriticalSectionLock.h"
#include "platform/CMessageQueue.h"
#include "platform/DialString.h"
#include "platform/ThisThread.h"
#include "platform/Wait.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

// Settings.
constexpr char kKeyModemId[] = "IO.TAPI.ModemID";
constexpr char kKeyAcceptIncoming[] = "IO.TAPI.AcceptIncoming";
constexpr char kKeyPhoneNumber[] = "IO.TAPI.PhoneNumber";
constexpr char kKeyInterbyteDelayUs[] = "IO.Serial.InterbyteDelayUs";
constexpr char kKeyInterframeDelayMs[] = "IO.Serial.InterframeDelayMs";
constexpr char kKeySupressEcho[] = "IO.Serial.SupressEcho";

// Host events of source -3.
constexpr char kTextOpenError[] = "Error opening modem line: %s";
constexpr char kTextListBegin[] = "Begin of available modem list";
constexpr char kTextListEntry[] = "%u:%s";
constexpr char kTextListEnd[] = "End of available modem list";

// Log lines (category TAPI).
constexpr char kLineFinish[] = "FinishTAPI\r\n";
constexpr char kLineNumberRefused[] =
    "IO.TAPI.PhoneNumber: '%s' refused: a phone number holds only digits, A-D, * # + , ! @ W P T and the "
    "ignored space - ( ) .\r\n";
constexpr char kLineNumberUnreadable[] = "IO.TAPI.PhoneNumber: the value is no text\r\n";
constexpr char kLineCallTimeLimit[] = "Connect:  the call did not end within %u ms, hanging up\r\n";
constexpr char kLineHangUpTimeout[] = "IO.TAPI.HangUp: no result from the connection thread within %u ms\r\n";

// A null request counts as a mismatch, so callers can test it without a null check of their own.
bool IsOneElementAtZero(const SIORequest* request)
{
    return request && request->m_size == 1 && request->m_elementIndex == 0;
}

}  // namespace

CPhysicalLayer_Modem::CPhysicalLayer_Modem(const TIOApi<CIOGlobals>& owner, IIOHost* host,
                                           const CConfigData& settings, platform::ILineService* service)
    : CPhysicalLayer(owner, host, settings), m_line(owner, this, service)
{
    // Runs in the body because it also configures m_line, which has to be constructed by then.
    ReadSettings(settings);
}

CPhysicalLayer_Modem::~CPhysicalLayer_Modem()
{
    // The thread calls this kind's operations: it ends before the line goes.
    StopThread();
}

void CPhysicalLayer_Modem::ReadSettings(const CConfigData& settings)
{
    m_modemId = settings.GetNumber(kKeyModemId, 0);
    m_acceptIncoming = settings.GetBool(kKeyAcceptIncoming) != 0;
    std::string number;
    settings.GetString(kKeyPhoneNumber, number, "");
    // Written without the pending-dial lock: this runs only from the constructor, before any other
    // thread can reach the object.
    m_phoneNumber = number;
    m_line.SetInterByteDelayUs(settings.GetNumber(kKeyInterbyteDelayUs, 0));
    m_line.SetInterFrameDelayMs(settings.GetNumber(kKeyInterframeDelayMs, 0));
    m_line.SetSuppressEcho(settings.GetBool(kKeySupressEcho) != 0);
    // RTS is raised by the port around each frame.
    m_line.SetRtsMode(ERtsMode::SoftwareToggle);
}

std::string CPhysicalLayer_Modem::GetPhoneNumber()
{
    // The string is copied while the lock is held, because a host thread may replace the number
    // through SetProperty while Connect is reading it.
    platform::CCriticalSectionLock lock(m_pendingDialLock);
    return m_phoneNumber;
}

// --- IIOInterface ---

HRESULT CPhysicalLayer_Modem::ReadByte(std::uint8_t* octet)
{
    if (!octet) return E_POINTER;
    const HRESULT result = m_line.Read(octet, 1, false);
    // Every failure code of the line becomes E_FAIL here and the caller's octet is zeroed, whereas
    // Read passes the line's own result through unchanged.
    if (Failed(result)) {
        *octet = 0;
        return E_FAIL;
    }
    return result;
}

HRESULT CPhysicalLayer_Modem::Read(std::uint8_t* buffer, std::uint32_t count)
{
    if (!buffer) return E_POINTER;
    return m_line.Read(buffer, count, false);
}

HRESULT CPhysicalLayer_Modem::GetProperty(std::uint16_t n3, std::uint16_t n4, SIORequest* request, HVALUE value)
{
    // Reading falls back to the base class for other N3 values; SetProperty has no such fallback
    // and refuses them with E_FAIL.
    if (n3 != kTagN3) return CPhysicalLayer::GetProperty(n3, n4, request, value);
    if (!IsOneElementAtZero(request)) return E_FAIL;
    if (!value) return E_POINTER;
    bool set = false;
    switch (n4) {
    case kTagPhoneNumber: {
        const std::string number = GetPhoneNumber();
        set = hvSetSTR(value, number.c_str());
        break;
    }
    case kTagModemStatus: set = hvSetSTR(value, m_line.ModemStatusText()); break;
    case kTagIsModemConnected: set = hvSetU16(value, m_line.IsConnected() ? 1 : 0); break;
    case kTagConnectionBaudRate: set = hvSetU32(value, m_line.GetConnectionBaudRate()); break;
    case kTagIsModemConnecting: set = hvSetU16(value, m_line.GetConnectionState()); break;
    default: return E_FAIL;
    }
    return set ? S_OK : E_FAIL;
}

HRESULT CPhysicalLayer_Modem::SetProperty(std::uint16_t n3, std::uint16_t n4, SIORequest* request, HVALUE value)
{
    if (n3 != kTagN3 || !IsOneElementAtZero(request)) return E_FAIL;
    switch (n4) {
    case kTagPhoneNumber: {
        const char* text = nullptr;
        // The order of the tests matters: the value is checked before hvGetSTR uses it, and text
        // is looked at only after that call succeeded.
        if (!value || !hvGetSTR(value, &text) || !text) {
            Log(ELogCategory::Tapi, kLineNumberUnreadable);
            return E_FAIL;
        }
        const std::string number(text);
        // The number becomes part of an AT command: nothing in it may end that command or add one.
        if (!platform::IsSafeDialString(number)) {
            Log(ELogCategory::Tapi, kLineNumberRefused, platform::ShowControlCharacters(number).c_str());
            return E_FAIL;
        }
        // Taken only after the checks, so a refused number leaves the old one in place. A dial
        // already pending keeps its own copy and is not affected by the new number.
        platform::CCriticalSectionLock lock(m_pendingDialLock);
        m_phoneNumber = number;
        return S_OK;
    }
    case kTagDial: {
        {
            platform::CCriticalSectionLock lock(m_pendingDialLock);
            // The number is fixed at the moment of the dial request. There is one slot, not a
            // queue: two dial writes before the next OnIdle lead to a single call, with the number
            // of the second.
            m_pendingDial = m_phoneNumber;
            m_dialPending = true;
        }
        WakeThread();
        return S_OK;
    }
    case kTagHangUp: {
        {
            // The waiting dial is dropped before the hang-up is requested; otherwise OnIdle would
            // hang up and then place that call straight away.
            platform::CCriticalSectionLock lock(m_pendingDialLock);
            m_pendingDial.clear();
            m_dialPending = false;
        }
        return RequestHangUp();
    }
    default:
        return E_FAIL;
    }
}

HRESULT CPhysicalLayer_Modem::RequestHangUp()
{
    // On the connection thread itself, for example when a host callback in Send writes the tag,
    // waiting would block the only thread that can serve the request. The call is therefore ended
    // directly.
    if (platform::CurrentThreadId() == m_connectionThread.load(std::memory_order_acquire)) {
        return m_line.HangUpCall() ? S_OK : E_FAIL;
    }
    // Without a running connection thread there is no call and nobody to serve the request.
    if (!IsRunning() || GetState() == EPhysicalLayerState::Stopped) return E_FAIL;
    std::uint64_t ticket = 0;
    {
        std::lock_guard lock(m_hangUpLock);
        // Tickets let one hang-up answer several writers. With tickets 4 and 5 outstanding,
        // ServeHangUp reads 5, hangs up once and sets served to 5, which satisfies both waits.
        ticket = ++m_hangUpRequested;
    }
    // Ends the wait inside Connect at once; without it a dial in progress would notice the request
    // only after its wait slice, up to 1000 ms later.
    m_hangUpEvent.Set();
    WakeThread();
    std::unique_lock lock(m_hangUpLock);
    // The predicate is tested before sleeping, so a request served between the wake-up and this
    // line is not missed.
    if (!m_hangUpDone.wait_for(lock, std::chrono::milliseconds(kHangUpWaitMs),
                               [&] { return m_hangUpServed >= ticket; })) {
        // Released so that the log call runs without the lock. The ticket stays counted after the
        // time-out, so the connection thread still hangs up when it gets there.
        lock.unlock();
        Log(ELogCategory::Tapi, kLineHangUpTimeout, kHangUpWaitMs);
        return E_FAIL;
    }
    return m_hangUpResult ? S_OK : E_FAIL;
}

void CPhysicalLayer_Modem::ServeHangUp()
{
    std::uint64_t requested = 0;
    {
        std::lock_guard lock(m_hangUpLock);
        requested = m_hangUpRequested;
        // Nothing new since the last serving, which makes this cheap enough to call on every turn.
        if (requested == m_hangUpServed) return;
    }
    // Runs unlocked, as the hang-up may take long and other writers must still be able to take
    // tickets.
    const bool result = m_line.HangUpCall();
    {
        std::lock_guard lock(m_hangUpLock);
        // Stores the number read before the hang-up, not the current counter. A request that
        // arrived during HangUpCall thus stays open and gets a hang-up of its own on the next
        // call.
        m_hangUpServed = requested;
        m_hangUpResult = result;
    }
    m_hangUpDone.notify_all();
}

// --- The channel operations ---

bool CPhysicalLayer_Modem::Initialize()
{
    // Stored before the line is opened, so a hang-up written from a callback on this thread is
    // already recognised as its own.
    m_connectionThread.store(platform::CurrentThreadId(), std::memory_order_release);
    m_line.SetAbortEvent(&m_abort);
    if (!m_line.OpenLine(nullptr, m_modemId, m_acceptIncoming)) {
        PostHostEvent(kEventSeverityError, EEventSource::Modem, kEventOpenError, kTextOpenError,
                      m_line.GetLastLineErrorText().c_str());
        ReportModemList();
        return false;
    }
    m_line.SetTimeout(GetTimeout());
    m_line.ApplyTimeouts();
    return true;
}

void CPhysicalLayer_Modem::ReportModemList()
{
    std::vector<std::string> names;
    std::vector<std::uint32_t> ids;
    // Uses the same line service as the channel, so the ids listed belong to the service that
    // failed to open. names and ids are parallel: the loop indexes both by names.size().
    CTapi::GetListOfDevices(*this, nullptr, names, ids, &m_line.GetService());
    PostHostEvent(kEventSeverityInformation, EEventSource::Modem, kEventListBegin, "%s", kTextListBegin);
    for (std::size_t i = 0; i < names.size(); ++i) {
        PostHostEvent(kEventSeverityInformation, EEventSource::Modem, kEventListEntry, kTextListEntry, ids[i],
                      names[i].c_str());
    }
    PostHostEvent(kEventSeverityInformation, EEventSource::Modem, kEventListEnd, "%s", kTextListEnd);
}

bool CPhysicalLayer_Modem::Connect()
{
    const std::string number = GetPhoneNumber();
    if (!m_line.MakeCall(number)) return false;
    const std::uint32_t limit = m_line.GetCallTimeLimitMs();
    // The line's own limit should strike first; this bound is the backstop. A limit of 60000 ms
    // gives 70000 ms, and a limit of 0 gives 600000 ms.
    const std::uint32_t boundMs = limit != 0 ? limit + kCallSlackMs : kCallLimitUnknownMs;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    platform::CMessageQueue* queue = platform::CMessageQueue::ForCurrentThread();
    while (m_line.IsCallInProgress() && !m_line.IsConnected() && IsRunning()) {
        // A hang-up tag stops the dial.
        ServeHangUp();
        // The hang-up just served may have ended the call, so the state is checked again before
        // waiting.
        if (!m_line.IsCallInProgress()) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            Log(ELogCategory::Tapi, kLineCallTimeLimit, boundMs);
            m_line.HangUpCall();
            break;
        }
        // Waits in slices of at most 1000 ms so that the loop conditions are looked at regularly;
        // with 350 ms left it waits only 350 ms.
        platform::WaitAny({&m_abort, &m_hangUpEvent}, static_cast<std::uint32_t>(std::min<long long>(left, 1000)), true);
        if (queue) queue->PumpPending();
    }
    // The loop has several exits, so the result is taken from the line's state rather than from
    // the way the loop ended.
    return m_line.IsConnected();
}

bool CPhysicalLayer_Modem::Send(CBuffer& frame)
{
    // The TX dump of this frame shows its secret octets as stars.
    const CTxDumpSecrets secrets(frame);
    // Its result decides nothing: the frame goes out as it is.
    GetHost()->OnBeforeSend(frame);
    // The purge, RTS up (the port is open only while a call is up).
    if (!m_line.BeforeSend()) return false;
    // The result is kept instead of returned at once, because AfterSend must lower RTS even after
    // a failed write. OnSent is called only for a frame that was written.
    const bool written = Succeeded(m_line.Write(frame.GetData(), frame.GetLength()));
    // Until the transmitter is empty, then RTS down.
    m_line.AfterSend();
    if (written) GetHost()->OnSent(frame);
    return written;
}

void CPhysicalLayer_Modem::OnIdle()
{
    // Hang-ups go first. The hang-up tag cleared any earlier dial, so a dial still pending below
    // was requested later and must survive.
    ServeHangUp();
    bool pending = false;
    std::string number;
    {
        platform::CCriticalSectionLock lock(m_pendingDialLock);
        if (m_dialPending) {
            // Moved out under the lock and dialled after it is released, so host threads are not
            // held up by MakeCall.
            number = m_pendingDial;
            m_pendingDial.clear();
            m_dialPending = false;
            pending = true;
        }
    }
    // The call comes up (or ends) through the line's messages; AcceptIncoming then sees the port.
    if (pending) m_line.MakeCall(number);
}

bool CPhysicalLayer_Modem::IsConnectionLost(bool& switchoverAllowed)
{
    // Set on every call, so a lost modem link never permits a switchover, whatever the caller
    // passed in.
    switchoverAllowed = false;
    return !m_line.IsOpen();
}

bool CPhysicalLayer_Modem::AcceptIncoming()
{
    return m_line.IsOpen();
}

bool CPhysicalLayer_Modem::HasIncomingData()
{
    return m_line.HasData();
}

bool CPhysicalLayer_Modem::Disconnect()
{
    m_line.HangUpCall();
    return true;
}

bool CPhysicalLayer_Modem::Terminate()
{
    Log(ELogCategory::Tapi, kLineFinish);
    // The call ends before the line that carries it is closed.
    if (m_line.IsCallInProgress()) m_line.HangUpCall();
    if (m_line.IsLineOpen()) m_line.CloseLine();
    // Hang-up requests that came too late are answered now (there is no call any more).
    ServeHangUp();
    m_connectionThread.store(0, std::memory_order_release);
    return true;
}

void CPhysicalLayer_Modem::AbortIO()
{
    // The event is manual-reset, so it stays signalled and also ends a wait that is entered after
    // the stop.
    m_abort.Set();
}

bool CPhysicalLayer_Modem::IsPassive()
{
    return m_acceptIncoming;
}

platform::CEvent* CPhysicalLayer_Modem::WaitHandle()
{
    // Points into m_line: the channel keeps ownership, and the pointer is valid only as long as
    // the channel lives.
    return &m_line.GetWaitEvent();
}
