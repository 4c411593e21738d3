// The controlling side of the 101 link on a scripted line: the control field of the primary
// frames, the judgement of replies, the poll passes, the activation with and without the end of
// initialisation, and the balanced secondary side (role 1003).
//
// Frames here are written by hand from IEC 60870-5-1/-2: link address 1 octet, COT 1, CA 1, IOA 2.

#include "iec/CSlave101.h"
#include "iec/CSlave102.h"

#include "iec/CIECFrame.h"
#include "iec/app/CData.h"
#include "platform/CEvent.h"
#include "platform/CManualClock.h"
#include "platform/CMutexLock.h"
#include "platform/Clock.h"
#include "tests/iec/StationTestSupport.h"
#include "tests/iec/detail/TransportTestHost.h"
#include "tests/support/HexOctets.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Both roles run through the same class. In the expected frames they differ by the DIR bit 0x80:
// user data with FCB 1 has control 0x73 in role 101 and 0xF3 in role 1003.
constexpr std::int32_t kUnbalanced = 101;
constexpr std::int32_t kBalanced = 1003;
// Not zero on purpose, as the single character E5 is read as coming from address 0 and is judged
// differently there. The common address in the ASDUs below is 3 as well.
constexpr std::uint32_t kAddress = 3;

// "10 C A CS 16" for a control and an address (one octet).
std::string Fixed(std::uint8_t control, std::uint8_t address = kAddress)
{
    // The checksum is the sum of control and address modulo 256, which the cast provides. A
    // request for the link status to station 3 becomes 10 49 03 4C 16.
    return HexOf(std::vector<std::uint8_t>{0x10, control, address, static_cast<std::uint8_t>(control + address), 0x16});
}

// A variable frame around an ASDU (hex) with a control and an address.
std::string Variable(std::uint8_t control, const std::string& asduHex, std::uint8_t address = kAddress)
{
    // The body is what both the length and the checksum cover: control, address and ASDU. For
    // kSinglePoint with control 0x08 it has 2 + 7 = 9 octets, so the frame starts 68 09 09 68 and
    // ends with the sum 78 and 16.
    std::vector<std::uint8_t> body{control, address};
    for (const std::uint8_t octet : OctetsOf(asduHex)) body.push_back(octet);
    std::uint8_t sum = 0;
    for (const std::uint8_t octet : body) sum = static_cast<std::uint8_t>(sum + octet);
    // The length is a single octet, so the body may not exceed 255 octets.
    const auto length = static_cast<std::uint8_t>(body.size());
    std::vector<std::uint8_t> frame{0x68, length, length, 0x68};
    frame.insert(frame.end(), body.begin(), body.end());
    frame.push_back(sum);
    frame.push_back(0x16);
    return HexOf(frame);
}

// M_SP_NA_1, one object, COT 3, CA 3, IOA 100, SIQ on.
const std::string kSinglePoint = "01 01 03 03 64 00 01";
// M_EI_NA_1, COT 4, CA 3, IOA 0, COI 0.
const std::string kEndOfInit = "46 01 04 03 00 00 00";

// The items offered to a recording primitive.
int Received(SOfferLog& log)
{
    int count = 0;
    // Take also empties the log, so a second call counts just the later offers. The comparison is
    // with the whole entry: the primitive must have been given the name "A", and other notices
    // such as "A Active" do not count.
    for (const std::string& call : log.Take()) count += call == "A Receive" ? 1 : 0;
    return count;
}

// A station on a scripted channel, with a clock that the test moves. A test calls Make first, then
// MakeActive unless the activation itself is the subject, lays out the replies, runs a request or
// a pass, and compares what TakeSent returns. Frames of the remote station that answer no request
// go in through Queue and are handled by Poll or by a running transaction.
class CSlave101Test : public testing::Test {
protected:
    CSlave101& Make(std::int32_t protocol, const SettingList& settings = {}, std::uint32_t address = kAddress)
    {
        // The octet counts are those of the frames written by hand in this file. The two times are
        // in seconds: tests meet them again as 2000 ms until the reactivation and 1000 ms of
        // application time-out.
        SettingList all{{"IEC.Octets.SlaveAddress", 1}, {"IEC.Octets.COT", 1},       {"IEC.Octets.CommonAddress", 1},
                        {"IEC.Octets.INFOOBJ", 2},      {"IEC.SlaveReactivate", 2}, {"IEC.AppTimeout", 1}};
        all.insert(all.end(), settings.begin(), settings.end());
        // Each call starts afresh (the rows of a table).
        m_station.Reset();
        // The station goes before the fixture because it was built on the fixture's host and must
        // not outlive it.
        m_fixture.reset();
        m_fixture = std::make_unique<CTransportFixture>();
        m_seen = 0;
        CTransportTestHost& host = m_fixture->MakeHost(protocol, all);
        m_fixture->Channel().SetState(EPhysicalLayerState::Connected);
        // Attach hands the new object to m_station, which releases it. The reference returned
        // below is valid until the next Make.
        m_station = TComPtr<CSlave101>::Attach(new CSlave101(host, SStationDataFields(address)));
        return *m_station;
    }
    void TearDown() override
    {
        // The same order as in Make: the station first, then the host it works with.
        m_station.Reset();
        m_fixture.reset();
    }
    // One call is the answer to one request. Several frames in one string arrive back to back as
    // the answer to the same request; a request without an entry left meets a silent line.
    void Reply(const std::string& hex) { m_fixture->Channel().AddReply(OctetsOf(hex)); }
    void Line(const std::string& hex) { m_fixture->Channel().AddOctets(OctetsOf(hex)); }
    std::vector<std::string> TakeSent()
    {
        std::vector<std::string> sent = m_fixture->Channel().Sent();
        // The channel keeps all frames since Make, and m_seen counts those already handed out.
        // After three frames were taken, the next call starts with the fourth.
        std::vector<std::string> fresh(sent.begin() + static_cast<std::ptrdiff_t>(m_seen), sent.end());
        m_seen = sent.size();
        return fresh;
    }
    bool Logged(const std::string& line)
    {
        for (const std::string& text : m_fixture->DriverLines()) {
            // The whole line must be equal, so an expected text has to carry its prefix and its
            // numbers exactly.
            if (text == line) return true;
        }
        return false;
    }
    int CountLogged(const std::string& line)
    {
        int count = 0;
        for (const std::string& text : m_fixture->DriverLines()) count += text == line ? 1 : 0;
        return count;
    }
    bool Active() { return m_station->GetActivation().Has(EActivationFlags::Active); }
    void MakeActive()
    {
        // Sets the state directly, without the exchange of Activate, so no frame is sent and the
        // next FCB is still at its starting value of 1. In the balanced role the station is not
        // yet connected after this, since the partner's reset of our link is missing.
        m_station->GetActivation().Activate();
        m_station->SetInitialized(true);
    }
    // The frame as the remote station queues it outside a transaction.
    void Queue(const std::string& hex)
    {
        CBuffer octets;
        for (const std::uint8_t octet : OctetsOf(hex)) ASSERT_EQ(octets.AppendByte(octet), S_OK);
        // The frame is merely stored here. It is looked at when the next Poll runs, or when a
        // transaction of ours takes it from the queue.
        ASSERT_EQ(m_station->QueueReceivedFrame(octets), S_OK);
    }

    // The order of the members matters: they are destroyed from the last to the first, so the
    // station and the fixture go before the clock that they may still read.
    platform::CManualClock m_clock;
    platform::CScopedClock m_scopedClock{m_clock};
    std::unique_ptr<CTransportFixture> m_fixture;
    TComPtr<CSlave101> m_station;
    std::size_t m_seen = 0;
};

TEST_F(CSlave101Test, BuildControlField)
{
    struct SRow {
        std::int32_t protocol;
        std::uint32_t invertDir;
        std::int32_t function;
        std::uint8_t nextFcb;
        int control; // -1: refused
    };
    // The control is a sum of bits: 0x73 is PRM 0x40, FCB 0x20, FCV 0x10 and function 3, and 0x53
    // is the same with FCB 0. Functions 3, 10 and 11 carry the FCB; the other accepted ones leave
    // both bits clear, so function 9 gives 0x49 for either next FCB. The balanced role adds DIR
    // 0x80 unless InvertDIR is set, which has no effect in the unbalanced role.
    const SRow rows[] = {
        {kUnbalanced, 0, 0, 1, 0x40},  {kUnbalanced, 0, 1, 1, 0x41},  {kUnbalanced, 0, 3, 1, 0x73},
        {kUnbalanced, 0, 3, 0, 0x53},  {kUnbalanced, 0, 4, 1, 0x44},  {kUnbalanced, 0, 8, 1, 0x48},
        {kUnbalanced, 0, 9, 0, 0x49},  {kUnbalanced, 0, 10, 1, 0x7A}, {kUnbalanced, 0, 10, 0, 0x5A},
        {kUnbalanced, 0, 11, 1, 0x7B}, {kUnbalanced, 0, 11, 0, 0x5B}, {kUnbalanced, 1, 11, 1, 0x7B},
        {kUnbalanced, 0, 2, 1, -1},    {kUnbalanced, 0, 5, 1, -1},    {kUnbalanced, 0, 6, 1, -1},
        {kUnbalanced, 0, 7, 1, -1},    {kUnbalanced, 0, 12, 1, -1},   {kUnbalanced, 0, 15, 1, -1},
        {kUnbalanced, 0, -1, 1, -1},   {kBalanced, 0, 0, 1, 0xC0},    {kBalanced, 0, 3, 1, 0xF3},
        {kBalanced, 0, 3, 0, 0xD3},    {kBalanced, 0, 9, 1, 0xC9},    {kBalanced, 1, 3, 1, 0x73},
        {kBalanced, 1, 9, 0, 0x49},    {kBalanced, 0, 2, 1, -1},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(testing::Message() << "role " << row.protocol << " invert " << row.invertDir << " function "
                                        << row.function << " FCB " << int{row.nextFcb});
        CSlave101& station = Make(row.protocol, {{"IEC.InvertDIR", row.invertDir}});
        // A fresh station starts with FCB 1, so the rows with 0 need one toggle first.
        if (station.GetNextFcb() != row.nextFcb) station.ToggleNextFcb();
        CIECFrame frame(station, &station.GetHost().GetFieldSizes());
        const bool built = station.BuildControlField(frame, row.function, nullptr);
        EXPECT_EQ(built, row.control >= 0);
        // A refused function leaves no frame to look at, so the fields are compared for the
        // accepted ones.
        if (built) {
            EXPECT_EQ(frame.GetControl(), row.control);
            EXPECT_EQ(frame.GetLinkAddress(), kAddress);
            EXPECT_EQ(station.GetNextFcb(), row.nextFcb) << "building does not toggle";
        }
    }
}

TEST_F(CSlave101Test, AUserDataItemIsOneAsdu)
{
    CSlave101& station = Make(kUnbalanced);
    MakeActive();
    // C_SC_NA_1, activation, IOA 100, SCS on.
    CData item(station, station.GetRecord(), 6, 45, 100, 1);
    Reply(Fixed(0x00));
    EXPECT_TRUE(station.SendUserData(&item, -1));
    const std::vector<std::string> sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    // 0x73 is user data to be confirmed, with the first FCB of 1. The 2D is type 45, 06 the
    // activation, 03 the common address, and 64 00 the object address 100 with its low octet
    // first.
    EXPECT_EQ(sent[0], Variable(0x73, "2D 01 06 03 64 00 01"));
    // The ACK has toggled the bit from 1 to 0 for the next frame.
    EXPECT_EQ(station.GetNextFcb(), 0);
}

TEST_F(CSlave101Test, ReplyJudgement)
{
    // Each row is a single request on a fresh active station. The FCB and the active flag are
    // judged apart from the result, because a request can fail although the station has answered.
    struct SRow {
        const char* what;
        std::int32_t function;
        std::string replies; // the line's answer to the request (frames back to back)
        bool result;
        const char* line;    // a DRIVER line that must be logged ("" none)
        std::uint8_t nextFcb; // after the exchange (1 before)
        bool active;
        bool class1;
    };
    // Controls of a secondary station: 0x00 is ACK, 0x01 NACK, 0x08 data, 0x09 no data and 0x0B
    // the link status. The bit 0x20 is ACD, so 0x29 means no class 2 data but class 1 waiting.
    // 0x4B has the PRM bit and is therefore not a reply at all.
    const std::string ack = Fixed(0x00);
    const std::string nack = Fixed(0x01);
    const std::string noData = Fixed(0x09);
    const std::string status = Fixed(0x0B);
    const std::string data = Variable(0x08, kSinglePoint);
    const std::string other = Fixed(0x09, 4);
    const std::string primary = Fixed(0x4B);
    // Functions 3, 10 and 11 toggle the FCB as soon as the station has answered, even with a
    // refusal or an unexpected frame; functions 0, 8 and 9 leave it alone. Without a reply it
    // stays at 1, so that a repetition can be recognised, and the station becomes inactive. E5 is
    // accepted where an ACK is expected, but as an answer to class 2 it fails the comparison of
    // addresses, because it carries none and counts as 0.
    const SRow rows[] = {
        {"class 2, data", 11, data, true, "", 0, true, false},
        {"class 2, NACK", 11, noData, false, "", 0, true, false},
        {"class 2, NACK with ACD", 11, Fixed(0x29), false, "", 0, true, true},
        {"class 2, E5 toggles but ends the pass", 11, "E5", false,
         "Message discarded, station address mismatch (received 0, expected 3)", 0, true, false},
        {"class 2, ACK is no answer, then another address", 11, ack + other, false,
         "Message discarded, station address mismatch (received 4, expected 3)", 0, true, false},
        {"class 2, a status, then nothing", 11, status, false,
         "Packet dropped (expected a RESPOND_DATA or RESPOND_NACK)", 0, true, false},
        {"class 2, a primary frame, then data", 11, primary + data, true, "Handling MASTER frame...", 0, true,
         false},
        {"class 2, no reply", 11, "", false, "", 1, false, false},
        {"class 1, data", 10, data, true, "", 0, true, false},
        {"status, status", 9, status, true, "", 1, true, false},
        {"status, NACK", 9, noData, false, "", 1, true, false},
        {"status, data", 9, data, false, "Packet dropped (expected a RESPOND_STATUS or RESPOND_NACK)", 1, true,
         false},
        {"access demand, status", 8, status, true, "", 1, true, false},
        {"access demand, NACK", 8, noData, false, "Packet dropped (expected a RESPOND_STATUS)", 1, true, false},
        {"reset, ACK", 0, ack, true, "", 1, true, false},
        {"reset, E5", 0, "E5", true, "", 1, true, false},
        {"reset, NACK", 0, nack, false, "", 1, true, false},
        {"reset, status", 0, status, false, "Packet dropped (expected an ACK or a NACK)", 1, true, false},
        {"user data, ACK", 3, ack, true, "", 0, true, false},
        {"user data, ACK with ACD", 3, Fixed(0x20), true, "", 0, true, true},
        {"user data, E5", 3, "E5", true, "", 0, true, false},
        {"user data, NACK", 3, nack, false, "", 0, true, false},
        {"user data, no reply", 3, "", false, "", 1, false, false},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.what);
        CSlave101& station = Make(kUnbalanced);
        MakeActive();
        // No entry at all is what makes the line silent for the rows without a reply.
        if (!row.replies.empty()) Reply(row.replies);
        EXPECT_EQ(station.RequestResponse(row.function, nullptr), row.result);
        // An empty text means that the row does not check the log, not that nothing was logged.
        if (row.line[0] != '\0') {
            EXPECT_TRUE(Logged(row.line)) << row.line;
        }
        EXPECT_EQ(station.GetNextFcb(), row.nextFcb);
        EXPECT_EQ(Active(), row.active);
        EXPECT_EQ(station.IsClass1Pending(), row.class1);
    }
}

TEST_F(CSlave101Test, AtLinkAddressZeroTheSingleCharacterIsADroppedPacket)
{
    CSlave101& station = Make(kUnbalanced, {}, 0);
    MakeActive();
    // At address 0 the E5 passes the comparison of addresses that ends the pass at address 3. It
    // is dropped as an unsuitable answer and the wait goes on to the data behind it.
    Reply("E5" + Variable(0x08, "01 01 03 00 64 00 01", 0));
    EXPECT_TRUE(station.RequestResponse(11, nullptr)) << "the data after it answer the request";
    EXPECT_TRUE(Logged("Packet dropped (expected a RESPOND_DATA or RESPOND_NACK)"));
    // Two frames came in, but the FCB belongs to the request: a second toggle would have brought
    // it back to 1.
    EXPECT_EQ(station.GetNextFcb(), 0) << "toggled once";
}

TEST_F(CSlave101Test, AFloodOfFramesThatAnswerNothingEndsTheTransaction)
{
    CSlave101& station = Make(kUnbalanced);
    MakeActive();
    std::string flood;
    for (int i = 0; i < 40; ++i) flood += Fixed(0x00);
    // The data behind the 40 ACKs would be a proper answer. The false result shows that the
    // transaction gave up before it got there.
    Reply(flood + Variable(0x08, kSinglePoint));
    EXPECT_FALSE(station.RequestResponse(11, nullptr));
    EXPECT_TRUE(Logged("Transaction abandoned, 16 frames in a row answered nothing"));
    // The limit counts the dropped frames exactly; the remaining 24 ACKs are not judged in this
    // transaction.
    EXPECT_EQ(CountLogged("Packet dropped (expected a RESPOND_DATA or RESPOND_NACK)"), 16);
    EXPECT_TRUE(Active()) << "the station answered";
}

TEST_F(CSlave101Test, AReplyFromTheStationPolledBeforeDoesNotToggleTheFcb)
{
    // The late answer of station 4 comes through as the next frame after a dropped packet, then
    // the pass ends: our frame may not have reached station 3, which must see the same FCB again.
    CSlave101& station = Make(kUnbalanced);
    MakeActive();
    Reply(Fixed(0x09, 4));
    EXPECT_FALSE(station.RequestResponse(11, nullptr));
    EXPECT_TRUE(Logged("Frame dropped, reply from link address 4 to a request for 3"));
    // In the reply table a frame of station 4 comes after an ACK of station 3, and there the FCB
    // does toggle. What counts is whether the station addressed has answered.
    EXPECT_EQ(station.GetNextFcb(), 1) << "no reply of station 3";
}

TEST_F(CSlave101Test, PollData)
{
    struct SRow {
        const char* what;
        std::vector<std::string> replies; // one per request
        bool result;
        std::vector<std::string> sent;
        bool class1After;
    };
    const std::string data = Variable(0x08, kSinglePoint);
    const std::string dataAcd = Variable(0x28, kSinglePoint);
    // More replies than the pass can use: it makes one class 2 and 16 class 1 requests, so 17 of
    // the 20 are taken and the end comes from the limit, not from a silent line.
    std::vector<std::string> alwaysAcd(20, dataAcd);
    std::vector<std::string> sixteenClass1{Fixed(0x7B)};
    // The class 2 request used FCB 1, so the first class 1 request has FCB 0 (0x5A) and the next
    // FCB 1 (0x7A), alternating through all 16.
    for (int i = 0; i < 16; ++i) sixteenClass1.push_back(Fixed(i % 2 == 0 ? 0x5A : 0x7A));
    // The result follows the last request of the pass: "ACD twice" delivers data two times but
    // ends with a reply without data, and is therefore false.
    const SRow rows[] = {
        {"nothing pending", {Fixed(0x09)}, false, {Fixed(0x7B)}, false},
        {"class 2 data", {data}, true, {Fixed(0x7B)}, false},
        {"ACD: class 1 follows", {Fixed(0x29), data}, true, {Fixed(0x7B), Fixed(0x5A)}, false},
        {"ACD twice", {dataAcd, dataAcd, Fixed(0x09)}, false, {Fixed(0x7B), Fixed(0x5A), Fixed(0x7A)}, false},
        {"ACD always: 16 class 1 requests", alwaysAcd, true, sixteenClass1, true},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.what);
        CSlave101& station = Make(kUnbalanced);
        MakeActive();
        TakeSent();
        for (const std::string& reply : row.replies) Reply(reply);
        EXPECT_EQ(station.PollData(), row.result);
        EXPECT_EQ(TakeSent(), row.sent);
        // After 16 requests the station still reports class 1 data. That state is kept, so the
        // next pass can go on from it.
        EXPECT_EQ(station.IsClass1Pending(), row.class1After);
    }
}

TEST_F(CSlave101Test, WhileClass1IsPendingTheNextPassSkipsClass2)
{
    CSlave101& station = Make(kUnbalanced);
    MakeActive();
    // These 17 replies serve the first pass, one for class 2 and 16 for class 1. The one after
    // them has no ACD and is left for the second pass.
    for (int i = 0; i < 17; ++i) Reply(Variable(0x28, kSinglePoint));
    Reply(Variable(0x08, kSinglePoint));
    EXPECT_TRUE(station.PollData());
    EXPECT_TRUE(station.IsClass1Pending());
    TakeSent();
    // Any value but 0 will do, so that the change made by Poll can be seen.
    std::uint32_t wait = 100;
    station.Poll(wait);
    EXPECT_EQ(wait, 0u) << "the next pass goes on at once";
    const std::vector<std::string> sent = TakeSent();
    // The first pass toggled the FCB 17 times, from 1 to 0, hence 0x5A and not 0x7A. A class 2
    // request would have shown as 0x5B in front of it.
    EXPECT_EQ(sent, (std::vector<std::string>{Fixed(0x5A)})) << "class 1 only, the FCB continuing";
}

TEST_F(CSlave101Test, ACommandThatIsStartingGetsTheLineBeforeThePoll)
{
    CSlave101& station = Make(kUnbalanced);
    MakeActive();
    TakeSent();
    platform::CEvent taken{platform::CEvent::EReset::Manual};
    platform::CEvent release{platform::CEvent::EReset::Manual};
    // Another thread holds the application-layer mutex and is not yet the current command: a
    // command between its two locks.
    std::thread starter([&] {
        platform::CMutexLock appLock(station.GetAppMutex());
        taken.Set();
        // The lock is held until the test has seen the pass step aside. The time limit lets the
        // thread end even if the release does not come.
        release.Wait(5000);
    });
    // Without this wait the pass could run before the other thread owns the mutex, and would then
    // simply poll.
    ASSERT_TRUE(taken.Wait(5000));
    EXPECT_FALSE(station.PollData());
    EXPECT_TRUE(TakeSent().empty()) << "the pass stepped aside";
    release.Set();
    // After the join the mutex is free for certain, so the next pass must poll. It sends 0x7B,
    // which shows that the pass that stepped aside did not use up an FCB.
    starter.join();
    Reply(Fixed(0x09));
    EXPECT_FALSE(station.PollData());
    EXPECT_EQ(TakeSent(), (std::vector<std::string>{Fixed(0x7B)}));
}

TEST_F(CSlave101Test, NoReplyDeactivatesAndStartsTheReactivationTimer)
{
    CSlave101& station = Make(kUnbalanced);
    MakeActive();
    // Two replies for three passes: the third request meets a silent line.
    Reply(Fixed(0x09));
    Reply(Fixed(0x09));
    EXPECT_FALSE(station.PollData());
    EXPECT_FALSE(station.PollData());
    EXPECT_TRUE(Active()) << "a NACK does not deactivate";
    EXPECT_FALSE(station.PollData()) << "no reply";
    EXPECT_FALSE(Active());
    EXPECT_FALSE(station.IsConnected());
    // The two answered requests toggled the bit to 0 and back to 1. The unanswered one left it
    // there.
    EXPECT_EQ(station.GetNextFcb(), 1);
    EXPECT_FALSE(station.GetActivation().TakeActivateNow()) << "not yet";
    // Exactly the SlaveReactivate time of 2 s, counted from the failed request since the clock has
    // not moved in between.
    m_clock.AdvanceMs(2000);
    EXPECT_TRUE(station.GetActivation().TakeActivateNow()) << "due again without a channel edge";

    // The activation after it starts the FCB sequence at 1 again.
    Reply(Fixed(0x0B));
    Reply(Fixed(0x00));
    // The activation asks for the link status (0x49, answered with 0x0B) and then resets the link
    // (0x40, answered with ACK).
    EXPECT_TRUE(station.Activate());
    Reply(Fixed(0x09));
    Reply(Fixed(0x09));
    EXPECT_FALSE(station.PollData());
    EXPECT_FALSE(station.PollData());
    // The list reads as three polls, the last without a reply, then the two frames of the
    // activation, then two polls that begin with FCB 1 again.
    EXPECT_EQ(TakeSent(), (std::vector<std::string>{Fixed(0x7B), Fixed(0x5B), Fixed(0x7B), Fixed(0x49), Fixed(0x40),
                                                    Fixed(0x7B), Fixed(0x5B)}));
}

TEST_F(CSlave101Test, WaitEndOfInitialisation)
{
    struct SRow {
        const char* what;
        std::uint32_t waitEI;
        bool endOfInit;
        bool result;
    };
    const SRow rows[] = {
        {"not waited for", 0, false, true},
        {"arrives", 1, true, true},
        {"missing", 1, false, false},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.what);
        CSlave101& station = Make(kUnbalanced, {{"IEC.WaitEI", row.waitEI}, {"IEC.SlavePollTime", 100}});
        // The clock does not run by itself, so each read of the channel moves it by 20 ms. That
        // lets the application time-out of 1000 ms pass while the line keeps answering.
        m_fixture->Channel().SetReadHook([this] { m_clock.AdvanceMs(20); });
        Reply(Fixed(0x0B));
        Reply(Fixed(0x00));
        // The first poll finds nothing, so the row in which the end of initialisation arrives also
        // shows that the wait continues over an empty reply.
        Reply(Fixed(0x09));
        if (row.endOfInit) Reply(Variable(0x08, kEndOfInit));
        // Enough empty replies to keep the line alive beyond the time-out. The missing row must
        // fail because of the elapsed time and not because of a silent station.
        for (int i = 0; i < 100; ++i) Reply(Fixed(0x09));
        EXPECT_EQ(station.Activate(), row.result);
        EXPECT_EQ(Active(), row.result);
        EXPECT_EQ(station.IsConnected(), row.result);
        // The comparison works in both directions: the line has to be there when the activation
        // fails and must be absent when it succeeds.
        EXPECT_EQ(Logged("*** Error:  Application timeout elapsed waiting for M_EI_NA (1000 ms)"), !row.result);
        m_fixture->Channel().SetReadHook({});
    }
}

TEST_F(CSlave101Test, AFailedActivationLeavesTheStationInactive)
{
    CSlave101& station = Make(kUnbalanced);
    Reply(Fixed(0x0B));
    Reply(Fixed(0x01)); // the reset of link is refused
    EXPECT_FALSE(station.Activate());
    EXPECT_FALSE(Active());
    // Nothing follows the refused reset of link, neither a repetition nor a poll.
    EXPECT_EQ(TakeSent(), (std::vector<std::string>{Fixed(0x49), Fixed(0x40)}));
}

TEST_F(CSlave101Test, DeliveryOffersTheItemToTheNewestPrimitiveFirst)
{
    CSlave101& station = Make(kUnbalanced);
    MakeActive();
    SOfferLog log;
    {
        // The order of construction decides which primitive is the newest. The inner block ends
        // both of them before the station, to which they were given, is released.
        CRecordingPrimitive older(station, "A", log);
        CRecordingPrimitive newer(station, "B", log, CTagPrimitive::kNotMine, 1);
        Reply(Variable(0x08, kSinglePoint));
        EXPECT_TRUE(station.RequestResponse(11, nullptr));
    }
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"B Receive"})) << "the newest consumed it";
}

TEST_F(CSlave101Test, AReplyThatDoesNotDecodeDeliversNothing)
{
    CSlave101& station = Make(kUnbalanced);
    MakeActive();
    SOfferLog log;
    // The frame below is correct for the link layer, since Variable computes its length and
    // checksum. The fault lies inside the ASDU, so the link transaction succeeds and the decoding
    // fails.
    CRecordingPrimitive primitive(station, "A", log);
    // Two objects announced, one present.
    Reply(Variable(0x08, "01 02 03 03 64 00 01"));
    EXPECT_TRUE(station.RequestResponse(11, nullptr)) << "the link transaction succeeded";
    EXPECT_TRUE(log.Take().empty());
}

// --- Balanced: the secondary side ---

TEST_F(CSlave101Test, BalancedSecondaryFrames)
{
    // The frames of a row are those of the remote station and the answers are ours. Both lists are
    // compared in full, so an answer too many fails the row as well.
    struct SRow {
        const char* what;
        std::uint32_t cc1Ack;
        std::vector<std::string> frames; // the remote station's primary frames, in order
        std::vector<std::string> answers;
        const char* line;
        int received; // items offered to the primitives
    };
    // The remote station sends with DIR 0, as in 0x40, and we answer with DIR 1: ACK is 0x80, NACK
    // 0x81 and the link status 0x8B. The same reset with DIR 1 (0xC0) is the row in which both
    // sides use the same direction.
    const std::string reset = Fixed(0x40);
    const std::string userData1 = Variable(0x73, kSinglePoint);
    const std::string userData0 = Variable(0x53, kSinglePoint);
    const std::string ack = Fixed(0x80);
    // A reset of link makes FCB 1 the next one expected. 0x73 fits and turns the expectation to 0,
    // so a second 0x73 is a repetition: it is answered from the stored reply and not delivered,
    // which gives three answers but one item. Right after the reset a frame with FCB 0 finds no
    // stored answer, so nothing is sent for it.
    const SRow rows[] = {
        {"reset of link", 0, {reset}, {ack}, "", 0},
        {"status of link", 0, {Fixed(0x49)}, {Fixed(0x8B)}, "", 0},
        {"user data twice", 0, {reset, userData1, userData0}, {ack, ack, ack}, "", 2},
        {"a repeat gets the last answer again, unprocessed",
         0,
         {reset, userData1, userData1},
         {ack, ack, ack},
         "ERROR: expected FCB bit OFF, resending last packet",
         1},
        {"a wrong first FCB with nothing to resend", 0, {reset, userData0}, {ack}, "ERROR: no packet to resend!!!", 0},
        {"link test", 0, {reset, Fixed(0x72)}, {ack, ack}, "", 0},
        {"link test repeated", 0, {reset, Fixed(0x72), Fixed(0x72)}, {ack, ack, ack}, "", 0},
        {"E5 for user data, a frame for the reset", 1, {reset, userData1}, {ack, "E5"}, "", 1},
        {"same DIR", 0, {Fixed(0xC0)}, {}, "ERROR: Both balanced stations are using the same DIR", 0},
        {"PRM 0", 0, {Fixed(0x00)}, {}, "ERROR:  OnSlaveReceive received PRM=0", 0},
        {"another address", 0, {Fixed(0x40, 4)}, {}, "ERROR:  OnSlaveReceive wrong station address", 0},
        {"a function that gets no answer", 0, {reset, Fixed(0x4B)}, {ack}, "Indication handler", 0},
        {"user data that do not decode", 0, {reset, Variable(0x73, "01 02 03 03 64 00 01")}, {ack, Fixed(0x81)}, "",
         0},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.what);
        // The station is not made active here. The answers show that it serves the remote
        // station's frames all the same and sends no request of its own.
        CSlave101& station = Make(kBalanced, {{"IEC.EnableCC1Ack", row.cc1Ack}});
        SOfferLog log;
        CRecordingPrimitive primitive(station, "A", log);
        for (const std::string& frame : row.frames) {
            // Each frame is handled by a pass of its own before the next one is queued, as the FCB
            // expected for a frame depends on the one before it.
            Queue(frame);
            std::uint32_t wait = 100;
            station.Poll(wait);
        }
        EXPECT_EQ(TakeSent(), row.answers);
        if (row.line[0] != '\0') {
            EXPECT_TRUE(Logged(row.line)) << row.line;
        }
        EXPECT_EQ(Received(log), row.received);
    }
}

TEST_F(CSlave101Test, BalancedResetOfLinkSetsLinkActiveAndTellsThePrimitives)
{
    CSlave101& station = Make(kBalanced);
    SOfferLog log;
    CRecordingPrimitive primitive(station, "A", log);
    MakeActive();
    // In the balanced role being connected takes both directions: our activation of the partner
    // and the partner's reset of our link. MakeActive covers the first.
    EXPECT_FALSE(station.IsConnected()) << "the remote station has not reset our link";
    Queue(Fixed(0x40));
    std::uint32_t wait = 100;
    station.Poll(wait);
    EXPECT_TRUE(station.GetActivation().Has(EActivationFlags::LinkActive));
    EXPECT_TRUE(station.IsConnected());
    EXPECT_EQ(station.GetExpectedFcb(), 1u);
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"A Active"}));
    // The second reset is handled like the first, but the link was already active, so there is no
    // change to report.
    Queue(Fixed(0x40));
    station.Poll(wait);
    EXPECT_TRUE(log.Take().empty()) << "only the edge";

    station.OnInterfaceDisconnected();
    EXPECT_TRUE(Logged("Disconnecting 101 station..."));
    // A lost interface ends both directions, so after a new connection the two sides must start
    // again.
    EXPECT_FALSE(station.GetActivation().Has(EActivationFlags::LinkActive));
    EXPECT_FALSE(Active());
}

TEST_F(CSlave101Test, BalancedIndicationSlotTakesOneFrame)
{
    CSlave101& station = Make(kBalanced);
    CIECFrame frame(station, &station.GetHost().GetFieldSizes());
    // The frame is filled in field by field, because it goes straight into the slot and not
    // through the receive queue that Queue uses.
    frame.SetKind(EIECFrameKind::Fixed);
    frame.SetControl(0x49);
    frame.SetLinkAddress(kAddress);
    EXPECT_EQ(station.PushIndicationFrame(frame), S_OK);
    EXPECT_TRUE(Logged("Indication queued"));
    // The second frame is refused and the waiting one is kept: the pass below sends a single
    // answer.
    EXPECT_EQ(station.PushIndicationFrame(frame), E_FAIL);
    EXPECT_TRUE(Logged("ERROR: PushIndicationFrame indication overrun"));
    std::uint32_t wait = 100;
    station.Poll(wait);
    EXPECT_EQ(TakeSent(), (std::vector<std::string>{Fixed(0x8B)}));
    EXPECT_EQ(station.PushIndicationFrame(frame), S_OK) << "the slot is free again";
}

TEST_F(CSlave101Test, BalancedCommandMeetsThePartnersFrameAndAQueuedAck)
{
    // Our SEND/CONFIRM is answered first by the partner's own user data; its ACK to us had already
    // gone to the receive queue. The partner's frame is handled at once (ACKed, delivered), and the
    // queued ACK ends our transaction.
    CSlave101& station = Make(kBalanced);
    SOfferLog log;
    CRecordingPrimitive primitive(station, "A", log);
    MakeActive();
    Queue(Fixed(0x40));
    std::uint32_t wait = 100;
    station.Poll(wait);
    // Takes away the ACK for the reset of link, so that the comparison below begins with our own
    // request.
    TakeSent();
    Reply(Variable(0x73, kSinglePoint));
    // The ACK lies in the queue before the request is made, while the scripted reply is read from
    // the line during it. Both must be used for the transaction to succeed.
    Queue(Fixed(0x00));
    EXPECT_TRUE(station.RequestResponse(3, nullptr));
    EXPECT_TRUE(Logged("Handling MASTER frame..."));
    EXPECT_TRUE(Logged("Popped frame!!!"));
    // 0xF3 is our user data with DIR, PRM, FCB 1 and FCV. 0x80 is our ACK for the partner's frame,
    // sent while our own request is still open.
    EXPECT_EQ(TakeSent(), (std::vector<std::string>{Fixed(0xF3), Fixed(0x80)}));
    EXPECT_EQ(Received(log), 1);
    EXPECT_EQ(station.GetNextFcb(), 0);
    // The queued ACK was used up. Left in the queue, it could be met by a later request.
    EXPECT_EQ(station.GetReceivedFrameCount(), 0u);
}

TEST_F(CSlave101Test, UnbalancedStationRefusesPrimaryFramesOfItsOwn)
{
    CSlave101& station = Make(kUnbalanced);
    CIECFrame frame(station, &station.GetHost().GetFieldSizes());
    frame.SetControl(0x40);
    frame.SetLinkAddress(kAddress);
    // A reset of link with the right address, which the balanced role would acknowledge. It is the
    // role alone that makes the station refuse it.
    EXPECT_EQ(station.OnSlaveReceive(frame, true), E_FAIL);
    EXPECT_TRUE(Logged("ERROR:  OnSlaveReceive in unbalanced mode"));
    EXPECT_EQ(station.GetDirBit(), 0);
}

TEST_F(CSlave101Test, DisconnectDropsLinkAndActivation)
{
    CSlave101& station = Make(kBalanced);
    MakeActive();
    Queue(Fixed(0x40));
    std::uint32_t wait = 100;
    station.Poll(wait);
    // Without a connected station to begin with, the checks after the disconnect would prove
    // nothing.
    ASSERT_TRUE(station.IsConnected());
    station.Disconnect(false);
    EXPECT_TRUE(Logged("Disconnecting slave station..."));
    EXPECT_FALSE(station.GetActivation().Has(EActivationFlags::LinkActive));
    EXPECT_FALSE(Active());
    EXPECT_FALSE(station.IsConnected());
    // After the disconnect the next user frame starts the sequence with FCB 1.
    EXPECT_EQ(station.GetNextFcb(), 1);
}

TEST_F(CSlave101Test, LinkCountersInTheStatisticsOrder)
{
    CSlave101& station = Make(kUnbalanced);
    MakeActive();
    // One reply for two requests: both count as sent, and the second also counts as a time-out.
    Reply(Fixed(0x09));
    EXPECT_FALSE(station.PollData());
    EXPECT_FALSE(station.PollData()); // no reply: a time-out
    // The numbers start at 1: counter 1 holds the frames sent and counter 2 the reply time-outs.
    // The structure read at the end must give the same two values.
    EXPECT_EQ(station.ReadLinkCounter(1), 2u);
    EXPECT_EQ(station.ReadLinkCounter(2), 1u);
    EXPECT_EQ(station.ReadLinkCounter(3), 0u);
    EXPECT_EQ(station.ReadLinkCounter(4), 0u);
    EXPECT_EQ(station.ReadLinkCounter(5), 0u);
    EXPECT_EQ(station.ReadLinkCounter(6), 0u);
    const STransactCounters counters = station.ReadLinkCounters();
    EXPECT_EQ(counters.FramesSent, 2u);
    EXPECT_EQ(counters.ReplyTimeouts, 1u);
}

TEST(CSlaveReactivationTest, ASilentLineDeactivatesEveryControllingRoleAndTheTimerMakesItDueAgain)
{
    // The balanced and the 102 link share the unbalanced one's failure path: one silence must not
    // take the station out for good on a serial line, which has no channel edge.
    struct SRow {
        const char* what;
        std::int32_t protocol;
        std::int32_t function;
    };
    const SRow rows[] = {
        {"1003, user data", kBalanced, 3},
        {"1003, status of link", kBalanced, 9},
        {"102, class 2", 102, 11},
        {"102, user data", 102, 3},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.what);
        // This test has no fixture class, so each row makes its own clock, host and station. The
        // clock is declared first and is therefore destroyed last.
        platform::CManualClock clock;
        platform::CScopedClock scopedClock{clock};
        CTransportFixture fixture;
        CTransportTestHost& host = fixture.MakeHost(
            row.protocol, {{"IEC.Octets.SlaveAddress", 1}, {"IEC.Octets.COT", 1}, {"IEC.Octets.CommonAddress", 1},
                           {"IEC.Octets.INFOOBJ", 2}, {"IEC.SlaveReactivate", 2}, {"IEC.AppTimeout", 1}});
        fixture.Channel().SetState(EPhysicalLayerState::Connected);
        // A pointer to the common base class lets the same steps run on both kinds of station.
        TComPtr<CSlave> station;
        if (row.protocol == 102) {
            station = TComPtr<CSlave>::Attach(new CSlave102(host, SStationDataFields(kAddress)));
        } else {
            station = TComPtr<CSlave>::Attach(new CSlave101(host, SStationDataFields(kAddress)));
        }
        station->GetActivation().Activate();
        station->SetInitialized(true);
        // No reply has been laid out, so the request meets a silent line in every row.
        EXPECT_FALSE(station->RequestResponse(row.function, nullptr));
        EXPECT_FALSE(station->GetActivation().Has(EActivationFlags::Active));
        EXPECT_FALSE(station->GetActivation().TakeActivateNow()) << "not yet";
        // The full 2 s of SlaveReactivate. Before that the station must not be due, which the line
        // above has checked.
        clock.AdvanceMs(2000);
        EXPECT_TRUE(station->GetActivation().TakeActivateNow()) << "due again without a channel edge";
        station.Reset();
    }
}

TEST(CSlaveReactivationTest, AtADisconnectEdgeThe101RolesDeactivateAndThe102StationStaysActive)
{
    struct SRow {
        std::int32_t protocol;
        bool activeAfter;
    };
    const SRow rows[] = {{kUnbalanced, false}, {kBalanced, false}, {102, true}};
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.protocol);
        CTransportFixture fixture;
        // The address size is the one setting given here, as no frame is exchanged: the test sets
        // the active flag and then reports the lost interface directly.
        CTransportTestHost& host = fixture.MakeHost(row.protocol, {{"IEC.Octets.SlaveAddress", 1}});
        TComPtr<CSlave> station;
        if (row.protocol == 102) {
            station = TComPtr<CSlave>::Attach(new CSlave102(host, SStationDataFields(kAddress)));
        } else {
            station = TComPtr<CSlave>::Attach(new CSlave101(host, SStationDataFields(kAddress)));
        }
        station->GetActivation().Activate();
        station->OnInterfaceDisconnected();
        // The two roles of the 101 link need a new activation after a disconnect. The 102 station
        // keeps its flag, although a silent line does deactivate it, as the test before this one
        // shows.
        EXPECT_EQ(station->GetActivation().Has(EActivationFlags::Active), row.activeAfter);
        station.Reset();
    }
}

} // namespace
