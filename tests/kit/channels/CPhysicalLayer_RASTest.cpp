// The RAS channel without sockets: its settings and the "NO CARRIER" watch over received blocks.
#include "kit/channels/CPhysicalLayer_RAS.h"

#include "tests/kit/channels/EthernetChannelTestFixture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Checks how a RAS channel takes its settings and when received text makes it post an error event.
// A test writes its settings first and then makes the channel, passes blocks directly to the
// receive callback through Feed, and reads the outcome from the events and log lines the fixture
// gathered. No connection is ever made here.
class CPhysicalLayer_RASTest : public CEthernetChannelTestBase {
protected:
    static void Feed(CPhysicalLayer_RAS& channel, const char* text)
    {
        channel.OnReceivedData(reinterpret_cast<const std::uint8_t*>(text), static_cast<std::uint32_t>(std::strlen(text)));
    }
};

TEST_F(CPhysicalLayer_RASTest, ReadsItsSettingsAfterTheEthernetOnes)
{
    {
        // Made while the settings are still absent, so this channel shows the defaults: an empty
        // command and 0 seconds. The values are stored after this block, and a second channel is
        // made to pick them up.
        auto channel = Make<COpenRas>();
        EXPECT_EQ(channel->GetATCommand(), "");
        EXPECT_EQ(channel->GetCommandTimeoutSec(), 0u);
    }
    Settings().SetString("IO.RAS.ATCommand", "ATD0123456");
    Settings().SetNumber("IO.RAS.CommandTimeoutSec", 45);
    Settings().SetString("IO.Ethernet.MainIP", "10.0.0.9");
    auto channel = Make<COpenRas>();
    EXPECT_EQ(channel->GetATCommand(), "ATD0123456");
    EXPECT_EQ(channel->GetCommandTimeoutSec(), 45u);
    // The Ethernet settings still have to arrive alongside the RAS ones.
    EXPECT_EQ(channel->GetSettings().mainAddress, "10.0.0.9");
}

TEST_F(CPhysicalLayer_RASTest, TheWatchReportsNoCarrierOnceAcrossBlocks)
{
    auto channel = Make<COpenRas>();
    Feed(*channel, "\x68\x04\x07\x00NNO CAR");
    EXPECT_TRUE(Events(-5).empty());
    Feed(*channel, "RIER\r\n");
    Feed(*channel, "NO CARRIER\r\n");

    const auto events = Events(-5);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, 4);
    EXPECT_EQ(events[0].severity, 2);
    EXPECT_EQ(events[0].text, "RAS connection error:  NO CARRIER");
    EXPECT_EQ(CountLines("ERROR: NO CARRIER", ELogCategory::Ras), 1u);
    // No socket was open, so none is closed.
    EXPECT_FALSE(Logged("socket closed", ELogCategory::Socket));
}

TEST_F(CPhysicalLayer_RASTest, OrdinaryTrafficIsLeftAlone)
{
    auto channel = Make<COpenRas>();
    Feed(*channel, "CONNECT 9600\r\n");
    // One letter short of the watched text, so nothing may be reported.
    Feed(*channel, "NO CARRIE");
    // A null block must be ignored even though its length says 4.
    channel->OnReceivedData(nullptr, 4);
    EXPECT_TRUE(Events(-5).empty());
    EXPECT_TRUE(Lines(ELogCategory::Ras).empty());
}

}  // namespace
