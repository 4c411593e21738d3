// The frame transport of the protocol host on a scripted channel: reading frames octet by octet
// (noise, stray start octets, impossible headers, cut-off and invalid frames), routing by role,
// replies from the wrong link address, and the link retries.

#include "iec/CIEC.h"
#include "iec/CIECFrame.h"
#include "iec/IECFrameFormat.h"
#include "kit/CBuffer.h"
#include "platform/CManualClock.h"
#include "platform/Clock.h"
#include "tests/iec/TestStationCalls.h"
#include "tests/iec/detail/TransportTestHost.h"
#include "tests/support/HexOctets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;

// Values of the protocol setting that MakeHost receives. They decide the role and the frame
// format, and so which start octets count and which direction of frames is accepted.
constexpr std::int32_t kBalancedMaster = 1003;
constexpr std::int32_t kUnbalancedMaster = 101;
constexpr std::int32_t kUnbalancedSlave = 1002;
constexpr std::int32_t kMaster104 = 104;

// A line script: hex octets, "|" for a pause longer than the read time-out.
void Script(CScriptedChannel& channel, std::string_view script)
{
    // Cuts the script at each bar: "68 | 10 49" adds the octet 68, a gap, then 10 49. The part
    // after the last bar ends the loop without a gap, so an empty script adds no pause and is
    // plain silence.
    std::size_t start = 0;
    for (;;) {
        const std::size_t bar = script.find('|', start);
        channel.AddOctets(OctetsOf(script.substr(start, bar == std::string_view::npos ? bar : bar - start)));
        if (bar == std::string_view::npos) break;
        channel.AddGap();
        start = bar + 1;
    }
}

// What one ReceiveFrameBytes call gave: the frame's hex, "timeout" or "fail".
std::string Outcome(HRESULT hr, const CBuffer& frame)
{
    if (hr == S_OK) return HexOf(frame);
    EXPECT_EQ(frame.GetLength(), 0u) << "a failed read leaves the buffer empty";
    if (hr == kIOErrTimeout) return "timeout";
    if (hr == E_FAIL) return "fail";
    // An unexpected result becomes text too, so a failing comparison prints its code.
    return "hr " + std::to_string(hr);
}

// Joins the text as it stands, so the caller includes the separating space, as in "00 ".
std::string Repeat(const char* octet, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i) text += octet;
    return text;
}

// Takes the address width from the host's settings. An address too large for that width is
// accepted here and is refused only when the frame is mounted, which the send tests use with 256
// and 300.
CIECFrame FixedFrame(const CIEC& host, std::uint8_t control, std::uint32_t address)
{
    CIECFrame frame(host, &host.GetFieldSizes());
    frame.SetKind(EIECFrameKind::Fixed);
    frame.SetControl(control);
    frame.SetLinkAddress(address);
    return frame;
}

// One line script and what successive ReceiveFrameBytes calls make of it. The number of outcomes
// is also the number of calls made.
struct SReadRow {
    const char* what;
    std::int32_t protocol;
    std::uint32_t linkOctets;
    std::string line;
    std::vector<std::string> outcomes;
    std::vector<std::string> lines; // DRIVER lines
    SFrameDropCounters drops;
};

// The first argument counts octets, the other three count frames. ForeignReplies is left alone,
// since ReceiveFrameBytes knows no request to compare with.
SFrameDropCounters Drops(std::uint32_t noise, std::uint32_t headers, std::uint32_t cut, std::uint32_t invalid)
{
    SFrameDropCounters drops;
    drops.NoiseOctets = noise;
    drops.ImpossibleHeaders = headers;
    drops.CutOffFrames = cut;
    drops.InvalidFrames = invalid;
    return drops;
}

// L = 0A covers the ten octets from control 08 to 14. Their sum is 89, the checksum. With four
// header octets, checksum and end octet the frame has 16 octets, the number expected in the row
// where it is cut off.
const std::string kVariable = "68 0A 0A 68 08 01 64 01 06 01 00 00 00 14 89 16";

// After the stray 68 has taken 10 49 03, the octets 4C 16 are left as two noise octets before the
// next frame. In the cut frame, the nine octets after the pause hold no start octet and count as
// noise. With two link octets L must be at least 3, so 68 01 01 68 is impossible. The bad checksum
// row contains an E5, which would be a frame of its own if dropped octets were searched again. In
// the noise row 1100 octets are split into 1024 and 76 over two calls.
const std::vector<SReadRow> kReadRows = {
    {"noise before a fixed frame", kBalancedMaster, 1, "00 FF 10 49 03 4C 16", {"10 49 03 4C 16"},
     {"Octets dropped, 2 octet(s) start no frame"}, Drops(2, 0, 0, 0)},
    {"frames back to back", kBalancedMaster, 1, kVariable + " E5 A2 10 49 03 4C 16",
     {kVariable, "E5", "A2", "10 49 03 4C 16"}, {}, Drops(0, 0, 0, 0)},
    {"fixed frame with two address octets", kUnbalancedMaster, 2, "10 0B 02 01 0E 16", {"10 0B 02 01 0E 16"}, {},
     Drops(0, 0, 0, 0)},
    {"fixed frame without address", kUnbalancedMaster, 0, "10 5B 5B 16", {"10 5B 5B 16"}, {}, Drops(0, 0, 0, 0)},
    // A stray 0x68 takes only its header (10 49 03: the L octets differ): the frame after it stays.
    {"stray 68 before fixed frames", kBalancedMaster, 1, "68 10 49 03 4C 16 10 49 03 4C 16",
     {"fail", "10 49 03 4C 16"},
     {"Frame dropped, impossible header 68 10 49 03", "Octets dropped, 2 octet(s) start no frame"},
     Drops(2, 1, 0, 0)},
    {"stray 68 and a pause", kBalancedMaster, 1, "68 | 10 49 03 4C 16", {"timeout", "10 49 03 4C 16"},
     {"Frame dropped, incomplete frame 68... (4 octets expected, hr=8004E000)"}, Drops(0, 0, 1, 0)},
    {"octet 3 is not 68", kBalancedMaster, 1, "68 0A 0A 69 " + kVariable, {"fail", kVariable},
     {"Frame dropped, impossible header 68 0A 0A 69"}, Drops(0, 1, 0, 0)},
    {"L below 1 + n", kBalancedMaster, 2, "68 01 01 68 10 0B 02 01 0E 16", {"fail", "10 0B 02 01 0E 16"},
     {"Frame dropped, impossible header 68 01 01 68"}, Drops(0, 1, 0, 0)},
    {"bad checksum: dropped whole, unsearched", kBalancedMaster, 1, "10 E5 03 4C 16 10 49 03 4C 16",
     {"fail", "10 49 03 4C 16"}, {"Frame dropped, invalid frame 10 E5 03 4C 16"}, Drops(0, 0, 0, 1)},
    {"frame cut by a pause, the next kept", kBalancedMaster, 1,
     "68 0A 0A 68 08 01 64 | 01 06 01 00 00 00 14 89 16 10 49 03 4C 16", {"timeout", "10 49 03 4C 16"},
     {"Frame dropped, incomplete frame 68 0A 0A 68... (16 octets expected, hr=8004E000)",
      "Octets dropped, 9 octet(s) start no frame"},
     Drops(9, 0, 1, 0)},
    {"104: only 68 starts an APDU", kMaster104, 1, "10 68 04 07 00 00 00 E5 A2 68 04 43 00 00 00",
     {"68 04 07 00 00 00", "68 04 43 00 00 00"},
     {"Octets dropped, 1 octet(s) start no frame", "Octets dropped, 2 octet(s) start no frame"}, Drops(3, 0, 0, 0)},
    {"104: too short a length (68 02)", kMaster104, 0, "68 02 68 04 07 00 00 00", {"fail", "68 04 07 00 00 00"},
     {"Frame dropped, impossible header 68 02"}, Drops(0, 1, 0, 0)},
    {"104: malformed S-format", kMaster104, 0, "68 04 01 00 0B 00", {"fail"},
     {"Frame dropped, invalid frame 68 04 01 00 0B 00"}, Drops(0, 0, 0, 1)},
    {"104: APDU cut by a pause", kMaster104, 0, "68 0E 00 00 00 00 64 | 68 04 0B 00 00 00",
     {"timeout", "68 04 0B 00 00 00"}, {"Frame dropped, incomplete frame 68 0E... (16 octets expected, hr=8004E000)"},
     Drops(0, 0, 1, 0)},
    // A line that sends only noise gives the connection thread its turn back after 1024 octets.
    {"endless noise is bounded", kBalancedMaster, 1, Repeat("00 ", 1100) + "10 49 03 4C 16",
     {"fail", "10 49 03 4C 16"},
     {"Octets dropped, 1024 octet(s) start no frame", "Octets dropped, 76 octet(s) start no frame"},
     Drops(1100, 0, 0, 0)},
    {"silence", kBalancedMaster, 1, "", {"timeout"}, {}, Drops(0, 0, 0, 0)},
};

} // namespace

TEST(CIECTransportTest, ReadsFramesOctetByOctet)
{
    for (const SReadRow& row : kReadRows) {
        SCOPED_TRACE(row.what);
        // A new fixture for each row starts the counters, the log and the channel afresh.
        CTransportFixture f;
        CIEC& host = f.MakeHost(row.protocol, {{"IEC.Octets.SlaveAddress", row.linkOctets}});
        Script(f.Channel(), row.line);
        std::vector<std::string> outcomes;
        for (std::size_t i = 0; i < row.outcomes.size(); ++i) {
            CBuffer frame = BufferOf("AA");  // the reader starts from an empty buffer
            const HRESULT hr = host.ReceiveFrameBytes(frame);
            outcomes.push_back(Outcome(hr, frame));
        }
        EXPECT_THAT(outcomes, ElementsAreArray(row.outcomes));
        // The calls must use up the whole script. Octets left over would mean that the reader
        // stopped early or gave a different number of frames.
        EXPECT_EQ(f.Channel().OctetsLeft(), 0u);
        EXPECT_THAT(f.DriverLines(), ElementsAreArray(row.lines));
        const SFrameDropCounters drops = host.GetFrameDropCounters();
        EXPECT_EQ(drops.NoiseOctets, row.drops.NoiseOctets);
        EXPECT_EQ(drops.ImpossibleHeaders, row.drops.ImpossibleHeaders);
        EXPECT_EQ(drops.CutOffFrames, row.drops.CutOffFrames);
        EXPECT_EQ(drops.InvalidFrames, row.drops.InvalidFrames);
    }
}

// After Stop each call fails at once. The counters stay at zero because no attempt reached a
// channel; a channel that is present but disconnected counts a send failure instead, as
// SendAndReceiveWithoutRetry shows.
TEST(CIECTransportTest, WithoutChannelNothingIsRead)
{
    CTransportFixture f;
    CIEC& host = f.MakeHost(kBalancedMaster);
    host.Stop();
    CBuffer frame = BufferOf("AA");
    EXPECT_EQ(host.ReceiveFrameBytes(frame), E_FAIL);
    // The buffer came in with AA and must not keep it: a failed read may not leave old octets that
    // look like a frame.
    EXPECT_EQ(frame.GetLength(), 0u);
    CIECFrame reply(host, &host.GetFieldSizes());
    STransactCounters counters;
    EXPECT_EQ(host.SendFrame(FixedFrame(host, 0x49, 3), &counters), E_FAIL);
    EXPECT_EQ(host.Transact(FixedFrame(host, 0x49, 3), reply, &counters), E_FAIL);
    EXPECT_EQ(host.ReceiveFrame(reply, &counters), E_FAIL);
    EXPECT_EQ(counters.FramesSent + counters.SendFailures, 0u);
}

TEST(CIECTransportTest, ReplyFromAnotherLinkAddressIsDropped)
{
    CTransportFixture f;
    CIEC& host = f.MakeHost(kUnbalancedMaster);
    // The late answer of station 4 comes before the answer of station 5.
    f.Channel().AddOctets(OctetsOf("10 0B 04 0F 16 E5 10 0B 05 10 16"));
    CBuffer request;
    // ReadFrame compares against the mounted octets of the request, so the expected address 5 is
    // taken from there.
    ASSERT_EQ(FixedFrame(host, 0x5B, 5).Mount(request), S_OK);
    CBuffer frame;
    // The first call already passes over station 4 and returns the E5 behind it: a foreign reply
    // costs no extra call by the caller.
    EXPECT_EQ(host.ReadFrame(frame, request), S_OK);
    EXPECT_EQ(HexOf(frame), "E5") << "a single character carries no address";
    EXPECT_EQ(host.ReadFrame(frame, request), S_OK);
    EXPECT_EQ(HexOf(frame), "10 0B 05 10 16");
    EXPECT_THAT(f.DriverLines(), ElementsAre("Frame dropped, reply from link address 4 to a request for 5"));
    EXPECT_EQ(host.GetFrameDropCounters().ForeignReplies, 1u);

    // Only foreign replies: the read ends with the time-out.
    f.Channel().AddOctets(OctetsOf("10 0B 04 0F 16"));
    // The dropped frame must not stay in the buffer, where a caller could take it for the answer.
    EXPECT_EQ(host.ReadFrame(frame, request), kIOErrTimeout);
    EXPECT_EQ(frame.GetLength(), 0u);
    // Without a request every frame is taken.
    f.Channel().AddOctets(OctetsOf("10 0B 04 0F 16"));
    // An empty request switches the address check off. The same octets that were dropped above are
    // now returned.
    CBuffer none;
    EXPECT_EQ(host.ReadFrame(frame, none), S_OK);
    EXPECT_EQ(HexOf(frame), "10 0B 04 0F 16");
}

TEST(CIECTransportTest, ForeignRepliesAreReadOnlyUntilTheTimeOut)
{
    // Declared before the fixture, so the manual clock is still in place while the fixture and its
    // host are destroyed.
    platform::CManualClock clock;
    platform::CScopedClock useClock(clock);
    CTransportFixture f;
    CIEC& host = f.MakeHost(kUnbalancedMaster, {{"IO.TimeoutMs", 1000}});
    // Every read takes 100 ms; station 4 keeps answering and never station 5.
    f.Channel().SetReadHook([&] { clock.AdvanceMs(100); });
    // Fifty frames would last ten seconds at two reads of 100 ms each. The channel can't run dry
    // within the 1000 ms, so it must be the time-out that ends the read.
    for (int i = 0; i < 50; ++i) f.Channel().AddOctets(OctetsOf("10 0B 04 0F 16"));
    CBuffer request;
    ASSERT_EQ(FixedFrame(host, 0x5B, 5).Mount(request), S_OK);
    CBuffer frame;
    EXPECT_EQ(host.ReadFrame(frame, request), kIOErrTimeout);
    // A fixed frame is two reads (the start octet, then the rest): five of them fill the second.
    EXPECT_EQ(host.GetFrameDropCounters().ForeignReplies, 5u);
    // Five frames of 200 ms use up the 1000 ms. The other 45, of five octets each, stay unread on
    // the channel. A time-out started anew for each foreign reply would have read them all.
    EXPECT_EQ(f.Channel().OctetsLeft(), 45u * 5u);
}

TEST(CIECTransportTest, LinkRetriesWithoutAnswer)
{
    CTransportFixture f;
    // Two retries come on top of the first attempt, which makes three sends and three time-outs.
    CIEC& host = f.MakeHost(kUnbalancedMaster, {{"IEC.LinkRetries", 2}});
    CIECFrame reply(host, &host.GetFieldSizes());
    STransactCounters counters;
    counters.FramesSent = 10;  // added to, never reset
    // The caller gets E_FAIL for the whole exchange, although each attempt ended in a time-out;
    // the counters tell the kinds of failure apart.
    EXPECT_EQ(host.Transact(FixedFrame(host, 0x5B, 5), reply, &counters), E_FAIL);
    EXPECT_THAT(f.DriverLines(), ElementsAre("Executing link retry 1/2", "Executing link retry 2/2"));
    EXPECT_EQ(counters.FramesSent, 13u);
    EXPECT_EQ(counters.ReplyTimeouts, 3u);
    EXPECT_EQ(counters.ReplyErrors, 0u);
    EXPECT_EQ(counters.SendFailures, 0u);
    // Each retry repeats the same octets: control 5B, address 05, checksum 60 = 5B + 05.
    EXPECT_THAT(f.Channel().Sent(), ElementsAre("10 5B 05 60 16", "10 5B 05 60 16", "10 5B 05 60 16"));
}

TEST(CIECTransportTest, ReplyThatFailsToParseIsRetried)
{
    CTransportFixture f;
    CIEC& host = f.MakeHost(kUnbalancedMaster, {{"IEC.LinkRetries", 3}});
    f.Channel().AddReply(OctetsOf("10 0B 05 11 16"));  // bad checksum
    // The answer to the retry. L = 04 covers control, address and two data octets, and 08 + 05 +
    // 01 + 02 gives the checksum 10. In the reply above, 0B + 05 is 10 and not 11.
    f.Channel().AddReply(OctetsOf("68 04 04 68 08 05 01 02 10 16"));
    CIECFrame reply(host, &host.GetFieldSizes());
    STransactCounters counters;
    EXPECT_EQ(host.Transact(FixedFrame(host, 0x5B, 5), reply, &counters), S_OK);
    EXPECT_EQ(counters.FramesSent, 2u);
    // A reply that arrived but was damaged counts as an error and not as a time-out, yet it uses
    // up a retry just the same.
    EXPECT_EQ(counters.ReplyErrors, 1u);
    EXPECT_EQ(counters.ReplyTimeouts, 0u);
    EXPECT_EQ(reply.GetKind(), EIECFrameKind::Variable);
    EXPECT_EQ(reply.GetLinkAddress(), 5u);
    EXPECT_EQ(HexOf(reply.GetUserData()), "01 02");
    // The first good reply ends the loop, so the other two retries are not used.
    EXPECT_THAT(f.DriverLines(),
                ElementsAre("Frame dropped, invalid frame 10 0B 05 11 16", "Executing link retry 1/3"));
}

TEST(CIECTransportTest, LateReplyOfAnotherStationBeforeTheRightOne)
{
    CTransportFixture f;
    CIEC& host = f.MakeHost(kUnbalancedMaster);
    // Both frames answer one send. The foreign one is passed over within the same read, so
    // FramesSent stays 1 and no retry is logged.
    f.Channel().AddReply(OctetsOf("10 08 04 0C 16 10 08 05 0D 16"));
    CIECFrame reply(host, &host.GetFieldSizes());
    STransactCounters counters;
    EXPECT_EQ(host.Transact(FixedFrame(host, 0x5B, 5), reply, &counters), S_OK);
    EXPECT_EQ(reply.GetLinkAddress(), 5u);
    EXPECT_EQ(counters.FramesSent, 1u);
    EXPECT_THAT(f.DriverLines(), ElementsAre("Frame dropped, reply from link address 4 to a request for 5"));
}

TEST(CIECTransportTest, EndlessRetriesEndWhenTheChannelCannotSend)
{
    CTransportFixture f;
    // The largest 32-bit count. Adding one for the first attempt would wrap to 0, so the number of
    // attempts can't be kept that way in 32 bits.
    CIEC& host = f.MakeHost(kUnbalancedMaster, {{"IEC.LinkRetries", 0xFFFFFFFFu}});
    // Five sends go through and the sixth finds the channel stopped. That failure has to end the
    // loop at once, since the retry count would not do so in any useful time.
    f.Channel().SetStateAfter(5, EPhysicalLayerState::Stopped);
    CIECFrame reply(host, &host.GetFieldSizes());
    STransactCounters counters;
    EXPECT_EQ(host.Transact(FixedFrame(host, 0x5B, 5), reply, &counters), E_FAIL);
    EXPECT_EQ(f.Channel().TransactCalls(), 6u);
    EXPECT_EQ(counters.FramesSent, 5u);
    EXPECT_EQ(counters.ReplyTimeouts, 5u);
    EXPECT_EQ(counters.SendFailures, 1u);
    const std::vector<std::string> lines = f.DriverLines();
    // The first attempt logs no retry, so six attempts give five lines. The size is asserted
    // because back() needs a line to read.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines.back(), "Executing link retry 5/4294967295");
}

TEST(CIECTransportTest, SendAndReceiveWithoutRetry)
{
    CTransportFixture f;
    // Five retries are allowed so that any retry made by SendFrame or ReceiveFrame would show in
    // the counters.
    CIEC& host = f.MakeHost(kBalancedMaster, {{"IEC.LinkRetries", 5}});
    STransactCounters counters;
    EXPECT_EQ(host.SendFrame(FixedFrame(host, 0x49, 3), &counters), S_OK);
    EXPECT_EQ(counters.FramesSent, 1u);
    EXPECT_THAT(f.Channel().Sent(), ElementsAre("10 49 03 4C 16"));

    // A frame that cannot be mounted is not sent and counts nothing.
    EXPECT_EQ(host.SendFrame(FixedFrame(host, 0x49, 300), &counters), E_FAIL);
    CIECFrame reply(host, &host.GetFieldSizes());
    // 256 is the smallest address that doesn't fit into one octet. Mounting fails before the retry
    // loop, so not one of the five retries reaches the channel.
    EXPECT_EQ(host.Transact(FixedFrame(host, 0x49, 256), reply, &counters), E_FAIL);
    EXPECT_EQ(counters.FramesSent, 1u);
    EXPECT_EQ(f.Channel().TransactCalls(), 1u);

    // Silence counts one time-out and returns E_FAIL, where ReadFrame would return the time-out
    // code itself.
    EXPECT_EQ(host.ReceiveFrame(reply, &counters), E_FAIL);
    EXPECT_EQ(counters.ReplyTimeouts, 1u);
    f.Channel().AddOctets(OctetsOf("10 0B 03 0E 16"));
    // There is no request here, so the frame is taken whatever its link address.
    EXPECT_EQ(host.ReceiveFrame(reply, &counters), S_OK);
    EXPECT_EQ(reply.GetLinkAddress(), 3u);
    EXPECT_EQ(counters.ReplyTimeouts, 1u);
    EXPECT_EQ(counters.FramesSent, 1u);

    // With a channel present, the refused send counts as a failure, unlike the frame that could
    // not be mounted.
    f.Channel().SetState(EPhysicalLayerState::Disconnected);
    EXPECT_EQ(host.SendFrame(FixedFrame(host, 0x49, 3), &counters), E_FAIL);
    EXPECT_EQ(counters.SendFailures, 1u);
}

namespace {

// One frame given to ProcessFrame and its traces: the result, the drop lines and what reached the
// station. Empty stationCalls with overheard false means that no station may have been touched,
// whether or not one exists.
struct SRouteRow {
    const char* what;
    std::int32_t protocol;
    SettingList settings;
    const char* octets;
    HRESULT result;
    std::vector<std::string> lines;         // DRIVER lines
    std::vector<std::string> stationCalls;  // of the only station, when one exists
    bool overheard;                         // the station's last receive time was set
};

// PRM is bit 40 of the control octet: 49 and 4B have it, 0B and 08 don't, which decides the
// unbalanced rows. The number after "Frame" is the length of the queued frame, and the one after
// "Reply" is the length of the user data. When listening, control 08 delivers its data, while 0B
// carries none: the result is E_FAIL, but the receive time is still set. In the last row 0B + 03
// is 0E and not 0F, so the frame doesn't parse.
const std::vector<SRouteRow> kRouteRows = {
    {"balanced master: to the station's queue", kBalancedMaster, {}, "10 0B 03 0E 16", S_OK, {}, {"Frame 5"}, false},
    {"balanced slave: to the station's queue", 1004, {}, "10 4B 03 4E 16", S_OK, {}, {"Frame 5"}, false},
    {"unbalanced master drops PRM = 1", kUnbalancedMaster, {}, "10 49 03 4C 16", E_FAIL,
     {"Frame dropped, unbalanced master received packet from another master (PRM=1)!"}, {}, false},
    {"unbalanced slave drops PRM = 0", kUnbalancedSlave, {}, "10 0B 03 0E 16", E_FAIL,
     {"Frame dropped, unbalanced slave received packet from another slave (PRM=0)!"}, {}, false},
    {"unbalanced slave queues PRM = 1", kUnbalancedSlave, {}, "10 49 03 4C 16", S_OK, {}, {"Frame 5"}, false},
    {"unbalanced master overhears a user data response", kUnbalancedMaster, {{"IEC.ListenMode", 1}},
     "68 05 05 68 08 03 01 02 03 11 16", S_OK, {}, {"Reply 3"}, true},
    {"unbalanced master overhears another response", kUnbalancedMaster, {{"IEC.ListenMode", 1}}, "10 0B 03 0E 16",
     E_FAIL, {}, {}, true},
    {"104: to the first station", kMaster104, {}, "68 04 07 00 00 00", S_OK, {}, {"Frame 6"}, false},
    {"link layer disabled", kBalancedMaster, {{"IEC.LinkLayerStartsDisabled", 1}}, "10 0B 03 0E 16", E_FAIL,
     {"Frame dropped, link layer is disabled, forcing reconnect!"}, {}, false},
    {"octets that are no frame", kBalancedMaster, {}, "10 0B 03 0F 16", E_FAIL, {}, {}, false},
};

} // namespace

TEST(CIECTransportTest, ProcessFrameRoutesByRole)
{
    for (const SRouteRow& row : kRouteRows) {
        SCOPED_TRACE(row.what);
        CTransportFixture f;
        CIEC& host = f.MakeHost(row.protocol, row.settings);
        CBuffer frame = BufferOf(row.octets);
        EXPECT_EQ(host.ProcessFrame(frame), row.result);
        std::vector<std::string> lines;
        // Keeps only the drop lines, so other driver messages can't disturb the comparison.
        for (const std::string& line : f.DriverLines()) {
            if (line.rfind("Frame dropped", 0) == 0) lines.push_back(line);
        }
        EXPECT_THAT(lines, ElementsAreArray(row.lines));
        const auto stations = host.GetStations();
        // Rows that expect no delivery accept any number of stations, as long as none of them has
        // a routed call.
        if (row.stationCalls.empty() && !row.overheard) {
            for (const auto& station : stations) {
                EXPECT_TRUE(RoutedCalls(*static_cast<CTestStation*>(station.Get())).empty());
            }
            continue;
        }
        // Asserted before front() is used; it also shows that the frame led to one station and not
        // to several.
        ASSERT_EQ(stations.size(), 1u);
        // The cast holds only as long as the fixture's maker makes each station a CTestStation.
        auto* station = static_cast<CTestStation*>(stations.front().Get());
        EXPECT_THAT(RoutedCalls(*station), ElementsAreArray(row.stationCalls));
        // Checked in both directions: overhearing sets the receive time, while a frame that was
        // just queued leaves it at 0.0.
        EXPECT_EQ(station->GetLastReceiveTime() != 0.0, row.overheard);
        // A queued frame has to arrive whole, with start octet and checksum, because the station
        // parses it later on its own.
        if (!row.stationCalls.empty() && row.stationCalls.front().rfind("Frame", 0) == 0) {
            EXPECT_THAT(station->Frames(), ElementsAre(HexOf(frame)));
        }
        // An overheard frame without user data returns E_FAIL and hands over nothing, so the data
        // is compared only on success.
        if (row.overheard && row.result == S_OK) {
            EXPECT_THAT(station->Replies(), ElementsAre("01 02 03")) << "the user data, not the frame";
        }
    }
}
