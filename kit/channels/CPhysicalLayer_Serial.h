#pragma once
// The channel kind for a local COM port ("IO.Type" "Serial" or "S"): a CPhysicalLayer that owns one
// CSerialPort. Connecting opens the port, disconnecting closes it, sending wraps the port's write in
// its RTS/CTS handling, and the connection thread waits on the port's receive event.
//
// A serial link never reports itself lost: once the port is open it counts as connected until the
// driver stops or the inactivity check ("IO.InactivityEnable") closes it; automatic mode then opens it
// again through a retry.
//
// Settings, read once by the constructor from the host's settings copy into the port:
//     "IO.Serial.Port" (1), "IO.Serial.Baudrate" (9600), "IO.Serial.DataBits" (8: 7 or 8 taken),
//     "IO.Serial.StopBits" (0 one, 1 one and a half, 2 two), "IO.Serial.Parity" (0 none .. 4 space),
//     "IO.Serial.RTS" (ERtsMode), "IO.Serial.DTR" (0 off, 1 on), "IO.Serial.DelayBeforeMs",
//     "IO.Serial.DelayAfterMs", "IO.Serial.CTSTimeoutMs", "IO.Serial.WaitCTS",
//     "IO.Serial.InterbyteDelayUs", "IO.Serial.InterframeDelayMs", "IO.Serial.SupressEcho".
// Values out of range leave the port's defaults. The port's read time-out is the layer's timeout
// ("IO.TimeoutMs"), set at every connect.
//
// A failed open is a host event of source -2, code 0, severity 2:
//     "Error opening serial port: failed to open port COM7 (windows error 2)"
// and a failed attempt of the connection manager, which retries it as configured.
//
// Threads: the connection thread makes every call of the port (through the channel operations and
// the protocol's frame reader); the port's watcher thread only sets the wait event.
//
//     auto layer = TComPtr<IIOInterface>::Attach(new (std::nothrow) CPhysicalLayer_Serial(*this, this, settings));

#include "kit/CBuffer.h"
#include "kit/IIOHost.h"
#include "kit/channels/CPhysicalLayer.h"
#include "kit/channels/CSerialPort.h"
#include "platform/CEvent.h"
#include "platform/SerialModemLines.h"

#include <cstdint>

class CConfigData;

class CPhysicalLayer_Serial : public CPhysicalLayer {
public:
    // The host event of a failed open (source -2).
    static constexpr std::int32_t kEventOpenError = 0;
    // Defaults of the settings.
    static constexpr std::uint32_t kDefaultPort = 1;
    static constexpr std::uint32_t kDefaultBaudRate = 9600;

    // Reads the "IO.Serial." settings (after the base's "IO." ones) into the port. modemLines replaces
    // the device's modem-line calls (tests); null takes the real ones.
    CPhysicalLayer_Serial(const TIOApi<CIOGlobals>& owner, IIOHost* host, const CConfigData& settings,
                          platform::ISerialModemLines* modemLines = nullptr);

    // --- IIOInterface: the frame reader's octets (connection thread) ---
    // One octet within the timeout; on failure the octet is 0 and the failure is returned.
    HRESULT ReadByte(std::uint8_t* octet) override;
    // Exactly count octets within the timeout (0x8004E000 when fewer came).
    HRESULT Read(std::uint8_t* buffer, std::uint32_t count) override;

    // --- Readings (tests and diagnostics) ---
    // The COM port number ("IO.Serial.Port").
    std::uint16_t GetPortNumber() const { return m_portNumber; }
    // The port, as configured from the settings; connection thread only while the thread runs.
    const CSerialPort& GetPort() const { return m_port; }

protected:
    // Stops the thread first: it uses the port.
    ~CPhysicalLayer_Serial() override;

    // --- The channel operations (connection thread) ---
    // Nothing to prepare: true.
    bool Initialize() override;
    // Opens the port (a failure posts the source -2 event) and gives it the layer's timeout.
    bool Connect() override;
    // OnBeforeSend, the port's purge and RTS/CTS handling, the write, the wait until sent and OnSent.
    bool Send(CBuffer& frame) override;
    // Never lost.
    bool IsConnectionLost(bool& switchoverAllowed) override;
    // Nobody connects by himself to a serial line.
    bool AcceptIncoming() override;
    // Octets wait in the port's input queue (starts the receive watcher once per open).
    bool HasIncomingData() override;
    // Closes the port; true.
    bool Disconnect() override;
    // Nothing: the port was closed by Disconnect. True.
    bool Terminate() override;
    // The receive watcher's event.
    platform::CEvent* WaitHandle() override;

private:
    void ReadSettings(const CConfigData& settings);

    std::uint16_t m_portNumber = static_cast<std::uint16_t>(kDefaultPort);
    CSerialPort m_port;
};
