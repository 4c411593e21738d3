#pragma once
// The channel kind for a modem line ("IO.Type" "Modem" or "M"): a CPhysicalLayer that owns one CTapi.
// Initialising opens the modem line (on the connection thread, so that the line's messages come to
// it), connecting dials the configured number and waits until the call is up or ends, sending writes
// through the call's port with RTS raised around each frame, and the link counts as up exactly while
// the call's port is open. It answers incoming calls when configured to, and serves the host's modem
// tags (N3 = 3):
//
//     N4 0 "IO.TAPI.PhoneNumber"         read / write (only a safe dial string, else E_FAIL)
//     N4 1 "IO.TAPI.Dial"                write: the phone number is dialled on the next turn
//     N4 2 "IO.TAPI.ModemStatus"         read: the status text
//     N4 3 "IO.TAPI.IsModemConnected"    read: 0 or 1 (unsigned 16-bit)
//     N4 4 "IO.TAPI.HangUp"              write: the connection thread hangs up (the writer waits
//                                        at most 25 s for the result)
//     N4 5 "IO.TAPI.ConnectionBaudRate"  read: the call's rate (unsigned 32-bit, 0 without a call)
//     N4 6 "IO.TAPI.IsModemConnecting"   read: CTapi::GetConnectionState (unsigned 16-bit)
//
// Host events of source -3: 0 "Error opening modem line: %s" (severity 2), then the modem list:
// 2 "Begin of available modem list", 3 "%u:%s" per data modem, 4 "End of available modem list".
//
// Settings, read once by the constructor: "IO.TAPI.ModemID" (0: the first modem),
// "IO.TAPI.AcceptIncoming" (passive: answer calls, never dial), "IO.TAPI.PhoneNumber",
// "IO.Serial.InterbyteDelayUs", "IO.Serial.InterframeDelayMs", "IO.Serial.SupressEcho".
//
// Threads: the connection thread makes every call of the line, the dial and the hang-up included;
// host threads only read the line's atomics and hand over a dial or a hang-up. The phone number and
// the pending dial are under the pending-dial lock; the hang-up requests under their own lock. No
// lock is held while the line or a host callback runs.

#include "kit/CBuffer.h"
#include "kit/channels/CPhysicalLayer.h"
#include "kit/channels/CTapi.h"
#include "platform/CCriticalSection.h"
#include "platform/CEvent.h"
#include "platform/ILineService.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

class CConfigData;

class CPhysicalLayer_Modem : public CPhysicalLayer {
public:
    // Host events of source -3.
    static constexpr std::int32_t kEventOpenError = 0;
    static constexpr std::int32_t kEventListBegin = 2;
    static constexpr std::int32_t kEventListEntry = 3;
    static constexpr std::int32_t kEventListEnd = 4;
    // The modem tags.
    static constexpr std::uint16_t kTagN3 = 3;
    static constexpr std::uint16_t kTagPhoneNumber = 0;
    static constexpr std::uint16_t kTagDial = 1;
    static constexpr std::uint16_t kTagModemStatus = 2;
    static constexpr std::uint16_t kTagIsModemConnected = 3;
    static constexpr std::uint16_t kTagHangUp = 4;
    static constexpr std::uint16_t kTagConnectionBaudRate = 5;
    static constexpr std::uint16_t kTagIsModemConnecting = 6;
    // How long a hang-up tag write waits for the connection thread.
    static constexpr std::uint32_t kHangUpWaitMs = 25000;
    // A dial that the line has not ended after its own time limit and this much more is dropped.
    static constexpr std::uint32_t kCallSlackMs = 10000;
    static constexpr std::uint32_t kCallLimitUnknownMs = 600000;

    // service null takes the AT modem line service (tests pass a fake).
    CPhysicalLayer_Modem(const TIOApi<CIOGlobals>& owner, IIOHost* host, const CConfigData& settings,
                         platform::ILineService* service = nullptr);

    // --- IIOInterface ---
    HRESULT ReadByte(std::uint8_t* octet) override;
    HRESULT Read(std::uint8_t* buffer, std::uint32_t count) override;
    HRESULT GetProperty(std::uint16_t n3, std::uint16_t n4, SIORequest* request, HVALUE value) override;
    HRESULT SetProperty(std::uint16_t n3, std::uint16_t n4, SIORequest* request, HVALUE value) override;

    // --- Readings (tests and diagnostics) ---
    const CTapi& GetLine() const { return m_line; }
    std::uint32_t GetModemId() const { return m_modemId; }
    bool GetAcceptIncoming() const { return m_acceptIncoming; }
    std::string GetPhoneNumber();

protected:
    ~CPhysicalLayer_Modem() override;

    bool Initialize() override;
    bool Connect() override;
    bool Send(CBuffer& frame) override;
    void OnIdle() override;
    bool IsConnectionLost(bool& switchoverAllowed) override;
    bool AcceptIncoming() override;
    bool HasIncomingData() override;
    bool Disconnect() override;
    bool Terminate() override;
    void AbortIO() override;
    bool IsPassive() override;
    platform::CEvent* WaitHandle() override;

private:
    void ReadSettings(const CConfigData& settings);
    void ReportModemList();
    HRESULT RequestHangUp();
    // Connection thread: runs the hang-ups that host threads asked for.
    void ServeHangUp();

    CTapi m_line;
    std::uint32_t m_modemId = 0;
    bool m_acceptIncoming = false;
    platform::CCriticalSection m_pendingDialLock;
    std::string m_phoneNumber;
    std::string m_pendingDial;
    bool m_dialPending = false;
    // Set by AbortIO (the stop): the line's waits end.
    platform::CEvent m_abort {platform::CEvent::EReset::Manual};
    std::atomic<std::uint32_t> m_connectionThread {0};

    std::mutex m_hangUpLock;
    std::condition_variable m_hangUpDone;
    std::uint64_t m_hangUpRequested = 0;
    std::uint64_t m_hangUpServed = 0;
    bool m_hangUpResult = false;
    platform::CEvent m_hangUpEvent {platform::CEvent::EReset::Automatic};
};
