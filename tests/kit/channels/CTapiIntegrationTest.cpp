// The modem line over the real AT line service, against the test exchange (tests/peers/test_modem.py):
// every dial result with its status sequence, a refused incoming call, and the loss of DCD through the
// modem-line fake. The test thread is the line's connection thread: it opens the lines and pumps.

#include "kit/channels/CTapi.h"

#include "kit/CIOGlobals.h"
#include "platform/CAtLineService.h"
#include "platform/SerialModemLines.h"
#include "tests/kit/CRecordingLogger.h"
#include "tests/support/CModemListFile.h"
#include "tests/support/CModemPeer.h"
#include "tests/support/CSerialModemLinesFake.h"
#include "tests/support/TestGlobals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Upper limit for each wait, well above the dial timeouts of 2 and 3 seconds in the modem list, so
// a call that times out still ends within it.
constexpr std::uint32_t kBoundMs = 10000;

class CTapiIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without a running peer the test fails in CI but is skipped elsewhere. Both macros return
        // from SetUp, and googletest then leaves the test body out.
        if (!m_peer.IsRunning()) {
            if (CModemPeer::InCi()) FAIL() << m_peer.Problem();
            GTEST_SKIP() << m_peer.Problem();
        }
        m_logger = TComPtr<CRecordingLogger>::Attach(new CRecordingLogger);
        ASSERT_EQ(CreateTestGlobals(m_logger.Get(), m_globals), S_OK);
        m_folder = m_list.Folder();
        // The paths given to the peer must equal the device entries written to the list below,
        // since that is how a line finds its modem.
        ASSERT_TRUE(m_peer.AddModem("A", m_folder + "/modem-a"));
        ASSERT_TRUE(m_peer.AddModem("B", m_folder + "/modem-b"));
        // Gives modem B the number that the tests dial from A, so an unscripted call from A rings
        // B.
        ASSERT_TRUE(m_peer.Command("number B 5551002"));
        // The section numbers 1 and 2 are the ids that the tests pass to OpenLine.
        m_list.Rewrite("[modem 1]\nname = A\ndevice = " + m_folder + "/modem-a\n"
                       "command-timeout-ms = 1000\ndial-timeout-sec = 2\n"
                       "[modem 2]\nname = B\ndevice = " + m_folder + "/modem-b\n"
                       "command-timeout-ms = 1000\ndial-timeout-sec = 3\n");
    }

    // Dispatches the line messages of this thread until done or the bound.
    static bool PumpUntil(CTapi& line, const std::function<bool()>& done, std::uint32_t boundMs = kBoundMs)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
        // The condition is tested before the clock, so one that already holds succeeds without
        // dispatching a message.
        while (!done()) {
            if (std::chrono::steady_clock::now() >= until) return false;
            line.DispatchOne(50);
        }
        return true;
    }

    // The "ModemStatus: '...'" lines since the last call, as texts.
    std::vector<std::string> TakeStatuses()
    {
        std::vector<std::string> statuses;
        const auto lines = m_logger->Lines();
        // Starts where the previous call stopped, so each status is returned once. Calling this
        // and ignoring the result discards what has been logged so far.
        for (std::size_t i = m_seen; i < lines.size(); ++i) {
            const std::string& text = lines[i].text;
            const std::string prefix = "ModemStatus: '";
            if (text.compare(0, prefix.size(), prefix) == 0) {
                // Takes the text between the quotes. For "ModemStatus: 'Error: busy!'" the prefix
                // is 14 characters, the closing quote is at 26, and the 12 characters between them
                // are returned.
                statuses.push_back(text.substr(prefix.size(), text.find('\'', prefix.size()) - prefix.size()));
            }
        }
        m_seen = lines.size();
        return statuses;
    }

    // Searches the whole log from its start for a part of a line. TakeStatuses does not move this
    // search, so a match may stem from an earlier call in the same test.
    bool Logged(const std::string& part)
    {
        for (const auto& line : m_logger->Lines()) {
            if (line.text.find(part) != std::string::npos) return true;
        }
        return false;
    }

    // The list first: its folder holds the peer's modem links, which go with the peer.
    CModemListFile m_list {""};
    CModemPeer m_peer;
    std::string m_folder;
    TComPtr<CRecordingLogger> m_logger;
    CIOGlobalsPtr m_globals;
    std::size_t m_seen = 0;
};

TEST_F(CTapiIntegrationTest, EveryDialResultEndsTheCallWithItsStatus)
{
    CTapi line(TIOApi<CIOGlobals>(m_globals.Get()), nullptr);
    ASSERT_TRUE(line.OpenLine(nullptr, 1, false));
    struct SCase {
        const char* script;
        const char* ending;
    };
    // Several results share an ending: nocarrier and noanswer both give "no answer", error and
    // silence both give "unknown".
    const SCase cases[] = {
        {"busy", "Error: busy!"},
        {"nodialtone", "Error: no dial tone!"},
        {"nocarrier", "Error: no answer!"},
        {"noanswer", "Error: no answer!"},
        {"error", "Error: unknown!"},
        {"silence", "Error: unknown!"},
    };
    for (const SCase& row : cases) {
        SCOPED_TRACE(row.script);
        ASSERT_TRUE(m_peer.Command(std::string("script A ") + row.script));
        // Wait for the acknowledgement before dialing, so the call meets the new script and not
        // the one of the previous round.
        ASSERT_TRUE(m_peer.WaitForLine(std::string("ok script A"), kBoundMs));
        // Each round expects the same three peer lines, so those of the round before must be gone
        // or they would satisfy the waits below.
        m_peer.Forget();
        // Discards earlier statuses; the comparison below is exact and covers this call alone.
        TakeStatuses();
        ASSERT_TRUE(line.MakeCall("5551002"));
        // MakeCall returns while the dial is still running. The state is 1 now, 0 after the call
        // has ended and 2 once connected; the change comes only through pumping.
        EXPECT_EQ(line.GetConnectionState(), 1);
        ASSERT_TRUE(PumpUntil(line, [&] { return !line.IsCallInProgress(); }));
        EXPECT_FALSE(line.IsConnected());
        EXPECT_EQ(line.GetConnectionState(), 0);
        // The order matters: the reason for the failure is reported first, then the two statuses
        // of the drop that follows it.
        EXPECT_EQ(TakeStatuses(), (std::vector<std::string> {"Connecting...", row.ending, "Disconnecting...",
                                                             "Disconnected OK!"}));
        // The modem got the init string and the dial; the drop closed its port.
        EXPECT_TRUE(m_peer.WaitForLine("cmd A ATE0V1Q0S0=0&C1&D2", kBoundMs));
        EXPECT_TRUE(m_peer.WaitForLine("cmd A ATDT5551002", kBoundMs));
        EXPECT_TRUE(m_peer.WaitForLine("hangup A", kBoundMs));
    }

    // CONNECT with a rate: the call is up at that rate, with the port adopted; the far side's first
    // octets, right behind the result, are the port's.
    ASSERT_TRUE(m_peer.Command("script A connect 14400 10490a4b16"));
    // The dial prefix "0w" must reach the modem unchanged, as the logged ATDT0w5551002 confirms.
    ASSERT_TRUE(line.MakeCall("0w5551002"));
    // Also stops when the call ends without connecting, so a failure shows up at once instead of
    // after the full bound.
    ASSERT_TRUE(PumpUntil(line, [&] { return line.IsConnected() || !line.IsCallInProgress(); }));
    EXPECT_TRUE(line.IsConnected());
    EXPECT_TRUE(line.IsOpen());
    EXPECT_EQ(line.GetConnectionBaudRate(), 14400u);
    EXPECT_EQ(line.GetConnectionState(), 2);
    EXPECT_STREQ(line.ModemStatusText(), "Connected!");
    EXPECT_TRUE(Logged("OnLineConnected:  baudrate = 14400"));
    EXPECT_TRUE(Logged("-> ATDT0w5551002"));
    EXPECT_TRUE(Logged("<- CONNECT 14400"));
    line.SetTimeout(2000);
    line.ApplyTimeouts();
    std::uint8_t first[5] = {};
    // These five octets are the hex digits 10490a4b16 of the script command. Reading all of them
    // shows that none was swallowed together with the CONNECT line.
    EXPECT_EQ(line.Read(first, sizeof first, false), S_OK);
    EXPECT_EQ(std::vector<std::uint8_t>(first, first + 5), (std::vector<std::uint8_t> {0x10, 0x49, 0x0A, 0x4B, 0x16}));
    const std::uint8_t frame[] = {0x10, 0x49, 0x01, 0x4A, 0x16};
    EXPECT_EQ(line.Write(frame, sizeof frame), S_OK);
    // Waits for the first three octets of the frame, 10 49 01, in the peer's hex notation.
    EXPECT_TRUE(m_peer.WaitForLine("data A 104901", kBoundMs));
    // The loop above already produced "hangup A" lines; dropping them makes the wait below depend
    // on this hang-up.
    m_peer.Forget();
    // Hanging up takes effect before the call returns: the port is closed and the rate is 0
    // without further pumping.
    EXPECT_TRUE(line.HangUpCall());
    EXPECT_FALSE(line.IsOpen());
    EXPECT_EQ(line.GetConnectionBaudRate(), 0u);
    EXPECT_TRUE(m_peer.WaitForLine("hangup A", kBoundMs));
    EXPECT_TRUE(line.CloseLine());
}

TEST_F(CTapiIntegrationTest, ARefusedIncomingCallIsAnsweredAndDropped)
{
    CTapi caller(TIOApi<CIOGlobals>(m_globals.Get()), nullptr);
    CTapi callee(TIOApi<CIOGlobals>(m_globals.Get()), nullptr);
    ASSERT_TRUE(caller.OpenLine(nullptr, 1, false));
    ASSERT_TRUE(callee.OpenLine(nullptr, 2, false));
    ASSERT_TRUE(caller.MakeCall("5551002"));
    ASSERT_TRUE(m_peer.WaitForLine("ring B", kBoundMs));
    // Only the caller is pumped, yet the awaited line comes from the callee. Both lines were
    // opened on this thread, so one pump serves them both.
    ASSERT_TRUE(PumpUntil(caller, [&] { return Logged("OnRinging:  incoming call disabled, hanging up"); }));
    // Refusing a call still means answering it: modem B gets ATA first and is hung up afterwards.
    EXPECT_TRUE(m_peer.WaitForLine("cmd B ATA", kBoundMs));
    EXPECT_TRUE(m_peer.WaitForLine("hangup B", kBoundMs));
    // The refusal has to end the call at both ends, so the wait covers caller and callee.
    ASSERT_TRUE(PumpUntil(caller, [&] { return !callee.IsCallInProgress() && !caller.IsCallInProgress(); }));
    EXPECT_FALSE(callee.IsConnected());
    EXPECT_FALSE(caller.IsConnected());
    EXPECT_STREQ(callee.ModemStatusText(), "Disconnected OK!");
}

TEST_F(CTapiIntegrationTest, TheLossOfDcdEndsTheCall)
{
    // Declared before the service and the line that use it, so it is destroyed after them.
    CSerialModemLinesFake wires;
    // The carrier must be up from the start, so that taking it away later is a real change.
    wires.SetInputs(platform::kModemLineDcd | platform::kModemLineCts | platform::kModemLineDsr);
    platform::CAtLineService service(&wires);
    CTapi line(TIOApi<CIOGlobals>(m_globals.Get()), nullptr, &service);
    ASSERT_TRUE(line.OpenLine(nullptr, 1, false));
    ASSERT_TRUE(m_peer.Command("script A connect 19200"));
    ASSERT_TRUE(line.MakeCall("5551002"));
    ASSERT_TRUE(PumpUntil(line, [&] { return line.IsConnected() || !line.IsCallInProgress(); }));
    ASSERT_TRUE(line.IsConnected());
    EXPECT_EQ(line.GetConnectionBaudRate(), 19200u);
    // Drops the statuses of the dial, so the list taken later starts with the loss of the carrier.
    TakeStatuses();

    // DCD alone is missing from the new inputs; CTS and DSR stay up, so the end of the call can be
    // put down to the carrier.
    wires.SetInputs(platform::kModemLineCts | platform::kModemLineDsr);
    ASSERT_TRUE(PumpUntil(line, [&] { return !line.IsCallInProgress(); }));
    EXPECT_FALSE(line.IsConnected());
    EXPECT_EQ(line.GetDisconnectMode(), 1u);
    const auto statuses = TakeStatuses();
    ASSERT_FALSE(statuses.empty());
    // The hang-up is entered a second time while the first is still running, as the "reentered"
    // line shows. The test therefore fixes the first and last status and leaves open what lies
    // between.
    EXPECT_EQ(statuses.front(), "Disconnected OK!");
    EXPECT_EQ(statuses.back(), "Disconnected OK!");
    EXPECT_TRUE(Logged("carrier lost"));
    EXPECT_TRUE(Logged("HangUpCall:  reentered!"));
    // DTR went down for the drop.
    EXPECT_NE(wires.CallText().find("DTR-"), std::string::npos) << wires.CallText();
    EXPECT_TRUE(m_peer.WaitForLine("hangup A", kBoundMs));
}

}  // namespace
