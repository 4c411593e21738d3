/*
 * Drives one serial line: it opens and configures the device, writes and reads octets with
 * optional pacing and echo checking, and switches RTS around a send. A send is expected as
 * BeforeSend, Write, AfterSend: the first clears old traffic and raises RTS where software does
 * the toggling, the last waits for the output to leave and lowers it. Three pieces of state link
 * the calls: the time of the last transfer feeds the gap between frames, m_outputQueued tells the
 * next purge whether output may still be unsent, and m_watcherFailed stops repeated watcher
 * starts. Open and AttachHandle both reset the two flags and set m_transferDone to false.
 */
#include "kit/channels/CSerialPort.h"

#include "kit/channels/SPhysicalLayerSpy.h"
#include "platform/CComPortMap.h"
#include "platform/CSystemClock.h"
#include "platform/ErrorMap.h"
#include "platform/Format.h"
#include "platform/ThisThread.h"

#include <cerrno>
#include <unistd.h>

namespace {

// Log texts of the port (category SERIAL unless said otherwise).
constexpr const char* kOpeningFormat = "Opening COM%u:%u,%u,%s,%s ...\r\n";
constexpr const char* kAlreadyOpenedText = "ERROR, already opened\r\n";
constexpr const char* kOpenTwiceFormat = "tried to open port COM%u twice";
constexpr const char* kOpenFailedFormat = "failed to open port %s (windows error %u)";
constexpr const char* kOpenFailedLogFormat = "ERROR, failed to open port %s (%u)\r\n";
constexpr const char* kPortMapProblemFormat = "ERROR, %s\r\n";
constexpr const char* kPortMapWarningFormat = "WARNING: %s\r\n";
constexpr const char* kDeviceFormat = "%s is the device '%s'\r\n";
constexpr const char* kSaveFailedFormat = "WARNING: failed to save previous port state on '%s' (windows error %u)\r\n";
constexpr const char* kConfigureFailedFormat = "failed to configure port %s (windows error %u)";
constexpr const char* kConfigureFailedLogFormat = "ERROR, SetCommState failed (%u)\r\n";
constexpr const char* kSoftwareToggleText = "RTS toggle by software: the device has no RS-485 mode\r\n";
constexpr const char* kPortOpenedText = "Port opened!\r\n";
constexpr const char* kGetCommStateFailedText = "ERROR in GetCommState!\r\n";
constexpr const char* kWatcherFailedFormat = "ERROR, failed to start the receive watcher (windows error %u)\r\n";
constexpr const char* kDrainLimitFormat =
    "WARNING: input still arriving after %u ms of draining, %u octets dropped unread\r\n";

// Category IO "TX: ".
constexpr const char* kWriteClosedText = " ERROR, port is closed!\r\n";
constexpr const char* kWriteFailedFormat = "ERROR(err(%i) != ERROR_IO_PENDING)\r\n";
constexpr const char* kWriteShortFormat = "ERROR(dwWritten(%i) != count(%i))\r\n";

// Category IO "RX: ".
constexpr const char* kReadPrefix = "ERROR";
constexpr const char* kEchoReadPrefix = "ERROR supressing echo";
constexpr const char* kReadClosedFormat = "%s, port is closed!\r\n";
constexpr const char* kReadFailedFormat = "%s, ReadFile returned %u != ERROR_IO_PENDING\r\n";
constexpr const char* kReadTimeoutText = " TIMEOUT\r\n";
constexpr const char* kEchoTimeoutText = " TIMEOUT supressing echo\r\n";
constexpr const char* kEchoReadFailedFormat = "ERROR receiving echo for byte %u of %u (receive failed, hr = %08X)\r\n";
constexpr const char* kEchoMismatchFormat = "ERROR receiving echo for byte %u of %u (received '%02X' instead of '%02X')\r\n";

const char* ParityText(platform::ESerialParity parity)
{
    switch (parity) {
    case platform::ESerialParity::None: return "NONE";
    case platform::ESerialParity::Odd: return "ODD";
    case platform::ESerialParity::Even: return "EVEN";
    case platform::ESerialParity::Mark: return "MARK";
    case platform::ESerialParity::Space: return "SPACE";
    }
    // Reached when the setting holds a number outside the enumeration, which a cast can produce.
    return "(invalid parity)";
}

const char* StopBitsText(platform::ESerialStopBits stopBits)
{
    switch (stopBits) {
    case platform::ESerialStopBits::One: return "1";
    case platform::ESerialStopBits::OneAndHalf: return "1.5";
    case platform::ESerialStopBits::Two: return "2";
    }
    return "(invalid stop bits)";
}

// Real time: the line's own waits run on the monotonic clock, and so do the waits around them.
std::uint64_t NowUs()
{
    return platform::CSystemClock::Instance().MonotonicMicroseconds();
}

// Spins until more than us whole microseconds passed, so that at least us passed in truth.
void BusyWaitUs(std::uint64_t start, std::uint64_t us)
{
    while (NowUs() - start <= us) {
    }
}

}  // namespace

// Constant true, so the choice in UpdateRtsMode rests on the delays and the CTS wait alone.
bool IsWindowsNT()
{
    static const bool kIsWindowsNT = true;
    return kIsWindowsNT;
}

// From 20 ms on the thread sleeps; shorter waits spin, which costs processor time but does not
// depend on how late the scheduler wakes the thread. So 5 ms becomes a spin over 5000
// microseconds.
void DelayMs(std::uint32_t ms)
{
    if (ms == 0) return;
    if (ms >= 20) {
        platform::SleepMs(ms);
        return;
    }
    BusyWaitUs(NowUs(), static_cast<std::uint64_t>(ms) * 1000);
}

void DelayUs(std::uint32_t us)
{
    if (us == 0) return;
    if (us >= 100000) {
        // Rounded to the nearest millisecond: 100400 us sleeps 100 ms, 100500 us sleeps 101 ms.
        platform::SleepMs((us + 500) / 1000);
        return;
    }
    BusyWaitUs(NowUs(), us);
}

CSerialPort::CSerialPort(const TIOApi<CIOGlobals>& globals, SPhysicalLayerSpy* owner,
                         platform::ISerialModemLines* modemLines)
    : CSafeHVALUE(globals), m_line(modemLines), m_lastTransferUs(NowUs()), m_owner(owner)
{
}

// Keeps the order of Close: the watcher thread uses the line's descriptor, so it ends before the
// line closes.
CSerialPort::~CSerialPort()
{
    StopWatcher();
    m_line.Close();
}

// Fails without touching the line when it is already open. Every failure leaves a text in
// m_lastError, which the serial channel puts into its host event; success leaves that text empty.
HRESULT CSerialPort::Open(std::uint16_t port)
{
    m_lastError.clear();
    Log(ELogCategory::Serial, kOpeningFormat, static_cast<unsigned>(port), m_settings.BaudRate,
        static_cast<unsigned>(m_settings.DataBits), ParityText(m_settings.Parity), StopBitsText(m_settings.StopBits));
    if (m_line.IsOpen()) {
        m_lastError = platform::Format(kOpenTwiceFormat, static_cast<unsigned>(port));
        Log(ELogCategory::Serial, "%s", kAlreadyOpenedText);
        return E_FAIL;
    }

    // Texts name the port as the settings do; the device comes from the administrator's map only.
    const std::string name = platform::Format("COM%u", static_cast<unsigned>(port));
    platform::SComPortLookup lookup = platform::LookUpComPort(port);
    for (const std::string& warning : lookup.Warnings) Log(ELogCategory::Serial, kPortMapWarningFormat, warning.c_str());
    std::uint32_t error = lookup.Error;
    // A failed lookup skips the device open but keeps its error code, so both kinds of failure
    // share the report below.
    if (error != 0) {
        Log(ELogCategory::Serial, kPortMapProblemFormat, lookup.Problem.c_str());
    } else {
        Log(ELogCategory::Serial, kDeviceFormat, name.c_str(), lookup.Device.c_str());
        error = m_line.Open(lookup.Device);
    }
    if (error != 0) {
        m_lastError = platform::Format(kOpenFailedFormat, name.c_str(), error);
        Log(ELogCategory::Serial, kOpenFailedLogFormat, name.c_str(), error);
        return E_FAIL;
    }

    // Failing to save the old state is only a warning; the port can still be used.
    if (std::uint32_t saveError = m_line.SaveState()) {
        Log(ELogCategory::Serial, kSaveFailedFormat, name.c_str(), saveError);
    }
    if (std::uint32_t configureError = m_line.Configure(m_settings)) {
        m_lastError = platform::Format(kConfigureFailedFormat, name.c_str(), configureError);
        Log(ELogCategory::Serial, kConfigureFailedLogFormat, configureError);
        // The device is already open here, so it must be closed again, or the next Open would be
        // refused as a second one.
        Close();
        return E_FAIL;
    }
    if (m_rtsMode == ERtsMode::Toggle && !m_line.HasDeviceRtsToggle()) Log(ELogCategory::Serial, "%s", kSoftwareToggleText);
    // No transfer has happened on this opening, so the first write waits for no inter-frame gap.
    // Output counts as queued, which makes the first PurgeAndDrain purge whatever the device still
    // holds, and the watcher gets a new chance to start.
    m_transferDone = false;
    m_outputQueued = true;
    m_watcherFailed = false;
    Log(ELogCategory::Serial, "%s", kPortOpenedText);
    ApplyTimeouts();
    return S_OK;
}

void CSerialPort::Close()
{
    // The watcher is stopped through its own descriptor first, so it never waits on a closed line.
    StopWatcher();
    m_line.Close();
}

void CSerialPort::StopWatcher()
{
    m_watcher.Thread.Stop();
}

// Hands m_timeoutMs to the open line and does nothing on a closed one. A timeout changed while the
// port is open reaches the line only through another call, as the channel's Connect does right
// after Open.
void CSerialPort::ApplyTimeouts()
{
    if (!m_line.IsOpen()) return;
    m_line.SetTimeouts({kReadIntervalMs, 1, m_timeoutMs, 1, m_timeoutMs});
}

// Besides looking at the input queue, this starts the receive watcher on first use, so the wait
// event is not signalled by input before the first call. A queue that cannot be queried counts as
// empty.
bool CSerialPort::HasData()
{
    if (!m_line.IsOpen()) return false;
    if (!m_watcher.Thread.IsRunning() && !m_watcherFailed && !m_watcher.Thread.Start(m_line.Fd(), m_watcher.Event)) {
        // Logged once per open; the connection thread then finds input by its periodic look.
        m_watcherFailed = true;
        Log(ELogCategory::Serial, kWatcherFailedFormat, platform::ErrnoToWin32Error(errno));
    }
    std::uint32_t queued = 0;
    return m_line.InputCount(queued) == 0 && queued > 0;
}

void CSerialPort::RestartTransferStopwatch()
{
    m_lastTransferUs = NowUs();
    m_transferDone = true;
}

// Sends the octets whole or one at a time, then reports, dumps and, if configured, checks the echo
// of what went out. S_OK needs every octet written and, with echo suppression on, every echo read
// back equal.
HRESULT CSerialPort::Write(const std::uint8_t* octets, std::uint32_t count)
{
    if (!octets) return E_POINTER;
    if (!m_line.IsOpen()) {
        Log(ELogCategory::IoTx, "%s", kWriteClosedText);
        return E_FAIL;
    }
    // Only the rest of the gap is waited for: with a gap of 10 ms and 4 ms passed since the last
    // transfer, the delay is 6 ms. The comparison also guarantees that the subtraction cannot go
    // below zero. An empty frame still waits, because its return comes after this.
    if (m_interFrameDelayMs != 0 && m_transferDone) {
        const std::uint64_t elapsedMs = (NowUs() - m_lastTransferUs) / 1000;
        if (elapsedMs < m_interFrameDelayMs) DelayMs(m_interFrameDelayMs - static_cast<std::uint32_t>(elapsedMs));
    }
    if (count == 0) return S_OK;

    // An inter-byte delay forces pieces of one octet; without it the whole frame is a single
    // piece.
    const std::uint32_t pieceSize = m_interByteDelayUs != 0 ? 1 : count;
    std::uint32_t total = 0;
    bool complete = true;
    for (std::uint32_t offset = 0; offset < count; offset += pieceSize) {
        if (offset != 0) DelayUs(m_interByteDelayUs);
        // Set before the write, so that a write that fails or stops short leaves the flag up and
        // the next PurgeAndDrain discards the remains.
        m_outputQueued = true;
        std::uint32_t written = 0;
        if (std::uint32_t error = m_line.Write(octets + offset, pieceSize, written)) {
            Log(ELogCategory::IoTx, kWriteFailedFormat, static_cast<int>(error));
            complete = false;
            break;
        }
        if (written != 0) {
            // The octet must have left before the inter-byte delay starts, otherwise the delay
            // would run while it is still being sent. A frame of a single octet takes this path as
            // well.
            if (pieceSize == 1) WaitTransmitDone();
            RestartTransferStopwatch();
            total += written;
        }
        if (written < pieceSize) {
            Log(ELogCategory::IoTx, kWriteShortFormat, static_cast<int>(written), static_cast<int>(pieceSize));
            complete = false;
            break;
        }
    }
    HRESULT result = complete ? S_OK : E_FAIL;

    // A write that broke off still reports and dumps the octets that did go out, and only their
    // echoes are expected. If 3 of 8 were written, three echoes are read and the result stays
    // E_FAIL even when they all match.
    if (total != 0) {
        if (m_owner) m_owner->OnSent(total);
        DumpTraffic(ELogCategory::IoTx, octets, total);
        if (m_suppressEcho) {
            for (std::uint32_t i = 0; i < total; ++i) {
                std::uint8_t echo = 0;
                // Read as an echo, the octet is neither counted nor dumped as received traffic. It
                // does restart the transfer stopwatch, so the next inter-frame gap runs from the
                // last echo.
                HRESULT hr = Read(&echo, 1, true);
                if (Failed(hr)) {
                    Log(ELogCategory::IoRx, kEchoReadFailedFormat, i + 1, total, static_cast<unsigned>(hr));
                    // The read's own code goes back to the caller, so a missing echo shows as
                    // kIOErrTimeout rather than E_FAIL.
                    return hr;
                }
                if (echo != octets[i]) {
                    Log(ELogCategory::IoRx, kEchoMismatchFormat, i + 1, total, static_cast<unsigned>(echo),
                        static_cast<unsigned>(octets[i]));
                    return E_FAIL;
                }
            }
        }
    }
    return result;
}

// S_OK means exactly count octets arrived. On a timeout the octets that did come are already in
// the buffer and gone from the line, and the stopwatch is not restarted. The echo flag changes the
// log texts and leaves out the counting and dumping.
HRESULT CSerialPort::Read(std::uint8_t* buffer, std::uint32_t count, bool echo)
{
    const char* prefix = echo ? kEchoReadPrefix : kReadPrefix;
    if (!buffer) return E_POINTER;
    if (!m_line.IsOpen()) {
        Log(ELogCategory::IoRx, kReadClosedFormat, prefix);
        return E_FAIL;
    }
    std::uint32_t received = 0;
    const std::uint32_t error = m_line.Read(buffer, count, received);
    // Octets taken from the line are counted and dumped even when the read then failed.
    if (received != 0 && !echo) {
        if (m_owner) m_owner->OnReceived(received);
        DumpTraffic(ELogCategory::IoRx, buffer, received);
    }
    if (error != 0) {
        Log(ELogCategory::IoRx, kReadFailedFormat, prefix, error);
        return platform::HResultFromWin32(error);
    }
    if (received == count) {
        RestartTransferStopwatch();
        return S_OK;
    }
    Log(ELogCategory::IoRx, "%s", echo ? kEchoTimeoutText : kReadTimeoutText);
    return kIOErrTimeout;
}

// Clears the line before a send, so that late octets of an earlier exchange are not taken for the
// answer to the next one. It ends when the queue is empty, the line is closed or cannot be
// queried, a read fails, or the time limit is reached.
void CSerialPort::PurgeAndDrain()
{
    if (!m_line.IsOpen()) return;
    // Output that a write left unsent goes at once. Output that a drain saw leave is not purged:
    // on a pseudo-terminal (a virtual port) such octets still wait in the kernel on their way to the
    // far end, and an output purge there would destroy a frame that was sent whole. Queued input is
    // read and dropped, so that every octet that came between two exchanges is counted and dumped
    // before it goes.
    if (m_outputQueued) {
        m_line.Purge(false, true);
        m_outputQueued = false;
    }
    const std::uint64_t start = NowUs();
    for (;;) {
        std::uint32_t queued = 0;
        if (!m_line.IsOpen() || m_line.InputCount(queued) != 0 || queued == 0) return;
        // Without this limit a device that sends without pause would keep the loop, and with it
        // the send, going forever.
        if (NowUs() - start >= static_cast<std::uint64_t>(kDrainLimitMs) * 1000) {
            // Still arriving after the limit: drop the rest unread, but count it.
            if (m_owner) m_owner->OnReceived(queued);
            Log(ELogCategory::Serial, kDrainLimitFormat, kDrainLimitMs, queued);
            m_line.Purge(true, false);
            return;
        }
        // Reading a single octet never asks for more than the queue reported, so the read need not
        // wait for further input.
        std::uint8_t octet = 0;
        if (Failed(Read(&octet, 1, false))) {
            // A line that fails to read would fail every turn: drop the rest and leave.
            m_line.Purge(true, false);
            return;
        }
    }
}

void CSerialPort::WaitTransmitDone()
{
    if (!m_line.IsOpen()) return;
    // If the drain fails, the flag stays up and the next PurgeAndDrain purges the output.
    if (m_line.Drain() == 0) m_outputQueued = false;
}

// Takes an already open descriptor instead of a mapped device: m_settings is not applied here and
// no earlier state is saved. A descriptor that is no terminal is logged but still used. False when
// the port is already open or the line refuses the descriptor.
bool CSerialPort::AttachHandle(int fd)
{
    if (m_line.IsOpen()) return false;
    if (!m_line.Attach(fd)) return false;
    m_transferDone = false;
    m_outputQueued = true;
    m_watcherFailed = false;
    if (!::isatty(fd)) Log(ELogCategory::Serial, "%s", kGetCommStateFailedText);
    ApplyTimeouts();
    return true;
}

void CSerialPort::SetRtsMode(ERtsMode mode)
{
    switch (mode) {
    case ERtsMode::Off:
    // With software toggling the line starts low, because BeforeSend and AfterSend move it
    // themselves.
    case ERtsMode::SoftwareToggle: m_settings.RtsControl = platform::ESerialLineControl::Disabled; break;
    case ERtsMode::On: m_settings.RtsControl = platform::ESerialLineControl::Enabled; break;
    case ERtsMode::Toggle: m_settings.RtsControl = platform::ESerialLineControl::Toggle; break;
    // An unknown value leaves both the mode and the line setting as they were.
    default: return;
    }
    m_rtsMode = mode;
    UpdateRtsMode();
}

// Decides who toggles RTS, whichever of the two toggle modes was asked for. The device does it
// only when both delays are 0 and CTS is not awaited; Toggle with a delay before sending of 5 ms
// becomes SoftwareToggle. It must run again after a delay or the CTS wait changes, and before
// Open, which passes m_settings to the device.
void CSerialPort::UpdateRtsMode()
{
    if (m_rtsMode != ERtsMode::Toggle && m_rtsMode != ERtsMode::SoftwareToggle) return;
    if (IsWindowsNT() && m_delayBeforeSendMs == 0 && m_delayAfterSendMs == 0 && !m_waitForCts) {
        m_rtsMode = ERtsMode::Toggle;
        m_settings.RtsControl = platform::ESerialLineControl::Toggle;
    } else {
        m_rtsMode = ERtsMode::SoftwareToggle;
        m_settings.RtsControl = platform::ESerialLineControl::Disabled;
    }
}

// Toggle also counts as software toggling when the device cannot do it; m_rtsMode itself stays
// Toggle then.
bool CSerialPort::IsSoftwareRtsToggle() const
{
    return m_rtsMode == ERtsMode::SoftwareToggle || (m_rtsMode == ERtsMode::Toggle && !m_line.HasDeviceRtsToggle());
}

void CSerialPort::SetRts(bool high)
{
    if (m_line.IsOpen()) m_line.SetRts(high);
}

// False only when CTS did not come in time. RTS is then still raised, since lowering it is left to
// AfterSend.
bool CSerialPort::BeforeSend()
{
    PurgeAndDrain();
    if (!IsSoftwareRtsToggle()) return true;
    SetRts(true);
    if (m_delayBeforeSendMs != 0) DelayMs(m_delayBeforeSendMs);
    if (!m_waitForCts) return true;
    // CTS is polled without pausing, so the send starts the moment it comes.
    const std::uint64_t start = NowUs();
    // CTS is tested before the clock, so a line that is already up passes even with a timeout of
    // 0. A failed status read counts as no CTS. Whole milliseconds must exceed the limit: with 50
    // the wait ends once 51 ms have passed.
    for (;;) {
        std::uint32_t lines = 0;
        if (m_line.GetModemStatus(lines) == 0 && (lines & platform::kModemLineCts) != 0) return true;
        if ((NowUs() - start) / 1000 > m_ctsTimeoutMs) return false;
    }
}

bool CSerialPort::AfterSend()
{
    // The wait comes before RTS falls, because lowering it while octets are still leaving could
    // cut off the end of the frame on a line where RTS switches the transmitter.
    WaitTransmitDone();
    if (IsSoftwareRtsToggle()) {
        if (m_delayAfterSendMs != 0) DelayMs(m_delayAfterSendMs);
        SetRts(false);
    }
    return true;
}
