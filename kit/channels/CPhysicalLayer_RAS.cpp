/*
 * Adds an AT command dialogue to a TCP channel and watches the received data for a dropped call.
 * Connect clears the watch and hands over to the Ethernet connect, which calls AfterConnect once
 * the socket is up. AfterConnect drains unasked output, sends the command and collects lines until
 * one begins with CONNECT or NO CARRIER, the time runs out or the link ends. Meanwhile
 * OnReceivedData sees the same octets as blocks, so both paths can find NO CARRIER; they share
 * m_noCarrierReported to report it once.
 */
#include "kit/channels/CPhysicalLayer_RAS.h"

#include "kit/CConfigData.h"
#include "kit/IIOLogger.h"
#include "platform/Clock.h"

#include <strings.h>

namespace {

constexpr char kKeyATCommand[] = "IO.RAS.ATCommand";
constexpr char kKeyCommandTimeoutSec[] = "IO.RAS.CommandTimeoutSec";

constexpr char kTextTimeout[] = "Timeout waiting for CONNECT";
constexpr char kTextResponse[] = "RAS response: '%s'";
constexpr char kTextNoCarrier[] = "RAS connection error:  NO CARRIER";

constexpr char kLineSending[] = "Sending AT command '%s'...";
constexpr char kLineSendFailed[] = "ERROR sending AT command!";
constexpr char kLineReceived[] = "Received RAS response: '%s'";
constexpr char kLineConnected[] = "RAS connected!";
constexpr char kLineNoCarrier[] = "ERROR: NO CARRIER";
constexpr char kLineTimeout[] = "ERROR: Timeout waiting for 'CONNECT'";
constexpr char kLineDrainCut[] = "Device still talking after %u octets (%u msec), sending the AT command";

constexpr char kAnswerConnect[] = "CONNECT";
constexpr char kAnswerNoCarrier[] = "NO CARRIER";
constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';

// Only the beginning has to match, so "CONNECT 9600" and "connect" both pass for CONNECT, while a
// text shorter than the prefix fails on the size test.
bool StartsWithNoCase(const std::string& text, const char* prefix)
{
    const std::size_t length = std::char_traits<char>::length(prefix);
    return text.size() >= length && strncasecmp(text.c_str(), prefix, length) == 0;
}

// The logger's flags for one scope (printable dumps during the dialogue), put back at its end or earlier.
class CScopedLoggerFlags {
public:
    CScopedLoggerFlags(IIOLogger* logger, std::uint32_t flags) : m_logger(logger)
    {
        // The logger may be null; the object then does nothing, and the dialogue runs without a
        // change of flags.
        if (m_logger) m_old = m_logger->SetFlags(flags);
    }
    ~CScopedLoggerFlags() { Restore(); }
    CScopedLoggerFlags(const CScopedLoggerFlags&) = delete;
    CScopedLoggerFlags& operator=(const CScopedLoggerFlags&) = delete;

    void Restore()
    {
        if (m_logger) m_logger->SetFlags(m_old);
        // Clearing the pointer makes a second call harmless: after an early Restore the destructor
        // does not overwrite flags that were set since.
        m_logger = nullptr;
    }

private:
    IIOLogger* m_logger = nullptr;
    std::uint32_t m_old = 0;
};

}  // namespace

CPhysicalLayer_RAS::CPhysicalLayer_RAS(const TIOApi<CIOGlobals>& owner, IIOHost* host, const CConfigData& settings)
    : CPhysicalLayer_Ethernet(owner, host, settings)
{
    settings.GetString(kKeyATCommand, m_atCommand, "");
    // The limit defaults to 0, and AfterConnect then gives up as soon as its clock has advanced
    // past the start without an answer.
    m_commandTimeoutSec = settings.GetNumber(kKeyCommandTimeoutSec, 0);
}

CPhysicalLayer_RAS::~CPhysicalLayer_RAS()
{
    // The connection thread calls overrides of this class and uses its members, so it has to end
    // before they are destroyed.
    StopThread();
}

bool CPhysicalLayer_RAS::Connect()
{
    // Cleared before the socket comes up, so a partial or full match from the previous connection
    // cannot count against the new one.
    m_noCarrier.Reset();
    m_noCarrierReported = false;
    return CPhysicalLayer_Ethernet::Connect();
}

void CPhysicalLayer_RAS::ReportNoCarrier()
{
    if (m_noCarrierReported) return;
    m_noCarrierReported = true;
    PostHostEvent(kEventSeverityError, EEventSource::Ras, kEventNoCarrier, "%s", kTextNoCarrier);
    Log(ELogCategory::Ras, kLineNoCarrier);
}

void CPhysicalLayer_RAS::OnReceivedData(const std::uint8_t* octets, std::uint32_t count)
{
    CPhysicalLayer_Ethernet::OnReceivedData(octets, count);
    // After a match the watch stays silent until Connect or AfterConnect resets it.
    if (!octets || m_noCarrier.IsMatched()) return;
    bool matched = false;
    // The matcher is a member fed one octet at a time, so its progress carries over between
    // blocks: "NO CAR" in one and "RIER" in the next still match.
    for (std::uint32_t i = 0; i < count && !matched; ++i) matched = m_noCarrier.Feed(static_cast<char>(octets[i]));
    if (!matched) return;
    ReportNoCarrier();
    // "socket closed" (category SOCKET) when it was open; the socket checks itself before receiving more.
    Socket().CloseDataSocket();
}

void CPhysicalLayer_RAS::Drain()
{
    const std::uint32_t start = platform::MultimediaTime();
    std::uint32_t drained = 0;
    std::uint8_t octet = 0;
    while (Succeeded(ReadByte(&octet))) {
        ++drained;
        // Unsigned subtraction stays right when the 32-bit clock wraps: from 4294967290 to 10
        // gives 16 ms.
        const std::uint32_t elapsed = platform::MultimediaTime() - start;
        // Without these bounds a device that never falls silent would keep the command from being
        // sent. Reaching one is not an error; the dialogue simply goes on.
        if (drained >= kMaxDrainOctets || elapsed > kMaxDrainMs) {
            Log(ELogCategory::Ras, kLineDrainCut, drained, elapsed);
            return;
        }
    }
}

HRESULT CPhysicalLayer_RAS::AfterConnect()
{
    m_noCarrier.Reset();
    m_noCarrierReported = false;
    CIOGlobals* globals = GetGlobals();
    // Restored by the destructor on each failing return, and explicitly on CONNECT.
    CScopedLoggerFlags flags(globals ? globals->GetLogger() : nullptr, kLogFlagPrintableDump);

    Drain();

    Log(ELogCategory::Ras, kLineSending, m_atCommand.c_str());
    const std::string command = m_atCommand + kCarriageReturn + kLineFeed;
    if (Failed(Socket().Send(reinterpret_cast<const std::uint8_t*>(command.data()),
                             static_cast<std::uint32_t>(command.size()), false))) {
        Log(ELogCategory::Ras, kLineSendFailed);
        return E_FAIL;
    }

    const std::uint32_t start = platform::MultimediaTime();
    // Widened before multiplying: 5000000 s gives 5000000000 ms, which does not fit in 32 bits.
    const std::uint64_t limitMs = static_cast<std::uint64_t>(m_commandTimeoutSec) * 1000u;
    std::string line;
    for (;;) {
        std::uint8_t octet = 0;
        const bool got = Succeeded(ReadByte(&octet));
        // A failed read (silence for the time-out) ends the line too.
        bool lineEnded = !got;
        if (got) {
            if (octet == static_cast<std::uint8_t>(kLineFeed)) {
                lineEnded = true;
            } else if (octet != static_cast<std::uint8_t>(kCarriageReturn)) {
                line.push_back(static_cast<char>(octet));
                // The rest of an overlong line starts a new one: 1500 characters are handled as a
                // line of 1024 and one of 476.
                if (line.size() >= kMaxResponseLine) lineEnded = true;
            }
        }
        // Empty lines are skipped. In "\r\nCONNECT\r\n" the first line feed ends an empty line and
        // the second delivers CONNECT.
        if (lineEnded && !line.empty()) {
            Log(ELogCategory::Ras, kLineReceived, line.c_str());
            PostHostEvent(kEventSeverityInformation, EEventSource::Ras, kEventResponse, kTextResponse, line.c_str());
            if (StartsWithNoCase(line, kAnswerConnect)) {
                flags.Restore();
                bool switchoverAllowed = false;
                // The socket closed, or a forced disconnect (carried out by this call).
                if (IsConnectionLost(switchoverAllowed)) return E_FAIL;
                Log(ELogCategory::Ras, kLineConnected);
                // Starts the watch afresh for the established call, so nothing from the dialogue
                // is left in the matcher.
                m_noCarrier.Reset();
                m_noCarrierReported = false;
                return S_OK;
            }
            if (StartsWithNoCase(line, kAnswerNoCarrier)) {
                // The watch has normally reported these very octets already: one event per call.
                ReportNoCarrier();
                return E_FAIL;
            }
            line.clear();
        }

        // Counts from the sending of the command, and lines received in between do not extend it.
        // It is tested after the octet is handled, so a CONNECT completed by that read still wins.
        if (platform::MultimediaTime() - start > limitMs) {
            PostHostEvent(kEventSeverityError, EEventSource::Ras, kEventTimeout, "%s", kTextTimeout);
            Log(ELogCategory::Ras, kLineTimeout);
            return E_FAIL;
        }
        // A closed socket ends the dialogue once the device's last words are read and taken as a line
        // (the next read fails at once and ends a line still open).
        if (!Socket().IsConnected() && Socket().GetQueuedCount() == 0 && line.empty()) return E_FAIL;
        // Looked at on every turn, so a forced disconnect does not have to wait for the command
        // time limit.
        if (TakeForcedDisconnect() != kForcedNone) {
            Disconnect();
            return E_FAIL;
        }
    }
}
