// The 101 controlled link on a scripted channel: the master's frames written by hand from
// IEC 60870-5-2 (fixed frames 10 C A CS 16, CS = C + A), handed to the station as its I/O thread
// would, and the octets it sends compared. Also the balanced role's own primary transactions: the
// answers it takes, the frames that answer nothing, the receive queue read before the channel.
#include "iec/CIECFrame.h"
#include "iec/CMaster101.h"
#include "iec/SStationDataFields.h"
#include "iec/app/CData.h"
#include "iec/app/CDataQueue.h"
#include "kit/CBuffer.h"
#include "kit/TComPtr.h"
#include "tests/iec/detail/TransportTestHost.h"
#include "tests/support/HexOctets.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// A fixed frame of control c to link address a (one address octet).
std::string Fixed(unsigned c, unsigned a)
{
    char text[32];
    std::snprintf(text, sizeof text, "10 %02X %02X %02X 16", c & 0xFF, a & 0xFF, (c + a) & 0xFF);
    return text;
}

// A variable frame of control c to link address a carrying the ASDU octets.
std::string Variable(unsigned c, unsigned a, const std::vector<unsigned>& asdu)
{
    unsigned sum = c + a;
    for (unsigned octet : asdu) sum += octet;
    char text[16];
    std::snprintf(text, sizeof text, "68 %02X %02X 68", static_cast<unsigned>(asdu.size() + 2),
                  static_cast<unsigned>(asdu.size() + 2));
    std::string hex = text;
    for (unsigned octet : std::vector<unsigned>{c, a}) {
        std::snprintf(text, sizeof text, " %02X", octet & 0xFF);
        hex += text;
    }
    for (unsigned octet : asdu) {
        std::snprintf(text, sizeof text, " %02X", octet & 0xFF);
        hex += text;
    }
    std::snprintf(text, sizeof text, " %02X 16", sum & 0xFF);
    return hex + text;
}

class CMaster101Test : public testing::Test {
protected:
    void Make(std::int32_t protocol, const SettingList& settings = {})
    {
        m_host = &m_fixture.MakeHost(protocol, settings);
        SStationDataFields record(1);
        record.CommonAddress = 1;
        m_station = TComPtr<CMaster101>::Attach(new CMaster101(*m_host, record));
    }
    void TearDown() override { m_station.Reset(); }

    // Hands one frame to the station; the octets it sent for it (one text per send).
    std::vector<std::string> Receive(const std::string& hex)
    {
        CIECFrame frame(*m_host, &m_host->GetFieldSizes());
        EXPECT_EQ(frame.Parse(BufferOf(hex)), S_OK) << hex;
        const std::size_t before = m_fixture.Channel().Sent().size();
        m_station->OnSlaveReceive(frame, false);
        const std::vector<std::string> sent = m_fixture.Channel().Sent();
        return {sent.begin() + static_cast<std::ptrdiff_t>(before), sent.end()};
    }
    // A single point event (M_SP_NA_1, cause 3) of the station.
    CData SinglePoint(std::uint32_t ioa, std::uint32_t state)
    {
        return CData(*m_station, m_station->GetRecord(), 3, 1, ioa, state);
    }
    // The control octet of a frame's hex text.
    static std::string ControlOf(const std::string& hex)
    {
        return hex.substr(0, 2) == "10" ? hex.substr(3, 2) : hex.substr(12, 2);
    }
    bool Logged(const std::string& text)
    {
        for (const std::string& line : m_fixture.DriverLines()) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }

    CTransportFixture m_fixture;
    CTransportTestHost* m_host = nullptr;
    TComPtr<CMaster101> m_station;
};

using Sends = std::vector<std::string>;

// Unbalanced: every request of a master and its answer, octet for octet, in the order a master
// might send them; each row also names a line the station must have logged for it.
TEST_F(CMaster101Test, UnbalancedAnswersRequestsAndRepeatsTheLastAnswerToAFrameWithFcv)
{
    Make(1002, {{"IEC.DontSendEI", 1}});
    struct SRow {
        const char* what;
        std::string frame;
        Sends sent;
        const char* logged;
    };
    const SRow rows[] = {
        {"class 2 before any reset", Fixed(0x7B, 1), {}, "ERROR: slave not yet activated"},
        {"status before any reset", Fixed(0x49, 1), {Fixed(0x0B, 1)}, nullptr},
        {"reset of link", Fixed(0x40, 1), {Fixed(0x00, 1)}, "LINKACTIVE"},
        {"class 2, FCB 1, nothing queued", Fixed(0x7B, 1), {Fixed(0x09, 1)}, nullptr},
        {"the same again: a repetition", Fixed(0x7B, 1), {Fixed(0x09, 1)}, "ERROR: expected FCB bit OFF, resending last packet"},
        {"status between", Fixed(0x49, 1), {Fixed(0x0B, 1)}, nullptr},
        {"the repetition again: not the status", Fixed(0x7B, 1), {Fixed(0x09, 1)}, nullptr},
        {"class 1, FCB 0", Fixed(0x5A, 1), {Fixed(0x09, 1)}, nullptr},
        {"reset of the user process", Fixed(0x41, 1), {Fixed(0x01, 1)}, nullptr},
        {"test function, FCB 1", Fixed(0x72, 1), {Fixed(0x00, 1)}, nullptr},
        {"class 2 with FCB 1 again: expected 0", Fixed(0x7B, 1), {Fixed(0x00, 1)}, nullptr},
        {"access demand", Fixed(0x48, 1), {Fixed(0x0B, 1)}, nullptr},
        {"another station's request", Fixed(0x5B, 2), {}, nullptr},
        {"an answer (PRM 0) on the line", Fixed(0x0B, 1), {}, nullptr},
        {"function 5", Fixed(0x45, 1), {}, nullptr},
        {"user data without reply", "68 09 09 68 44 01 2D 01 06 01 05 00 01 80 16", {}, nullptr},
        {"class 1, FCB 0, now expected", Fixed(0x5A, 1), {Fixed(0x09, 1)}, nullptr},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(Receive(row.frame), row.sent);
        if (row.logged) {
            EXPECT_TRUE(Logged(row.logged));
        }
    }
    EXPECT_EQ(m_station->GetLastResponseControl(), 0x09);
}

TEST_F(CMaster101Test, UnbalancedResetEmptiesTheLastResponse)
{
    Make(1002, {{"IEC.DontSendEI", 1}});
    Receive(Fixed(0x40, 1));
    Receive(Fixed(0x7B, 1));
    EXPECT_EQ(m_station->GetLastResponseControl(), 0x09);
    Receive(Fixed(0x40, 1));
    EXPECT_EQ(m_station->GetLastResponseControl(), -1);
    // FCB 0 after a reset is a repetition with nothing to repeat
    EXPECT_EQ(Receive(Fixed(0x5B, 1)), Sends{});
    EXPECT_TRUE(Logged("ERROR: expected FCB bit ON, resending last packet"));
    EXPECT_TRUE(Logged("ERROR: no packet to resend!!!"));
}

// Unbalanced with class data: ACD in every answer while class 1 waits, the EI first after a reset,
// class 1 may answer with class 2 and the other way round as the settings allow.
TEST_F(CMaster101Test, UnbalancedAnswersCarryAcdWhileClass1Waits)
{
    Make(1002, {{"IEC.Class2MayRespondClass1", 0}, {"IEC.Octets.CommonAddress", 1}});
    Receive(Fixed(0x40, 1));
    // the end of initialisation first: M_EI_NA_1, cause 4, IOA 0, COI 2
    EXPECT_EQ(Receive(Fixed(0x7B, 1)), Sends{"68 09 09 68 08 01 46 01 04 01 00 00 02 57 16"});
    ASSERT_EQ(m_station->AddClass1Event(SinglePoint(100, 1)), S_OK);
    struct SRow {
        const char* what;
        std::string frame;
        std::string control;
    };
    const SRow rows[] = {
        {"status", Fixed(0x49, 1), "2B"},
        {"access demand", Fixed(0x48, 1), "2B"},
        {"class 2 while only class 1 waits", Fixed(0x5B, 1), "29"},
        {"test function", Fixed(0x72, 1), "20"},
        {"reset of the user process", Fixed(0x41, 1), "21"},
        {"class 1: the last class 1 event clears ACD", Fixed(0x5A, 1), "08"},
        {"status once class 1 is empty", Fixed(0x49, 1), "0B"},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.what);
        const Sends sent = Receive(row.frame);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(ControlOf(sent[0]), row.control) << sent[0];
    }
}

// Balanced: the master (DIR 1) resets the link; the station confirms and resets the master's link
// in turn; E5 answers a link test when "IEC.EnableCC1Ack" allows; class requests take nothing.
TEST_F(CMaster101Test, BalancedResetStartsTheStationsOwnLink)
{
    Make(1004, {{"IEC.EnableCC1Ack", 1}, {"IEC.DontSendEI", 1}});
    CScriptedChannel& channel = m_fixture.Channel();
    channel.AddReply({});                      // the ACK of the reset
    channel.AddReply(OctetsOf(Fixed(0x8B, 1))); // the master's status of link (DIR 1)
    channel.AddReply(OctetsOf("E5"));           // the master confirms the reset with E5
    EXPECT_EQ(Receive(Fixed(0xC0, 1)), (Sends{Fixed(0x00, 1), Fixed(0x49, 1), Fixed(0x40, 1)}));
    EXPECT_TRUE(m_station->GetActivation().Has(EActivationFlags::LinkActive));
    EXPECT_EQ(m_station->GetOwnFcb(), 1u);
    EXPECT_EQ(m_station->GetExpectedFcb(), 1u);

    channel.AddReply({});
    EXPECT_EQ(Receive(Fixed(0xF2, 1)), Sends{"E5"});            // test function, FCB 1
    channel.AddReply({});
    EXPECT_EQ(Receive(Fixed(0xF2, 1)), Sends{"E5"});            // its repetition
    ASSERT_EQ(m_station->AddClass2Event(SinglePoint(7, 1)), S_OK);
    channel.AddReply({});
    EXPECT_EQ(Receive(Fixed(0xDB, 1)), Sends{Fixed(0x09, 1)});   // class 2, FCB 0: no data
    EXPECT_EQ(m_station->GetClass2List().GetCount(), 1u);        // and nothing taken
    ASSERT_EQ(m_station->AddClass1Event(SinglePoint(8, 1)), S_OK);
    channel.AddReply({});
    EXPECT_EQ(Receive(Fixed(0xF2, 1)), Sends{Fixed(0x20, 1)});   // class 1 waits: a fixed ACK, ACD
    channel.AddReply({});
    EXPECT_EQ(Receive(Fixed(0x49, 1)), Sends{});                // DIR 0 as the station's own
    EXPECT_TRUE(Logged("ERROR: Both balanced stations are using the same DIR"));
}

// Balanced primary transactions: which answer ends which request, and what is read on.
TEST_F(CMaster101Test, BalancedPrimaryTransactionJudgesEachAnswer)
{
    struct SRow {
        const char* what;
        std::uint8_t control;
        std::string reply;
        HRESULT result;
        const char* logged;
    };
    const std::string masterNoReply = Fixed(0xC4, 1);  // SEND/NO REPLY of the master: no answer
    std::string sixteen;
    for (int k = 0; k < 16; ++k) sixteen += (k ? " " : "") + masterNoReply;
    const SRow rows[] = {
        {"status answered by status", 0x09, Fixed(0x8B, 1), 0, nullptr},
        {"status answered by E5", 0x09, "E5", E_FAIL, "Incorrect packet received"},
        {"reset answered by E5", 0x00, "E5", 0, nullptr},
        {"reset answered by ACK", 0x00, Fixed(0x80, 1), 0, nullptr},
        {"user data ACKed", 0x53, Fixed(0x80, 1), 0, nullptr},
        {"user data NACKed", 0x73, Fixed(0x81, 1), 1, nullptr},
        {"user data confirmed with E5", 0x53, "E5", 0, nullptr},
        {"a master frame, another address, the answer", 0x09,
         masterNoReply + " " + Fixed(0x8B, 2) + " " + Fixed(0x8B, 1), 0,
         "Message discarded, station address mismatch (received 2, expected 1)"},
        {"a master frame, then the answer", 0x09, masterNoReply + " " + Fixed(0x8B, 1), 0, "Handling MASTER frame..."},
        {"sixteen frames that answer nothing", 0x09, sixteen + " " + Fixed(0x8B, 1), E_FAIL,
         "Transaction abandoned, 16 frames answered nothing"},
        {"no answer", 0x09, "", E_FAIL, nullptr},
    };
    Make(1004);
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.what);
        m_fixture.Logger().Clear();
        const std::uint32_t fcb = m_station->GetOwnFcb();
        m_fixture.Channel().AddReply(row.reply.empty() ? std::vector<std::uint8_t>{} : OctetsOf(row.reply));
        EXPECT_EQ(m_station->SendPrimaryAndWait(row.control, nullptr), row.result);
        if (row.logged) {
            EXPECT_TRUE(Logged(row.logged));
        }
        const bool fcv = (row.control & 0x10) != 0 && !row.reply.empty();
        EXPECT_EQ(m_station->GetOwnFcb(), fcv ? (fcb ^ 1u) : fcb);
        // nothing stays on the line for the next row
        while (m_fixture.Channel().OctetsLeft() != 0) {
            CIECFrame rest(*m_host, &m_host->GetFieldSizes());
            if (Failed(m_host->ReceiveFrame(rest, nullptr))) break;
        }
    }
}

// Balanced, the station's own user data: a send the master never confirms keeps its items and
// makes the station reset its own link (status, reset, own FCB 1) before the next user data; E5
// confirms user data as an ACK does, and the own FCB alternates.
TEST_F(CMaster101Test, BalancedUnconfirmedSendResetsTheOwnLinkFirst)
{
    Make(1004, {{"IEC.Octets.CommonAddress", 1}});
    CScriptedChannel& channel = m_fixture.Channel();
    LockedDataQueue items;
    ASSERT_TRUE(items.AddTail(new CData(*m_station, m_station->GetRecord(), 3, 1, 100, 1)));
    // M_SP_NA_1, one object, cause 3, common address 1, IOA 100, SPI 1
    const std::vector<unsigned> asdu = {0x01, 0x01, 0x03, 0x01, 0x64, 0x00, 0x01};
    const std::size_t before = channel.Sent().size();

    channel.AddReply({});
    EXPECT_TRUE(Failed(m_station->SendUnsolicited(items)));
    EXPECT_TRUE(m_station->IsOwnLinkResetDue());
    EXPECT_TRUE(Logged("Unconfirmed user data (1 object(s)) kept for the next send"));
    EXPECT_EQ(m_station->GetOwnFcb(), 1u);

    channel.AddReply(OctetsOf(Fixed(0x8B, 1)));
    channel.AddReply(OctetsOf(Fixed(0x80, 1)));
    channel.AddReply(OctetsOf("E5"));
    EXPECT_EQ(m_station->SendUnsolicited(items), 0);
    EXPECT_FALSE(m_station->IsOwnLinkResetDue());
    EXPECT_EQ(m_station->GetOwnFcb(), 0u);

    channel.AddReply(OctetsOf(Fixed(0x80, 1)));
    EXPECT_EQ(m_station->SendUnsolicited(items), 0);
    EXPECT_EQ(m_station->GetOwnFcb(), 1u);

    const std::vector<std::string> sent = channel.Sent();
    EXPECT_EQ((Sends{sent.begin() + static_cast<std::ptrdiff_t>(before), sent.end()}),
              (Sends{Variable(0x73, 1, asdu), Fixed(0x49, 1), Fixed(0x40, 1), Variable(0x73, 1, asdu),
                     Variable(0x53, 1, asdu)}));
}

// "IEC.RespondAckOrData": how a primitive's answer to user data goes out. Unbalanced: an ACK, or
// class 2 data (here none: function 9). Balanced: always an ACK, class data go as the station's own
// user data.
struct SRespondRow {
    std::int32_t protocol;
    std::uint32_t respondUsing;
    unsigned control;
};

class CMaster101RespondTest : public CMaster101Test, public testing::WithParamInterface<SRespondRow> {};

TEST_P(CMaster101RespondTest, UserDataAnswer)
{
    const SRespondRow row = GetParam();
    Make(row.protocol, {{"IEC.RespondAckOrData", row.respondUsing}, {"IEC.DontSendEI", 1}});
    const std::size_t before = m_fixture.Channel().Sent().size();
    CIECFrame frame(*m_host, &m_host->GetFieldSizes());
    ASSERT_EQ(frame.Parse(BufferOf("68 09 09 68 73 01 2D 01 06 01 05 00 01 AF 16")), S_OK);
    m_fixture.Channel().AddReply({});
    EXPECT_TRUE(Succeeded(m_station->RespondToUserData(frame)));
    const std::vector<std::string> sent = m_fixture.Channel().Sent();
    EXPECT_EQ((Sends{sent.begin() + static_cast<std::ptrdiff_t>(before), sent.end()}), Sends{Fixed(row.control, 1)});
}

INSTANTIATE_TEST_SUITE_P(Rows, CMaster101RespondTest,
                         testing::Values(SRespondRow{1002, 0, 0x09}, SRespondRow{1002, 1, 0x00},
                                         SRespondRow{1002, 2, 0x09}, SRespondRow{1004, 0, 0x00},
                                         SRespondRow{1004, 1, 0x00}, SRespondRow{1004, 2, 0x00}));

// Balanced, through the poll: an event the master does not confirm stays at the head of its list
// and leaves, after the station's own link reset, with the next poll.
TEST_F(CMaster101Test, BalancedPollKeepsAnUnconfirmedEventInItsList)
{
    Make(1004, {{"IEC.Octets.CommonAddress", 1}, {"IEC.DontSendEI", 1}});
    CScriptedChannel& channel = m_fixture.Channel();
    channel.AddReply({});
    channel.AddReply(OctetsOf(Fixed(0x8B, 1)));
    channel.AddReply(OctetsOf(Fixed(0x80, 1)));
    Receive(Fixed(0xC0, 1));
    ASSERT_TRUE(m_station->GetActivation().Has(EActivationFlags::LinkActive));
    ASSERT_EQ(m_station->AddClass1Event(SinglePoint(100, 1)), S_OK);
    ASSERT_EQ(m_station->AddClass1Event(SinglePoint(300, 0)), S_OK);

    std::uint32_t wait = 100;
    channel.AddReply({}); // the first send goes unconfirmed
    m_station->Poll(wait);
    ASSERT_EQ(m_station->GetClass1List().GetCount(), 2u);
    EXPECT_EQ(m_station->GetClass1List().GetHead()->GetIOA(), 100u);
    EXPECT_TRUE(m_station->IsOwnLinkResetDue());

    const std::size_t before = channel.Sent().size();
    channel.AddReply(OctetsOf(Fixed(0x8B, 1)));
    channel.AddReply(OctetsOf(Fixed(0x80, 1)));
    channel.AddReply(OctetsOf(Fixed(0x80, 1)));
    m_station->Poll(wait);
    const std::vector<std::string> sent = channel.Sent();
    const Sends after(sent.begin() + static_cast<std::ptrdiff_t>(before), sent.end());
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0], Fixed(0x49, 1));
    EXPECT_EQ(after[1], Fixed(0x40, 1));
    EXPECT_EQ(after[2].substr(12, 2), "73"); // user data with FCB 1 again after the reset
    EXPECT_TRUE(m_station->GetClass1List().IsEmpty());
}

// A frame waiting in the station's receive queue is read before the channel.
TEST_F(CMaster101Test, BalancedPrimaryTransactionReadsTheReceiveQueueFirst)
{
    Make(1004);
    ASSERT_EQ(m_station->QueueReceivedFrame(BufferOf(Fixed(0x8B, 1))), S_OK);
    m_fixture.Channel().AddReply(OctetsOf(Fixed(0xC4, 1)));
    EXPECT_EQ(m_station->SendPrimaryAndWait(0x09, nullptr), 0);
    EXPECT_TRUE(Logged("Popped frame!!!"));
    EXPECT_EQ(m_station->GetReceivedFrameCount(), 0u);
}

} // namespace
