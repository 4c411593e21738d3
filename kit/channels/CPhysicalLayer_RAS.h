#pragma once
// The channel kind for a RAS device reached over TCP ("IO.Type" "RAS" or "R"): a device that takes a TCP
// connection and then dials a remote modem when it receives an AT command. It is an Ethernet channel
// (every "IO.Ethernet." setting applies) with a dialogue after each connect:
//
//     drain what the device says unasked     (until it stays silent for "IO.TimeoutMs")
//     -> "<IO.RAS.ATCommand>\r\n"
//     <- lines; "CONNECT..." succeeds, "NO CARRIER..." fails, nothing within
//        "IO.RAS.CommandTimeoutSec" fails
//
// Afterwards every received block is watched for "NO CARRIER" (CResponseMatcher): the device reports that
// the call dropped, and the socket is closed, so the connection manager sees the link as lost.
//
// Lines go to log category RAS; host events of source -5:
//     1 (severity 2) "Timeout waiting for CONNECT"
//     3 (severity 0) "RAS response: '%s'"  one per non-empty line of the device
//     4 (severity 2) "RAS connection error:  NO CARRIER"  once per call that the device drops
//
// The dialogue runs on the connection thread inside the Ethernet Connect, under its IP-selection lock.

#include "kit/channels/CPhysicalLayer_Ethernet.h"
#include "kit/channels/CResponseMatcher.h"

#include <cstdint>
#include <string>

class CPhysicalLayer_RAS : public CPhysicalLayer_Ethernet {
public:
    // Host event codes of source -5.
    static constexpr std::int32_t kEventTimeout = 1;
    static constexpr std::int32_t kEventResponse = 3;
    static constexpr std::int32_t kEventNoCarrier = 4;
    // The longest response line kept; a longer one is taken as ended there.
    static constexpr std::size_t kMaxResponseLine = 1024;
    // The drain before the AT command stops after this many octets or this long, even while the
    // device keeps talking.
    static constexpr std::uint32_t kMaxDrainOctets = 65536;
    static constexpr std::uint32_t kMaxDrainMs = 10000;

    // Reads "IO.RAS.ATCommand" and "IO.RAS.CommandTimeoutSec" after the Ethernet settings.
    CPhysicalLayer_RAS(const TIOApi<CIOGlobals>& owner, IIOHost* host, const CConfigData& settings);

    // The "NO CARRIER" watch over every block the socket receives (connection thread).
    void OnReceivedData(const std::uint8_t* octets, std::uint32_t count) override;

    const std::string& GetATCommand() const { return m_atCommand; }
    std::uint32_t GetCommandTimeoutSec() const { return m_commandTimeoutSec; }

protected:
    ~CPhysicalLayer_RAS() override;

    // Resets the watch, then the Ethernet Connect (which runs AfterConnect once the socket is up).
    bool Connect() override;
    // The AT dialogue: S_OK when the device answered "CONNECT", else E_FAIL.
    HRESULT AfterConnect() override;

private:
    void Drain();
    // Event 4 and its line, once per match of the watch.
    void ReportNoCarrier();

    std::string m_atCommand;
    std::uint32_t m_commandTimeoutSec = 0;
    // Connection thread only.
    CResponseMatcher m_noCarrier{"NO CARRIER"};
    bool m_noCarrierReported = false;
};
