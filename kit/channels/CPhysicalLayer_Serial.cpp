#include "kit/channels/CPhysicalLayer_Serial.h"

#include "kit/CTxDumpSecrets.h"
#include "kit/CConfigData.h"
#include "platform/SerialLineSettings.h"

#include <limits>

namespace {

// Settings.
constexpr char kKeyPort[] = "IO.Serial.Port";
constexpr char kKeyBaudrate[] = "IO.Serial.Baudrate";
constexpr char kKeyDataBits[] = "IO.Serial.DataBits";
constexpr char kKeyStopBits[] = "IO.Serial.StopBits";
constexpr char kKeyParity[] = "IO.Serial.Parity";
constexpr char kKeyRts[] = "IO.Serial.RTS";
constexpr char kKeyDtr[] = "IO.Serial.DTR";
constexpr char kKeyDelayBeforeMs[] = "IO.Serial.DelayBeforeMs";
constexpr char kKeyDelayAfterMs[] = "IO.Serial.DelayAfterMs";
constexpr char kKeyCtsTimeoutMs[] = "IO.Serial.CTSTimeoutMs";
constexpr char kKeyWaitCts[] = "IO.Serial.WaitCTS";
constexpr char kKeyInterbyteDelayUs[] = "IO.Serial.InterbyteDelayUs";
constexpr char kKeyInterframeDelayMs[] = "IO.Serial.InterframeDelayMs";
constexpr char kKeySupressEcho[] = "IO.Serial.SupressEcho";

// The values the settings may take; anything else leaves the port's default.
constexpr std::uint32_t kDataBitsDefault = 8;
constexpr std::uint32_t kDataBitsSeven = 7;
constexpr std::uint32_t kDataBitsEight = 8;
constexpr std::uint32_t kStopBitsHighest = static_cast<std::uint32_t>(platform::ESerialStopBits::Two);
constexpr std::uint32_t kParityHighest = static_cast<std::uint32_t>(platform::ESerialParity::Space);
constexpr std::uint32_t kRtsHighest = static_cast<std::uint32_t>(ERtsMode::SoftwareToggle);
constexpr std::uint32_t kDtrOn = 1;
// A port number that no map lists (the map names COM1 to COM65535).
constexpr std::uint16_t kNoPort = 0;

// Host event of source -2 and log lines (category SERIAL).
constexpr char kTextOpenError[] = "Error opening serial port: %s";
constexpr char kLinePortOutOfRange[] = "WARNING: %s %u is no port number, no port is opened\r\n";

}  // namespace

CPhysicalLayer_Serial::CPhysicalLayer_Serial(const TIOApi<CIOGlobals>& owner, IIOHost* host,
                                             const CConfigData& settings, platform::ISerialModemLines* modemLines)
    : CPhysicalLayer(owner, host, settings), m_port(owner, this, modemLines)
{
    ReadSettings(settings);
}

CPhysicalLayer_Serial::~CPhysicalLayer_Serial()
{
    // The thread calls this kind's operations: it ends before the port goes.
    StopThread();
}

void CPhysicalLayer_Serial::ReadSettings(const CConfigData& settings)
{
    const std::uint32_t port = settings.GetNumber(kKeyPort, kDefaultPort);
    if (port > std::numeric_limits<std::uint16_t>::max()) {
        // Cut to 16 bits it would name another, unrelated port.
        Log(ELogCategory::Serial, kLinePortOutOfRange, kKeyPort, port);
        m_portNumber = kNoPort;
    } else {
        m_portNumber = static_cast<std::uint16_t>(port);
    }

    platform::SSerialLineSettings& line = m_port.LineSettings();
    line.BaudRate = settings.GetNumber(kKeyBaudrate, kDefaultBaudRate);
    const std::uint32_t dataBits = settings.GetNumber(kKeyDataBits, kDataBitsDefault);
    if (dataBits == kDataBitsSeven || dataBits == kDataBitsEight) line.DataBits = static_cast<std::uint8_t>(dataBits);
    const std::uint32_t stopBits = settings.GetNumber(kKeyStopBits, 0);
    if (stopBits <= kStopBitsHighest) line.StopBits = static_cast<platform::ESerialStopBits>(stopBits);
    const std::uint32_t parity = settings.GetNumber(kKeyParity, 0);
    if (parity <= kParityHighest) line.Parity = static_cast<platform::ESerialParity>(parity);

    const std::uint32_t rts = settings.GetNumber(kKeyRts, 0);
    if (rts <= kRtsHighest) m_port.SetRtsMode(static_cast<ERtsMode>(rts));
    line.DtrControl = settings.GetNumber(kKeyDtr, 0) == kDtrOn ? platform::ESerialLineControl::Enabled
                                                                : platform::ESerialLineControl::Disabled;

    m_port.SetDelayBeforeSendMs(settings.GetNumber(kKeyDelayBeforeMs, 0));
    m_port.SetDelayAfterSendMs(settings.GetNumber(kKeyDelayAfterMs, 0));
    m_port.SetCtsTimeoutMs(settings.GetNumber(kKeyCtsTimeoutMs, 0));
    m_port.SetWaitForCts(settings.GetBool(kKeyWaitCts) != 0);
    // The toggle choice depends on the delays and the CTS wait, known only now.
    m_port.UpdateRtsMode();
    m_port.SetInterByteDelayUs(settings.GetNumber(kKeyInterbyteDelayUs, 0));
    m_port.SetInterFrameDelayMs(settings.GetNumber(kKeyInterframeDelayMs, 0));
    m_port.SetSuppressEcho(settings.GetBool(kKeySupressEcho) != 0);
}

// --- IIOInterface ---

HRESULT CPhysicalLayer_Serial::ReadByte(std::uint8_t* octet)
{
    if (!octet) return E_POINTER;
    const HRESULT result = m_port.Read(octet, 1, false);
    if (Failed(result)) *octet = 0;
    return result;
}

HRESULT CPhysicalLayer_Serial::Read(std::uint8_t* buffer, std::uint32_t count)
{
    if (!buffer) return E_POINTER;
    return m_port.Read(buffer, count, false);
}

// --- The channel operations ---

bool CPhysicalLayer_Serial::Initialize()
{
    return true;
}

bool CPhysicalLayer_Serial::Connect()
{
    if (Failed(m_port.Open(m_portNumber))) {
        PostHostEvent(kEventSeverityError, EEventSource::Serial, kEventOpenError, kTextOpenError,
                      m_port.GetLastErrorText().c_str());
        return false;
    }
    // The layer's timeout is final only once the thread runs ("IO.TimeoutMs" 0 becomes 1000 then).
    m_port.SetTimeout(GetTimeout());
    m_port.ApplyTimeouts();
    return true;
}

bool CPhysicalLayer_Serial::Send(CBuffer& frame)
{
    // The TX dump of this frame shows its secret octets as stars.
    const CTxDumpSecrets secrets(frame);
    // Its result decides nothing: the frame goes out as it is.
    GetHost()->OnBeforeSend(frame);
    // No CTS in time: the send is given up (RTS stays raised until the next send's toggle).
    if (!m_port.BeforeSend()) return false;
    const bool written = Succeeded(m_port.Write(frame.GetData(), frame.GetLength()));
    m_port.AfterSend();
    if (written) GetHost()->OnSent(frame);
    return written;
}

bool CPhysicalLayer_Serial::IsConnectionLost(bool& switchoverAllowed)
{
    switchoverAllowed = false;
    return false;
}

bool CPhysicalLayer_Serial::AcceptIncoming()
{
    return false;
}

bool CPhysicalLayer_Serial::HasIncomingData()
{
    return m_port.HasData();
}

bool CPhysicalLayer_Serial::Disconnect()
{
    m_port.Close();
    return true;
}

bool CPhysicalLayer_Serial::Terminate()
{
    return true;
}

platform::CEvent* CPhysicalLayer_Serial::WaitHandle()
{
    return &m_port.GetWaitEvent();
}
