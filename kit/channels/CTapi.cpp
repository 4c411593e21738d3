/*
 * Runs one telephone line over an ILineService: it opens the line, dials or answers a call,
 * attaches the connected call's descriptor to the serial port base class, and takes it all down
 * again. Requests are asynchronous: the service returns a request ID, LineCallback puts the ID
 * into m_replies when the reply comes, and WaitForReply dispatches the thread's messages until it
 * finds it. Call-state messages take the same way into OnCallState, so handlers can run nested
 * inside a wait, which is why calls and hang-ups carry re-entry flags. The order is OpenLine, then
 * MakeCall or an offered call, then HangUpCall, then CloseLine, which refuses while a call is in
 * progress.
 */
#include "kit/channels/CTapi.h"

#include "platform/CAtLineService.h"
#include "platform/CMessageQueue.h"
#include "platform/DialString.h"
#include "platform/Format.h"
#include "platform/LineErrors.h"
#include "platform/Wait.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <unistd.h>

namespace {

// Log lines (category TAPI).
constexpr char kLineModemStatus[] = "ModemStatus: '%s'\r\n";
// The second part is empty or kTextAcceptIncoming, as in "OpenLine(00000003,AcceptIncomingCalls)".
constexpr char kLineOpenLine[] = "OpenLine(%08u%s)\r\n";
constexpr char kTextAcceptIncoming[] = ",AcceptIncomingCalls";
// This text and the "tapi error" and "not found" ones below go to m_lastLineError, so they have no
// line end; the kLine texts go to the log and carry their own.
constexpr char kTextOpenTwice[] = "tried to open line twice";
constexpr char kLineAlreadyOpened[] = "OpenLine:  Line already Opened!\r\n";
constexpr char kLineDevIdError[] = "OpenLine:  Error in GetDeviceID!\r\n";
constexpr char kLineDeviceId[] = "DeviceID = %08X\r\n";
constexpr char kTextOpenFailed[] = "failed to open line (tapi error %s)";
constexpr char kLineOpenFailed[] = "OpenLine:  lineOpen failed (%s)\r\n";
constexpr char kTextInitFailed[] = "failed to initialize line (tapi error %s)";
constexpr char kLineDevIdInitFailed[] = "GetDevID:  lineInitialize failed (%s)\r\n";
constexpr char kLineDevIdSuccess[] = "GetDevID(%u):  success  permID=%u  ID=%u!\r\n";
constexpr char kTextDeviceNotFound[] = "device ID=%u not found";
constexpr char kLineDevIdNotFound[] = "GetDevID:  couldn't find permanent ID (%u) within %u devices!\r\n";
constexpr char kLineListInitFailed[] = "GetListOfDevices: lineInitialize failed (%s)\r\n";
// The first number is the device's index at the service, the second its position in the returned
// lists. They part once a device is skipped: with a non-modem at index 0, the modem at index 1 is
// logged as "GetListOfDevices(1):  device0 = ...".
constexpr char kLineListDevice[] = "GetListOfDevices(%u):  device%u = %s\r\n";
constexpr char kLineReason[] = "%s\r\n";
constexpr char kLineMakeCall[] = "MakeCall '%s'\r\n";
constexpr char kLineMakeCallReentered[] = "MakeCall:  reentered!\r\n";
constexpr char kLineMakeCallNotOpen[] = "MakeCall:  line not yet open!\r\n";
constexpr char kLineMakeCallInCourse[] = "MakeCall:  connection in course!\r\n";
constexpr char kLineMakeCallFailed[] = "MakeCall:  lineMakeCall failed (%s)\r\n";
constexpr char kLineRinging[] = "Ringing...\r\n";
constexpr char kLineAcceptFailed[] = "OnRinging:  lineAccept failed (%s)\r\n";
constexpr char kLineAnswerFailed[] = "OnRinging:  lineAnswer failed (%s)\r\n";
constexpr char kLineIncomingDisabled[] = "OnRinging:  incoming call disabled, hanging up\r\n";
constexpr char kLineRingingHangUpFailed[] = "OnRinging error: HangUpCall failed!\r\n";
constexpr char kLineGetIdFailed[] = "OnLineConnected:  lineGetID failed (%s)\r\n";
constexpr char kLineCallInfoFailed[] = "OnLineConnected:  lineGetCallInfo failed (%s)\r\n";
constexpr char kLineBaudrate[] = "OnLineConnected:  baudrate = %u\r\n";
constexpr char kLineHangUp[] = "HangUpCall\r\n";
constexpr char kLineHangUpReentered[] = "HangUpCall:  reentered!\r\n";
constexpr char kLineHangUpNotOpen[] = "HangUpCall:  line not open yet!\r\n";
constexpr char kLineHangUpNoCall[] = "HangUpCall():  no call to hang-up!\r\n";
constexpr char kLineDropFailed[] = "HangUpCall:  lineDrop failed (%s)\r\n";
constexpr char kLineDeallocateFailed[] = "HangUpCall:  lineDeallocateCall failed (%s)\r\n";
constexpr char kLineCloseLine[] = "CloseLine\r\n";
constexpr char kLineCloseNotOpen[] = "CloseLine:  line not yet open!\r\n";
constexpr char kLineCloseInCourse[] = "CloseLine:  connection in course!\r\n";
constexpr char kLineCloseFailed[] = "CloseLine: lineClose failed (%s)\r\n";
constexpr char kLineReplyTimeout[] = "WaitForReply:  time-out\r\n";
constexpr char kLineDisconnectTimeout[] = "WaitUntilDisconnected:  time-out\r\n";
constexpr char kLineConfigDialogFailed[] = "lineConfigDialog(%u) failed (lRet = %d)\r\n";
constexpr char kLineTrace[] = "%s\r\n";

// Indexed by the numeric value of EModemStatus, so the order must follow that enumeration. With 13
// entries, a value of 13 or more gets kStatusUnknown.
constexpr const char* kStatusTexts[] = {
    "No status!",
    "Modem initialized OK!",
    "Modem error at initialization!",
    "Modem error at dial!",
    "Connecting...",
    "Connected!",
    "Disconnecting...",
    "Disconnected OK!",
    "Error: no dial tone!",
    "Error: busy!",
    "Error: no answer!",
    "Error: unknown!",
    "Ringing...",
};
constexpr char kStatusUnknown[] = "Unknown status!";

// The live objects; the callbacks find theirs here.
struct SLiveList {
    // Guards Lines; held only for a search or a change of the list, never while a handler runs.
    std::mutex Lock;
    std::vector<CTapi*> Lines;
};

// Built on first use, inside the first CTapi constructor. It therefore exists before any line
// registers, and is destroyed after a CTapi of static storage duration, whose destructor still
// needs it.
SLiveList& LiveList()
{
    static SLiveList list;
    return list;
}

// Null selects the shared AT service. The result is a plain reference without ownership, so a
// service passed in must outlive the line, whose destructor may still call it.
platform::ILineService& ServiceOrDefault(platform::ILineService* service)
{
    return service ? *service : platform::CAtLineService::Instance();
}

}  // namespace

// Registers the object at once, so that callbacks can find it as soon as OpenLine hands its
// address to the service.
CTapi::CTapi(const TIOApi<CIOGlobals>& globals, SPhysicalLayerSpy* owner, platform::ILineService* service)
    : CSerialPort(globals, owner), m_service(ServiceOrDefault(service))
{
    SLiveList& live = LiveList();
    std::lock_guard lock(live.Lock);
    live.Lines.push_back(this);
}

// The object leaves the live list last: HangUpCall waits for messages that LineCallback delivers
// only to a listed object. Once it is removed, a late callback finds nothing and is dropped.
CTapi::~CTapi()
{
    if (IsLineOpen()) {
        if (IsCallInProgress()) HangUpCall();
        // A line that refuses to close (its call could not be ended) is closed all the same: its
        // thread must not outlive this object, nor keep the device.
        if (!CloseLine()) m_service.Close(m_line);
        // CloseLine leaves the flag set when it refuses, so it is cleared here for the forced
        // close.
        m_lineOpen.store(false, std::memory_order_release);
    }
    SLiveList& live = LiveList();
    std::lock_guard lock(live.Lock);
    live.Lines.erase(std::remove(live.Lines.begin(), live.Lines.end(), this), live.Lines.end());
}

// Compares addresses as numbers and never dereferences instance, so the value of a destroyed line
// gives null. The lock ends with the search because a handler may wait and dispatch further
// callbacks, which come back here and would block on the same non-recursive mutex.
CTapi* CTapi::FindLive(std::uintptr_t instance)
{
    SLiveList& live = LiveList();
    std::lock_guard lock(live.Lock);
    for (CTapi* line : live.Lines) {
        if (reinterpret_cast<std::uintptr_t>(line) == instance) return line;
    }
    return nullptr;
}

const char* CTapi::ModemStatusText(EModemStatus status)
{
    const auto index = static_cast<std::size_t>(status);
    return index < std::size(kStatusTexts) ? kStatusTexts[index] : kStatusUnknown;
}

// Zero is "OK", a known code gives its name, and another one its 32 bits in hexadecimal: an
// unnamed -2 becomes "ID=FFFFFFFEh".
std::string CTapi::LineErrorText(std::int32_t result)
{
    if (result == 0) return "OK";
    if (const char* name = platform::LineErrorName(result)) return name;
    return platform::Format("ID=%Xh", static_cast<unsigned>(result));
}

// Logs each call, even when the status stays the same, so the log shows every step in order.
void CTapi::SetModemStatus(EModemStatus status)
{
    m_status.store(status, std::memory_order_release);
    Log(ELogCategory::Tapi, kLineModemStatus, ModemStatusText(status));
}

platform::CAtLineService::ConfigDialogPresenter CTapi::SetConfigDialogPresenter(
    platform::CAtLineService::ConfigDialogPresenter presenter)
{
    return platform::CAtLineService::SetConfigDialogPresenter(std::move(presenter));
}

// --- Devices ---

std::int32_t CTapi::GetListOfDevices(const TIOApi<CIOGlobals>& log, void*, std::vector<std::string>& names,
                                     std::vector<std::uint32_t>& ids, platform::ILineService* service)
{
    // Cleared first, so that a failure leaves both lists empty. Afterwards names[i] and ids[i]
    // describe the same device.
    names.clear();
    ids.clear();
    std::vector<platform::SLineDeviceCaps> devices;
    std::string reason;
    const std::int32_t result = ServiceOrDefault(service).GetDevices(devices, reason);
    if (result != 0) {
        log.Log(ELogCategory::Tapi, kLineListInitFailed, LineErrorText(result).c_str());
        if (!reason.empty()) log.Log(ELogCategory::Tapi, kLineReason, reason.c_str());
        return result;
    }
    for (std::size_t device = 0; device < devices.size(); ++device) {
        const platform::SLineDeviceCaps& caps = devices[device];
        if ((caps.MediaModes & platform::kLineMediaModeDataModem) == 0) continue;
        // A nameless modem gets a placeholder instead of being left out, so it can still be chosen
        // by its ID.
        names.push_back(caps.LineName.empty() ? std::string(platform::kModemNoName) : caps.LineName);
        ids.push_back(caps.PermanentLineId);
        log.Log(ELogCategory::Tapi, kLineListDevice, static_cast<unsigned>(device), static_cast<unsigned>(names.size() - 1),
                names.back().c_str());
    }
    return 0;
}

// Translates a permanent ID into the index that the service's Open and ConfigDialog take. The list
// is fetched anew each time, as an index has meaning only within it. With permanent IDs 7 and 9,
// asking for 9 gives index 1, asking for 5 fails with "device ID=5 not found", and deviceIndex is
// then left untouched. It also resets m_lastLineError.
bool CTapi::GetDevID(void*, std::uint32_t permanentId, std::uint32_t& deviceIndex)
{
    m_lastLineError.clear();
    std::vector<platform::SLineDeviceCaps> devices;
    std::string reason;
    const std::int32_t result = m_service.GetDevices(devices, reason);
    if (result != 0) {
        m_lastLineError = platform::Format(kTextInitFailed, LineErrorText(result).c_str());
        Log(ELogCategory::Tapi, kLineDevIdInitFailed, LineErrorText(result).c_str());
        if (!reason.empty()) Log(ELogCategory::Tapi, kLineReason, reason.c_str());
        return false;
    }
    for (std::size_t device = 0; device < devices.size(); ++device) {
        // ID 0 matches whatever comes first, so it selects index 0 of the service's full list,
        // which is not filtered by media mode as in GetListOfDevices.
        if (permanentId != 0 && devices[device].PermanentLineId != permanentId) continue;
        deviceIndex = static_cast<std::uint32_t>(device);
        // Taken over here because the device list is local and gone after the return.
        m_callTimeLimitMs = devices[device].CallTimeLimitMs;
        Log(ELogCategory::Tapi, kLineDevIdSuccess, deviceIndex, devices[device].PermanentLineId, deviceIndex);
        return true;
    }
    m_lastLineError = platform::Format(kTextDeviceNotFound, permanentId);
    Log(ELogCategory::Tapi, kLineDevIdNotFound, permanentId, static_cast<unsigned>(devices.size()));
    return false;
}

// --- The line ---

bool CTapi::OpenLine(void* moduleInstance, std::uint32_t permanentId, bool acceptIncoming)
{
    // Replies left from earlier use must not stay: WaitForReply compares only numbers and would
    // take an old ID for the answer to a new request.
    m_replies.clear();
    Log(ELogCategory::Tapi, kLineOpenLine, permanentId, acceptIncoming ? kTextAcceptIncoming : "");
    m_lastLineError.clear();
    // A second open fails and reports an initialization error, but the line that is already open
    // stays open.
    if (IsLineOpen()) {
        m_lastLineError = kTextOpenTwice;
        Log(ELogCategory::Tapi, kLineAlreadyOpened);
        SetModemStatus(EModemStatus::InitializationError);
        return false;
    }
    std::uint32_t index = 0;
    if (!GetDevID(moduleInstance, permanentId, index)) {
        Log(ELogCategory::Tapi, kLineDevIdError);
        SetModemStatus(EModemStatus::InitializationError);
        return false;
    }
    Log(ELogCategory::Tapi, kLineDeviceId, index);
    std::string reason;
    // The object's address travels as a number and comes back as the instance argument of both
    // callbacks, where FindLive checks it.
    const std::int32_t result = m_service.Open(index, acceptIncoming, &CTapi::LineCallback,
                                               reinterpret_cast<std::uintptr_t>(this), &CTapi::LineTrace, m_line, reason);
    if (result != 0) {
        m_lastLineError = platform::Format(kTextOpenFailed, LineErrorText(result).c_str());
        Log(ELogCategory::Tapi, kLineOpenFailed, LineErrorText(result).c_str());
        if (!reason.empty()) Log(ELogCategory::Tapi, kLineReason, reason.c_str());
        SetModemStatus(EModemStatus::InitializationError);
        return false;
    }
    m_deviceIndex = index;
    SetModemStatus(EModemStatus::Initialized);
    m_acceptIncoming.store(acceptIncoming, std::memory_order_release);
    // Set last, with release order: a thread that reads the flag with acquire order and finds the
    // line open also sees m_line, m_deviceIndex and m_acceptIncoming as set above.
    m_lineOpen.store(true, std::memory_order_release);
    return true;
}

// False has two meanings: the close was refused (no line open, or a call in progress) and nothing
// changed, or the service reported an error but the line counts as closed all the same. IsLineOpen
// tells a refused close during a call from the second case. LineCallback also comes here when the
// service closes the line.
bool CTapi::CloseLine()
{
    Log(ELogCategory::Tapi, kLineCloseLine);
    if (!IsLineOpen()) {
        Log(ELogCategory::Tapi, kLineCloseNotOpen);
        return false;
    }
    if (IsCallInProgress()) {
        Log(ELogCategory::Tapi, kLineCloseInCourse);
        return false;
    }
    const std::int32_t result = m_service.Close(m_line);
    if (result != 0) Log(ELogCategory::Tapi, kLineCloseFailed, LineErrorText(result).c_str());
    m_line = 0;
    m_replies.clear();
    SetModemStatus(EModemStatus::NoStatus);
    m_acceptIncoming.store(false, std::memory_order_release);
    m_lineOpen.store(false, std::memory_order_release);
    m_deviceIndex = 0;
    return result == 0;
}

// --- Calls ---

bool CTapi::MakeCall(const std::string& number)
{
    // Control characters are made visible for the log only; the service gets the number unchanged.
    Log(ELogCategory::Tapi, kLineMakeCall, platform::ShowControlCharacters(number).c_str());
    // WaitForReply below dispatches messages, and a handler run from there could try to dial again
    // before m_callInProgress is set.
    if (m_inMakeCall.load(std::memory_order_acquire)) {
        Log(ELogCategory::Tapi, kLineMakeCallReentered);
        return false;
    }
    if (!IsLineOpen()) {
        Log(ELogCategory::Tapi, kLineMakeCallNotOpen);
        return false;
    }
    if (IsCallInProgress()) {
        Log(ELogCategory::Tapi, kLineMakeCallInCourse);
        return false;
    }
    m_inMakeCall.store(true, std::memory_order_release);
    std::uint32_t call = 0;
    const std::int32_t request = m_service.MakeCall(m_line, number, call);
    if (request < 0) {
        Log(ELogCategory::Tapi, kLineMakeCallFailed, LineErrorText(request).c_str());
        SetModemStatus(EModemStatus::DialError);
        m_inMakeCall.store(false, std::memory_order_release);
        return false;
    }
    // Must precede the wait: OnCallState ignores messages of any call but m_call, and the first
    // ones can arrive while WaitForReply dispatches.
    m_call = call;
    m_callIdle = false;
    WaitForReply(request);
    SetModemStatus(EModemStatus::Connecting);
    m_callInProgress.store(true, std::memory_order_release);
    m_inMakeCall.store(false, std::memory_order_release);
    return true;
}

// Accepts and then answers an offered call, waiting for each reply in turn. False means that one
// of the two requests was rejected at once; a call that is answered and then hung up because
// incoming calls are disabled gives true.
bool CTapi::OnRinging(std::uint32_t call)
{
    SetModemStatus(EModemStatus::Ringing);
    Log(ELogCategory::Tapi, kLineRinging);
    // Adopted before the first wait, so that this call's own messages pass the check in
    // OnCallState.
    m_call = call;
    m_callIdle = false;
    std::int32_t request = m_service.Accept(call);
    if (request < 0) {
        Log(ELogCategory::Tapi, kLineAcceptFailed, LineErrorText(request).c_str());
        return false;
    }
    WaitForReply(request);
    request = m_service.Answer(call);
    if (request < 0) {
        Log(ELogCategory::Tapi, kLineAnswerFailed, LineErrorText(request).c_str());
        return false;
    }
    WaitForReply(request);
    // Needed before the refusal below too, since HangUpCall returns at once when no call is in
    // progress.
    m_callInProgress.store(true, std::memory_order_release);
    if (IsAcceptingIncoming()) return true;
    Log(ELogCategory::Tapi, kLineIncomingDisabled);
    if (!HangUpCall()) Log(ELogCategory::Tapi, kLineRingingHangUpFailed);
    return true;
}

bool CTapi::OnLineConnected()
{
    int fd = -1;
    std::int32_t result = m_service.GetCommHandle(m_call, fd);
    // A zero result with a negative descriptor also counts as a failure and is logged as
    // kLineErrOperationFailed, as there is no error code to show.
    if (result != 0 || fd < 0) {
        Log(ELogCategory::Tapi, kLineGetIdFailed, LineErrorText(result != 0 ? result : platform::kLineErrOperationFailed).c_str());
        SetModemStatus(EModemStatus::DialError);
        return false;
    }
    // On success the port takes over the descriptor; when it refuses, the descriptor is still ours
    // and has to be closed here, or it would leak.
    if (!AttachHandle(fd)) {
        ::close(fd);
        Log(ELogCategory::Tapi, kLineGetIdFailed, LineErrorText(platform::kLineErrAllocated).c_str());
        SetModemStatus(EModemStatus::DialError);
        return false;
    }
    std::uint32_t rate = 0;
    result = m_service.GetCallRate(m_call, rate);
    if (result != 0) {
        Log(ELogCategory::Tapi, kLineCallInfoFailed, LineErrorText(result).c_str());
        SetModemStatus(EModemStatus::DialError);
        return false;
    }
    Log(ELogCategory::Tapi, kLineBaudrate, rate);
    LineSettings().BaudRate = rate;
    m_rate.store(rate, std::memory_order_release);
    SetModemStatus(EModemStatus::Connected);
    // Set after the port, the rate and the status, so a reader that sees the connection with
    // acquire order also finds the rate.
    m_connected.store(true, std::memory_order_release);
    return true;
}

// Turns the disconnect mode into a status, then releases the call. When HangUpCall goes through,
// it moves the status on to Disconnecting and Disconnected, so after a busy number the Busy status
// is brief and m_disconnectMode keeps the reason.
void CTapi::OnCallDisconnected()
{
    switch (GetDisconnectMode()) {
    case platform::kLineDisconnectModeNormal: SetModemStatus(EModemStatus::Disconnected); break;
    case platform::kLineDisconnectModeBusy: SetModemStatus(EModemStatus::Busy); break;
    case platform::kLineDisconnectModeNoAnswer: SetModemStatus(EModemStatus::NoAnswer); break;
    case platform::kLineDisconnectModeNoDialtone: SetModemStatus(EModemStatus::NoDialTone); break;
    default: SetModemStatus(EModemStatus::UnknownError); break;
    }
    HangUpCall();
    m_rate.store(0, std::memory_order_release);
    LineSettings().BaudRate = 0;
    // Cleared after HangUpCall, which uses the flag to tell a lost connection from a dial that
    // never connected. When this runs nested inside a hang-up, the inner HangUpCall returns at its
    // re-entry check, and this store lets the outer WaitUntilDisconnected end.
    m_connected.store(false, std::memory_order_release);
}

// Drops the call, waits for its end, closes the port and releases the call, in that order. False
// after the checks means that the drop request was rejected; the call is released and the state
// reset even then.
bool CTapi::HangUpCall()
{
    Log(ELogCategory::Tapi, kLineHangUp);
    // Reached in normal operation: the drop brings a Disconnected or Idle message during the waits
    // below, and OnCallDisconnected then calls this method again.
    if (m_inHangUp.load(std::memory_order_acquire)) {
        Log(ELogCategory::Tapi, kLineHangUpReentered);
        return false;
    }
    if (!IsLineOpen()) {
        Log(ELogCategory::Tapi, kLineHangUpNotOpen);
        return false;
    }
    if (!IsCallInProgress()) {
        Log(ELogCategory::Tapi, kLineHangUpNoCall);
        return false;
    }
    m_inHangUp.store(true, std::memory_order_release);
    SetModemStatus(EModemStatus::Disconnecting);
    bool dropped = true;
    // Any call that is not idle is dropped: a dial in progress is stopped, a refused incoming call
    // ends.
    if (m_call != 0 && !m_callIdle) {
        // A connected call that is hung up counts as a normal end; a Disconnected message during
        // the wait may still replace the mode. A dial that never connected keeps its mode, such as
        // busy.
        if (IsConnected()) m_disconnectMode.store(platform::kLineDisconnectModeNormal, std::memory_order_release);
        const std::int32_t request = m_service.Drop(m_call);
        if (request < 0) {
            Log(ELogCategory::Tapi, kLineDropFailed, LineErrorText(request).c_str());
            dropped = false;
        } else {
            // Both waits ignore the abort event: an abort is a likely reason for hanging up, and
            // it must not cut the orderly end of the call short.
            WaitForReply(request, false);
            WaitUntilDisconnected(false);
        }
    }
    // The call's port goes before the call: the line may open its device again once it is released.
    Close();
    if (m_call != 0) {
        const std::int32_t result = m_service.Deallocate(m_call);
        if (result != 0) Log(ELogCategory::Tapi, kLineDeallocateFailed, LineErrorText(result).c_str());
        // From here on, late messages of the released call no longer match in OnCallState and are
        // ignored.
        m_call = 0;
    }
    m_callIdle = true;
    m_callInProgress.store(false, std::memory_order_release);
    SetModemStatus(EModemStatus::Disconnected);
    m_inHangUp.store(false, std::memory_order_release);
    return dropped;
}

// Gives 0 for no connection, 1 while dialling or ringing, 2 when connected and 3 while
// disconnecting. The connected flag is tested first, so during a hang-up the result stays 2 until
// OnCallDisconnected clears the flag, and only then becomes 3.
std::uint16_t CTapi::GetConnectionState() const
{
    if (IsConnected()) return 2;
    switch (GetModemStatus()) {
    case EModemStatus::Connecting:
    case EModemStatus::Ringing: return 1;
    case EModemStatus::Disconnecting: return 3;
    default: return 0;
    }
}

// Needs no open line. Through GetDevID it also resets m_lastLineError and, when the device is
// found, updates m_callTimeLimitMs; permanent ID 0 configures the first device.
HRESULT CTapi::ConfigDialog(void* moduleInstance, void* parent, std::uint32_t permanentId)
{
    std::uint32_t index = 0;
    if (!GetDevID(moduleInstance, permanentId, index)) return E_FAIL;
    const std::int32_t result = m_service.ConfigDialog(index, parent);
    if (result == 0) return S_OK;
    Log(ELogCategory::Tapi, kLineConfigDialogFailed, index, static_cast<int>(result));
    return E_FAIL;
}

// --- Callbacks and waits ---

void CTapi::LineCallback(std::uint32_t device, std::uint32_t message, std::uintptr_t instance, std::uintptr_t param1,
                         std::uintptr_t param2, std::uintptr_t)
{
    // Null for a line destroyed since the message was queued; the message is then dropped.
    CTapi* line = FindLive(instance);
    if (!line) return;
    switch (message) {
    case platform::kLineMessageCallState:
        // For a call state the first argument names the call, not the line.
        line->OnCallState(device, static_cast<std::uint32_t>(param1), static_cast<std::uint32_t>(param2));
        break;
    case platform::kLineMessageClose:
        line->CloseLine();
        break;
    case platform::kLineMessageReply:
        // Only the request ID is kept, so WaitForReply learns that the reply came, but nothing of
        // the result it carried.
        line->m_replies.push_back(static_cast<std::int32_t>(param1));
        break;
    default:
        break;
    }
}

void CTapi::OnCallState(std::uint32_t call, std::uint32_t state, std::uint32_t mode)
{
    // Messages of a call that was released already (or of none) are stale.
    if (state != platform::kLineCallStateOffering && call != m_call) return;
    switch (state) {
    case platform::kLineCallStateIdle:
        m_callIdle = true;
        // Covers a call that goes idle without a Disconnected message before it. After one, the
        // connected flag is normally clear already and nothing is left to do.
        if (IsConnected()) OnCallDisconnected();
        break;
    case platform::kLineCallStateOffering:
        OnRinging(call);
        break;
    case platform::kLineCallStateConnected:
        OnLineConnected();
        break;
    case platform::kLineCallStateDisconnected:
        // Stored first, because OnCallDisconnected chooses the status from it.
        m_disconnectMode.store(mode, std::memory_order_release);
        OnCallDisconnected();
        break;
    default:
        break;
    }
}

void CTapi::LineTrace(std::uintptr_t instance, const std::string& text)
{
    // The text is passed as an argument, never as the format, so a percent sign in modem output
    // does no harm.
    if (CTapi* line = FindLive(instance)) line->Log(ELogCategory::Tapi, kLineTrace, text.c_str());
}

// Waits for one message and dispatches it, so that the caller can check its condition after each
// one. False means no message: the time ran out, the wait was aborted, or the thread has no queue.
// True means only that the wait saw a message, not that a handler ran.
bool CTapi::DispatchOne(std::uint32_t timeoutMs, bool honourAbort)
{
    platform::CMessageQueue* queue = platform::CMessageQueue::ForCurrentThread();
    if (!queue) return false;
    if (m_abort && honourAbort) {
        const platform::SWaitResult result = platform::WaitAny({m_abort}, timeoutMs, true);
        if (result.status != platform::EWaitStatus::Message) return false;
    } else if (!platform::WaitForMessage(timeoutMs)) {
        return false;
    }
    platform::SMessage message;
    if (queue->Peek(message, true) && !message.IsQuit()) platform::CMessageQueue::Dispatch(message);
    return true;
}

// Ends when the reply is found, at the deadline (logged), or on an abort if honoured; the caller
// is not told which. An ID of 0 or less has no reply to wait for.
void CTapi::WaitForReply(std::int32_t requestId, bool honourAbort)
{
    if (requestId <= 0) return;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(m_replyTimeoutMs);
    for (;;) {
        // Looked up before any waiting, as the reply may have come during an earlier or nested
        // wait. Only the matching ID is removed; others stay for the waits they belong to.
        const auto found = std::find(m_replies.begin(), m_replies.end(), requestId);
        if (found != m_replies.end()) {
            m_replies.erase(found);
            return;
        }
        // The deadline is fixed, so a stream of other messages cannot prolong the wait. Rounding
        // up turns 0.4 ms left into 1; rounding down would give 0 and end the wait early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        // A false result may be a mere time-out, so the abort event itself is asked before giving
        // up; otherwise the loop checks the replies and the deadline once more.
        if (!DispatchOne(static_cast<std::uint32_t>(left), honourAbort) && honourAbort && m_abort && m_abort->Wait(0)) {
            return;
        }
    }
    Log(ELogCategory::Tapi, kLineReplyTimeout);
}

// Both conditions are changed by OnCallState while messages are dispatched; for a dial that never
// connected, only the idle state counts. The time limit starts afresh here, so a hang-up may wait
// m_replyTimeoutMs for the reply and as long again for the end of the call.
void CTapi::WaitUntilDisconnected(bool honourAbort)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(m_replyTimeoutMs);
    while (IsConnected() || !m_callIdle) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            Log(ELogCategory::Tapi, kLineDisconnectTimeout);
            return;
        }
        if (!DispatchOne(static_cast<std::uint32_t>(left), honourAbort) && honourAbort && m_abort && m_abort->Wait(0)) {
            return;
        }
    }
}
