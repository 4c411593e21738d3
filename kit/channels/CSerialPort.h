#pragma once
// The kit's serial port: a COM port of the administrator's port map, opened with the configured
// line settings; it writes frames (whole or octet by octet, with inter-byte and inter-frame delays
// and an optional read-back of the echo), reads a given number of octets within a time-out, drives
// RTS and waits for CTS around each send when RTS is toggled by software, and runs a watcher
// thread that sets an event each time octets arrive, for the connection thread's wait.
//
//     CSerialPort port(layer, layer);                 // globals and traffic spy of the layer
//     port.LineSettings().BaudRate = 19200;
//     port.SetRtsMode(ERtsMode::Toggle);
//     if (Failed(port.Open(7))) post(port.GetLastErrorText());   // "failed to open port COM7 ..."
//     port.SetTimeout(1000);
//     port.ApplyTimeouts();
//     if (port.BeforeSend()) { port.Write(frame, n); port.AfterSend(); }
//     port.Read(buffer, 5, false);                    // 0x8004E000 when fewer came in time
//
// Every octet read or written is reported to the owner's traffic spy (when there is one) and dumped
// to the log under the IO categories. Time-outs of the line: 250 ms between two octets of a read,
// and count x 1 ms + timeout for a whole read or write. Delays, the inter-frame stopwatch and the CTS
// wait measure real time on the monotonic clock, as the line itself does.
//
// Threads: the connection thread makes every call; the watcher thread only sets the event.

#include "kit/CSafeHVALUE.h"
#include "kit/IOCom.h"
#include "platform/CEvent.h"
#include "platform/CSerialLine.h"
#include "platform/CSerialWatcher.h"
#include "platform/SerialLineSettings.h"
#include "platform/SerialModemLines.h"

#include <cstdint>
#include <string>

struct SPhysicalLayerSpy;

// What RTS does; the values are those of the setting "IO.Serial.RTS".
enum class ERtsMode : std::uint32_t {
    Off = 0,            // held low
    On = 1,             // held high
    Toggle = 2,         // raised by the device while it sends (its RS-485 mode)
    SoftwareToggle = 3, // raised by the port before each send and lowered after it
};

// The receive watcher of an open port: an automatic-reset event set once per arrival of octets,
// and the thread that sets it (not running: watched descriptor -1).
struct SCommWatcher {
    platform::CEvent Event {platform::CEvent::EReset::Automatic};
    platform::CSerialWatcher Thread;
};

class CSerialPort : public CSafeHVALUE {
public:
    static constexpr std::uint32_t kDefaultTimeoutMs = 200;
    static constexpr std::uint32_t kReadIntervalMs = 250;
    // The purge before a send drops arriving input for at most this long.
    static constexpr std::uint32_t kDrainLimitMs = 1000;

    // A closed port with 9600 baud, 8 data bits, no parity, one stop bit, DTR and RTS low, time-out
    // 200 ms. owner (may be null: nothing is counted) must outlive the port. modemLines replaces the
    // device's modem-line ioctls (tests); null takes the real ones.
    CSerialPort(const TIOApi<CIOGlobals>& globals, SPhysicalLayerSpy* owner,
                platform::ISerialModemLines* modemLines = nullptr);
    // Stops the watcher; a port still open is closed with its settings given back.
    ~CSerialPort() override;
    CSerialPort(const CSerialPort&) = delete;
    CSerialPort& operator=(const CSerialPort&) = delete;

    // Opens COM<port> with the line settings: S_OK, or E_FAIL with the last error text set.
    HRESULT Open(std::uint16_t port);
    // Stops the watcher, gives back the saved line settings and closes the port.
    void Close();
    // Writes the port time-outs (only while open).
    void ApplyTimeouts();
    // Starts the watcher once; true when octets wait in the input queue.
    bool HasData();
    // S_OK, E_POINTER, E_FAIL, or the failure of an echo read.
    HRESULT Write(const std::uint8_t* octets, std::uint32_t count);
    // Exactly count octets: S_OK, E_POINTER, E_FAIL, 0x8004E000 (fewer came in time), or the
    // system error as an HRESULT of the Win32 facility.
    HRESULT Read(std::uint8_t* buffer, std::uint32_t count, bool echo);
    // Drops everything queued: output that a write left unsent at once (output that a drain saw
    // leave is not purged again); the input by reading it (counted and dumped like any received
    // octets) for at most kDrainLimitMs.
    void PurgeAndDrain();
    // Until the last octet written has left the port.
    void WaitTransmitDone();
    // Adopts an open terminal descriptor (a modem's line); false when a port is open already. The
    // descriptor's own line settings stay as they are.
    bool AttachHandle(int fd);
    // Sets the RTS control of the line settings from mode (other values change nothing), then
    // UpdateRtsMode.
    void SetRtsMode(ERtsMode mode);
    // For modes 2 and 3: mode 2 (the device toggles) when the delays before and after the send are 0
    // and no CTS wait is asked for, else mode 3 (the port toggles).
    void UpdateRtsMode();
    // The purge, then in software-toggle mode: RTS up, the delay before the send, the CTS wait.
    // False: give up this send (no CTS in time; RTS stays up).
    bool BeforeSend();
    // Waits until the octets left; in software-toggle mode the delay after the send and RTS down.
    // Always true.
    bool AfterSend();

    bool IsOpen() const { return m_line.IsOpen(); }
    // The event that the watcher sets (the connection thread's extra wait handle).
    platform::CEvent& GetWaitEvent() { return m_watcher.Event; }
    const SCommWatcher& GetWatcher() const { return m_watcher; }
    // Why the last Open failed.
    const std::string& GetLastErrorText() const { return m_lastError; }

    // Settings the owner fills in before Open.
    platform::SSerialLineSettings& LineSettings() { return m_settings; }
    const platform::SSerialLineSettings& LineSettings() const { return m_settings; }
    ERtsMode GetRtsMode() const { return m_rtsMode; }
    // True while RTS is raised and lowered by the port around each send: mode 3, or mode 2 on a
    // device without its own RS-485 mode.
    bool IsSoftwareRtsToggle() const;
    void SetDelayBeforeSendMs(std::uint32_t ms) { m_delayBeforeSendMs = ms; }
    void SetDelayAfterSendMs(std::uint32_t ms) { m_delayAfterSendMs = ms; }
    void SetWaitForCts(bool wait) { m_waitForCts = wait; }
    void SetCtsTimeoutMs(std::uint32_t ms) { m_ctsTimeoutMs = ms; }
    void SetInterByteDelayUs(std::uint32_t us) { m_interByteDelayUs = us; }
    void SetInterFrameDelayMs(std::uint32_t ms) { m_interFrameDelayMs = ms; }
    void SetSuppressEcho(bool suppress) { m_suppressEcho = suppress; }
    // The read time-out (the serial channel sets it to the layer's); applied by ApplyTimeouts.
    void SetTimeout(std::uint32_t ms) { m_timeoutMs = ms; }
    std::uint32_t GetTimeout() const { return m_timeoutMs; }

private:
    void StopWatcher();
    void RestartTransferStopwatch();
    void SetRts(bool high);

    platform::CSerialLine m_line;
    std::uint32_t m_timeoutMs = kDefaultTimeoutMs;
    platform::SSerialLineSettings m_settings;
    ERtsMode m_rtsMode = ERtsMode::Off;
    std::uint32_t m_delayBeforeSendMs = 0;
    std::uint32_t m_delayAfterSendMs = 0;
    bool m_waitForCts = false;
    std::uint32_t m_ctsTimeoutMs = 0;
    std::uint32_t m_interByteDelayUs = 0;
    std::uint32_t m_interFrameDelayMs = 0;
    bool m_suppressEcho = false;
    std::uint64_t m_lastTransferUs = 0;
    bool m_transferDone = false;
    // Octets written may still wait in the output queue (cleared once a drain saw them leave).
    bool m_outputQueued = false;
    bool m_watcherFailed = false;
    std::string m_lastError;
    SPhysicalLayerSpy* m_owner = nullptr;
    SCommWatcher m_watcher;
};

// True: the system behaves as the Windows NT family does for serial ports (no UART register
// polling, the device's own RTS toggling). Always true on this platform; asked once and cached.
bool IsWindowsNT();
// Waits ms milliseconds: sleeps from 20 ms on, busy-waits below for accuracy.
void DelayMs(std::uint32_t ms);
// Waits us microseconds: sleeps (us + 500) / 1000 ms from 100,000 us on, busy-waits below until
// us microseconds passed.
void DelayUs(std::uint32_t us);
