// The RAS channel against a scripted RAS device on loopback: the AT dialogue's answers, its time-outs,
// and the "NO CARRIER" watch once connected. The test thread runs the connection steps itself.
#include "kit/channels/CPhysicalLayer_RAS.h"

#include "platform/ThisThread.h"
#include "tests/kit/channels/EthernetChannelTestFixture.h"
#include "tests/support/CEthernetTestRasDevice.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

constexpr std::int32_t kSourceRas = -5;
constexpr std::int32_t kSourceManager = -1;

class CPhysicalLayer_RASIntegrationTest : public TStartedChannelTest<COpenRas> {
protected:
    // Settings for a device on port, AT command "ATD0123", a read time-out of 200 ms.
    void Configure(std::uint16_t port)
    {
        Settings().SetNumber("IO.TimeoutMs", 200);
        Settings().SetBool("IO.RecoverEnable", 1);
        Settings().SetNumber("IO.RecoverPeriodSec", 0);
        Settings().SetString("IO.Ethernet.MainIP", "127.0.0.1");
        Settings().SetNumber("IO.Ethernet.MainPort", port);
        Settings().SetString("IO.RAS.ATCommand", "ATD0123");
    }

    std::vector<std::string> ResponseTexts()
    {
        std::vector<std::string> texts;
        for (const auto& event : Events(kSourceRas, 3)) texts.push_back(event.text);
        return texts;
    }
};

TEST_F(CPhysicalLayer_RASIntegrationTest, DialogueAnswersAsTheDeviceSays)
{
    struct SCase {
        const char* name;
        CEthernetTestRasDevice::SScript script;
        std::uint32_t commandTimeoutSec;
        bool connected;
        std::vector<std::string> responses;  // event 3 texts
        std::size_t noCarrierEvents;
        std::size_t timeoutEvents;
    };
    const SCase cases[] = {
        {"Connect9600", {"", "\r\nCONNECT 9600\r\n", 0, "", 0}, 5, true, {"RAS response: 'CONNECT 9600'"}, 0, 0},
        {"LowerCase", {"", "connect\r\n", 0, "", 0}, 5, true, {"RAS response: 'connect'"}, 0, 0},
        // Without a line end the line is taken once the device stays silent for the read time-out.
        {"NoLineEnd", {"", "CONNECT", 0, "", 0}, 5, true, {"RAS response: 'CONNECT'"}, 0, 0},
        // Other lines are dropped; what the device says before the command is drained unseen.
        {"OtherLinesFirst", {"RING\r\n", "OK\r\nCONNECT 19200/V.32\r\n", 0, "", 0}, 5, true,
         {"RAS response: 'OK'", "RAS response: 'CONNECT 19200/V.32'"}, 0, 0},
        {"NoCarrier", {"", "NO CARRIER\r\n", 0, "", 0}, 5, false, {"RAS response: 'NO CARRIER'"}, 1, 0},
        {"BusyThenNoCarrier", {"", "BUSY\r\nNO CARRIER\r\n", 0, "", 0}, 5, false,
         {"RAS response: 'BUSY'", "RAS response: 'NO CARRIER'"}, 1, 0},
        {"Silence", {"", "", 0, "", 0}, 1, false, {}, 0, 1},
        // 0: the wait ends at the first check, after the first silent read.
        {"CommandTimeoutZero", {"", "", 0, "", 0}, 0, false, {}, 0, 1},
        {"AnswerTooLate", {"", "CONNECT\r\n", 1500, "", 0}, 1, false, {}, 0, 1},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_host->Clear();
        m_logger->Clear();
        CEthernetTestRasDevice device(c.script);
        Configure(device.Port());
        Settings().SetNumber("IO.RAS.CommandTimeoutSec", c.commandTimeoutSec);

        const auto start = std::chrono::steady_clock::now();
        COpenRas& channel = Start();
        const auto elapsedMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(channel.GetState() == EPhysicalLayerState::Connected, c.connected);
        EXPECT_EQ(device.Commands(), std::vector<std::string>{"ATD0123"});
        EXPECT_EQ(ResponseTexts(), c.responses);
        EXPECT_EQ(Events(kSourceRas, 4).size(), c.noCarrierEvents);
        EXPECT_EQ(CountLines("ERROR: NO CARRIER", ELogCategory::Ras), c.noCarrierEvents);
        EXPECT_EQ(Events(kSourceRas, 1).size(), c.timeoutEvents);
        EXPECT_TRUE(Logged("Sending AT command 'ATD0123'...", ELogCategory::Ras));
        for (const std::string& response : c.responses) {
            EXPECT_TRUE(Logged("Received " + response, ELogCategory::Ras)) << response;
        }
        if (c.connected) {
            EXPECT_TRUE(Logged("RAS connected!", ELogCategory::Ras));
            EXPECT_EQ(Events(kSourceManager, 6).size(), 1u);
        } else {
            EXPECT_FALSE(Logged("RAS connected!", ELogCategory::Ras));
            EXPECT_EQ(Events(kSourceManager, 5).size(), 1u);
            // The failed dialogue closes the socket.
            EXPECT_FALSE(channel.HasIncomingData());
        }
        if (c.timeoutEvents) {
            EXPECT_EQ(Events(kSourceRas, 1)[0].text, "Timeout waiting for CONNECT");
            EXPECT_EQ(Events(kSourceRas, 1)[0].severity, 2);
            EXPECT_TRUE(Logged("ERROR: Timeout waiting for 'CONNECT'", ELogCategory::Ras));
            // Lower bound: the drain and at least one silent read, or the whole command time-out.
            EXPECT_GE(elapsedMs, c.commandTimeoutSec == 0 ? 400 : 1000);
        }
        if (c.noCarrierEvents) {
            EXPECT_EQ(Events(kSourceRas, 4)[0].text, "RAS connection error:  NO CARRIER");
            EXPECT_EQ(Events(kSourceRas, 4)[0].severity, 2);
        }
        // The logger's flags are back as they were.
        EXPECT_EQ(m_logger->SetFlags(1), 1u);

        channel.ThreadEnd();
        m_started = false;
        m_channel.Reset();
    }
}

TEST_F(CPhysicalLayer_RASIntegrationTest, NoCarrierDuringTheConnectionClosesItAndTheNextConnectWatchesAgain)
{
    // Each call drops 150 ms after its CONNECT; the octets come as one block with other data in front.
    CEthernetTestRasDevice device({"", "CONNECT\r\n", 0, "\x10\x49NNO CARRIER\r\n", 150});
    Configure(device.Port());
    Settings().SetNumber("IO.RAS.CommandTimeoutSec", 5);
    COpenRas& channel = Start();
    ASSERT_EQ(channel.GetState(), EPhysicalLayerState::Connected);

    ASSERT_TRUE(TurnUntil([&] { return !Events(kSourceManager, 7).empty(); }));
    EXPECT_EQ(Events(kSourceRas, 4).size(), 1u);
    EXPECT_TRUE(Logged("socket closed", ELogCategory::Socket));

    // The reconnect runs the dialogue again, and the watch reports the next drop too.
    ASSERT_TRUE(TurnUntil([&] { return Events(kSourceRas, 4).size() == 2; }));
    EXPECT_EQ(device.Commands(), (std::vector<std::string>{"ATD0123", "ATD0123"}));
    EXPECT_EQ(Events(kSourceManager, 7).size() + (channel.GetState() == EPhysicalLayerState::Connected ? 1 : 0), 2u);
}

TEST_F(CPhysicalLayer_RASIntegrationTest, ForcedDisconnectDuringTheDialogueFailsTheAttemptWithoutAnEvent)
{
    // The device never answers; the protocol drops the link while the dialogue waits.
    CEthernetTestRasDevice device({"", "", 0, "", 0});
    Configure(device.Port());
    Settings().SetNumber("IO.RAS.CommandTimeoutSec", 20);
    m_channel = Make<COpenRas>();
    m_channel->LimitWaits(0);
    std::thread protocol([&] {
        for (int i = 0; i < 500 && m_channel->ForceDisconnect(false) != S_OK; ++i) platform::SleepMs(10);
    });
    const auto start = std::chrono::steady_clock::now();
    m_started = m_channel->ThreadStart();
    protocol.join();
    const auto elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(m_started);
    EXPECT_EQ(m_channel->GetState(), EPhysicalLayerState::Disconnected);
    EXPECT_LT(elapsedMs, 15000);
    EXPECT_TRUE(Events(kSourceRas, 1).empty());
    EXPECT_TRUE(Events(kSourceRas, 4).empty());
    EXPECT_EQ(Events(kSourceManager, 5).size(), 1u);
    EXPECT_EQ(m_channel->GetForcedDisconnect(), 0);
}

}  // namespace
