#pragma once
// The kit's modem line: it opens a line of the modem line service (platform/ILineService.h; the AT
// modems of the administrator's modem list), dials, answers incoming calls, hangs up, and once a
// call is connected adopts the call's port descriptor, so that frames then travel through the
// inherited CSerialPort exactly as on a serial port. It keeps a modem status (EModemStatus) that the
// host reads as a text tag.
//
//     CTapi line(layer, layer);                        // globals, traffic spy (may be null)
//     if (!line.OpenLine(nullptr, 7, false)) post(line.GetLastLineErrorText());
//     line.MakeCall("0w5551002");                     // the call comes up through the callbacks
//     ... line.IsConnected() ... line.Read(...) ...
//     line.HangUpCall();
//     line.CloseLine();
//
// The line's messages arrive on the message queue of the thread that opened the line (the
// connection thread) and are dispatched there: by that thread's pump, and by the waits here, which
// block on a message or the abort event until their deadline. Every line of this class goes to log
// category TAPI; the line service's trace of the AT dialogue too.
//
// Threads: the connection thread makes every call that changes the line. The readings (status,
// flags, rate) are atomics, so host threads may read them. Each object's re-entry flags are its own.
// The process-wide list of live objects, which the callbacks search, has one lock, never held while
// a callback runs.

#include "kit/channels/CSerialPort.h"
#include "platform/CAtLineService.h"
#include "platform/CEvent.h"
#include "platform/ILineService.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

struct SPhysicalLayerSpy;

// The modem status; texts by CTapi::ModemStatusText.
enum class EModemStatus : std::uint16_t {
    NoStatus = 0,
    Initialized = 1,
    InitializationError = 2,
    DialError = 3,
    Connecting = 4,
    Connected = 5,
    Disconnecting = 6,
    Disconnected = 7,
    NoDialTone = 8,
    Busy = 9,
    NoAnswer = 10,
    UnknownError = 11,
    Ringing = 12,
};

class CTapi : public CSerialPort {
public:
    static constexpr std::uint32_t kReplyTimeoutMs = 10000;
    static constexpr std::uint32_t kDisconnectTimeoutMs = 10000;

    // owner (may be null) counts the traffic; service null takes the AT modem line service.
    CTapi(const TIOApi<CIOGlobals>& globals, SPhysicalLayerSpy* owner, platform::ILineService* service = nullptr);
    // Hangs up and closes a line still open; leaves the live list.
    ~CTapi() override;
    CTapi(const CTapi&) = delete;
    CTapi& operator=(const CTapi&) = delete;

    // The data-modem lines: names ("No Name" for an empty one) and permanent line ids in step.
    // 0, or the line service's error (LINEERR_INIFILECORRUPT for a malformed or untrusted list, its
    // reason logged). moduleInstance is not used here.
    static std::int32_t GetListOfDevices(const TIOApi<CIOGlobals>& log, void* moduleInstance,
                                         std::vector<std::string>& names, std::vector<std::uint32_t>& ids,
                                         platform::ILineService* service = nullptr);
    // Registers the setup's presenter of the modem configuration dialog, which ConfigDialog shows
    // (an empty function removes it); returns the one it replaces.
    static platform::CAtLineService::ConfigDialogPresenter SetConfigDialogPresenter(
        platform::CAtLineService::ConfigDialogPresenter presenter);
    // Opens the line of permanentId (0: the first device); acceptIncoming answers calls.
    bool OpenLine(void* moduleInstance, std::uint32_t permanentId, bool acceptIncoming);
    bool CloseLine();
    // The device index of permanentId (0: the first device).
    bool GetDevID(void* moduleInstance, std::uint32_t permanentId, std::uint32_t& deviceIndex);
    // Starts an outgoing call; it comes up (or ends) later through the callbacks.
    bool MakeCall(const std::string& number);
    // Drops and releases the call in whatever state it is.
    bool HangUpCall();
    // 0 idle, 1 connecting or ringing, 2 connected, 3 disconnecting.
    std::uint16_t GetConnectionState() const;
    // The modem's configuration dialog (the setup's presenter): S_OK or E_FAIL.
    HRESULT ConfigDialog(void* moduleInstance, void* parent, std::uint32_t permanentId);

    const char* ModemStatusText() const { return ModemStatusText(GetModemStatus()); }
    static const char* ModemStatusText(EModemStatus status);
    // "OK", the LINEERR_ name, or "ID=%Xh".
    static std::string LineErrorText(std::int32_t result);

    // The line service's callback and trace; instance is the CTapi.
    static void LineCallback(std::uint32_t device, std::uint32_t message, std::uintptr_t instance,
                             std::uintptr_t param1, std::uintptr_t param2, std::uintptr_t param3);
    static void LineTrace(std::uintptr_t instance, const std::string& text);

    // --- Readings (any thread) ---
    EModemStatus GetModemStatus() const { return m_status.load(std::memory_order_acquire); }
    bool IsLineOpen() const { return m_lineOpen.load(std::memory_order_acquire); }
    bool IsCallInProgress() const { return m_callInProgress.load(std::memory_order_acquire); }
    bool IsConnected() const { return m_connected.load(std::memory_order_acquire); }
    bool IsAcceptingIncoming() const { return m_acceptIncoming.load(std::memory_order_acquire); }
    // The rate of the connected call, 0 without one.
    std::uint32_t GetConnectionBaudRate() const { return m_rate.load(std::memory_order_acquire); }
    std::uint32_t GetDisconnectMode() const { return m_disconnectMode.load(std::memory_order_acquire); }
    // Why the last OpenLine or GetDevID failed (connection thread).
    const std::string& GetLastLineErrorText() const { return m_lastLineError; }
    // The longest a call may take before the line ends it (from the device), 0 when unknown.
    std::uint32_t GetCallTimeLimitMs() const { return m_callTimeLimitMs; }

    // The line service this line uses.
    platform::ILineService& GetService() const { return m_service; }
    // The waits end early once abort is set (the channel's stop). Null: no such event.
    void SetAbortEvent(platform::CEvent* abort) { m_abort = abort; }
    // Waits for one message (or, with honourAbort, the abort event) up to timeoutMs and dispatches it;
    // false on time-out or abort.
    bool DispatchOne(std::uint32_t timeoutMs, bool honourAbort = true);
    // Tests: shorter waits.
    void SetReplyTimeoutMs(std::uint32_t ms) { m_replyTimeoutMs = ms; }

protected:
    bool OnLineConnected();
    bool OnRinging(std::uint32_t call);
    void OnCallDisconnected();
    // honourAbort false: the hang-up's waits, which end the call also while the channel stops (the
    // line answers a drop within its 500 ms; the 10 s deadline still bounds them).
    void WaitForReply(std::int32_t requestId, bool honourAbort = true);
    void WaitUntilDisconnected(bool honourAbort = true);
    void SetModemStatus(EModemStatus status);

private:
    static CTapi* FindLive(std::uintptr_t instance);
    void OnCallState(std::uint32_t call, std::uint32_t state, std::uint32_t mode);

    platform::ILineService& m_service;
    std::atomic<bool> m_lineOpen {false};
    std::atomic<bool> m_callInProgress {false};
    std::atomic<bool> m_acceptIncoming {false};
    std::atomic<std::uint32_t> m_disconnectMode {2};
    std::atomic<bool> m_connected {false};
    std::uint32_t m_line = 0;
    std::uint32_t m_call = 0;
    bool m_callIdle = true;
    std::atomic<EModemStatus> m_status {EModemStatus::NoStatus};
    std::uint32_t m_deviceIndex = 0;
    std::string m_lastLineError;
    std::vector<std::int32_t> m_replies;
    std::atomic<std::uint32_t> m_rate {0};
    std::uint32_t m_callTimeLimitMs = 0;
    // Re-entry through the waits' message dispatching (this line's own).
    std::atomic<bool> m_inMakeCall {false};
    std::atomic<bool> m_inHangUp {false};
    platform::CEvent* m_abort = nullptr;
    std::uint32_t m_replyTimeoutMs = kReplyTimeoutMs;
};
