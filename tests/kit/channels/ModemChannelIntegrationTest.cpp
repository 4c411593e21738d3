// Whole driver instances (the test factory with the test protocol object) on "IO.Type" Modem, on the
// modems of the test exchange (tests/peers/test_modem.py): instance A dials B, B answers; octets both
// ways; the modem tags; a cut line redialled; refused dial strings; dial results that are retried.

#include "kit/CBuffer.h"
#include "kit/CConfigData.h"
#include "kit/CIOGlobals.h"
#include "kit/EIOOperation.h"
#include "kit/IIODriverInstance.h"
#include "kit/TComPtr.h"
#include "morvel/morvel.h"
#include "tests/kit/CRecordingLogger.h"
#include "tests/kit/channels/ChannelStatisticsTags.h"
#include "tests/support/CModemListFile.h"
#include "tests/support/CModemPeer.h"
#include "tests/support/CSpecialTagReader.h"
#include "tests/support/CTestFactory.h"
#include "tests/support/CTestProtocolHost.h"
#include "tests/support/CValueHolder.h"
#include "tests/support/PlatformTestWait.h"
#include "tests/support/TestGlobals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// An upper bound for each wait, not a delay: a wait ends as soon as its condition holds.
constexpr std::uint32_t kBoundMs = 15000;
// The N3 that selects the modem tags. Statistic leaves N3 at its default and so reads the channel
// statistics instead.
constexpr std::uint16_t kModemN3 = 3;

using SEventRow = CSpecialTagReader::SEventRow;

// One driver instance with its own globals and logger.
struct SDriver {
    TComPtr<CRecordingLogger> Logger;
    CIOGlobalsPtr Globals;
    CTestFactory* Factory = nullptr;
    // The same object as Factory, seen through the driver interface. There is one reference for
    // both pointers, and the destructor releases it through this one.
    IIODriverInstance* Instance = nullptr;
    CSpecialTagReader Tags;
    // Reading the event tag drains it, so the rows are kept here; otherwise a wait for one code
    // would lose the rows of the others.
    std::vector<SEventRow> Events;

    SDriver()
    {
        Logger = TComPtr<CRecordingLogger>::Attach(new CRecordingLogger);
        EXPECT_EQ(CreateTestGlobals(Logger.Get(), Globals), S_OK);
        Factory = new CTestFactory(Globals.Get());
        Instance = Factory;
        Tags.SetInstance(Instance);
    }

    ~SDriver()
    {
        // The instance is stopped before its host is forgotten and its reference released, and the
        // globals it was built on go last. A test may have stopped it already, so StopComm is
        // called twice in that case.
        Instance->StopComm(0, 0, 0, 0);
        Factory->ForgetLastHost();
        Instance->Release();
        Globals.Reset();
    }

    HRESULT Start(const std::function<void(CConfigData&)>& fill)
    {
        CConfigData store(Globals.Get());
        store.SetDefaults();
        store.SetString("IO.Type", "Modem");
        // The read time-out bounds each wait for passed octets; generous, so a loaded machine passes.
        store.SetNumber("IO.TimeoutMs", 5000);
        // Runs after the defaults and the two settings above, so a test can override any of them.
        if (fill) fill(store);
        CValueHolder settings;
        EXPECT_TRUE(store.SaveGenericConfig(settings));
        // A failed start is only returned, not reported here, because one test starts a channel
        // that cannot be made.
        EXPECT_EQ(Instance->SetSettingsHandle(settings), S_OK);
        return Instance->StartComm(0, 0, 0, 0);
    }

    bool Logged(const std::string& part) const
    {
        const auto lines = Logger->Lines();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const CRecordingLogger::SLine& line) { return line.text.find(part) != std::string::npos; });
    }

    std::size_t CountLogged(const std::string& part) const
    {
        const auto lines = Logger->Lines();
        return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const CRecordingLogger::SLine& line) {
            return line.text.find(part) != std::string::npos;
        }));
    }

    void CollectEvents()
    {
        for (SEventRow& event : Tags.TakeEvents()) Events.push_back(std::move(event));
    }

    std::size_t CountEvents(std::int32_t source, std::int32_t code)
    {
        // Collects first, so the result is a running total since the start of the instance. A
        // second call taken by the same instance therefore shows as 2, not as another 1.
        CollectEvents();
        return static_cast<std::size_t>(std::count_if(Events.begin(), Events.end(), [&](const SEventRow& row) {
            return row.source == source && row.code == code;
        }));
    }

    std::uint32_t Statistic(std::uint16_t n4)
    {
        CValueHolder value;
        EXPECT_EQ(Tags.Read(EIOOperation::ReadValue, n4, value), S_OK) << n4;
        // A value the tests never expect, so a failed read cannot look like a counter of 0.
        std::uint32_t number = 0xFFFFFFFFu;
        EXPECT_TRUE(hvGetU32(value, &number)) << n4;
        return number;
    }

    std::string ModemText(std::uint16_t n4)
    {
        CValueHolder value;
        // A failed read gives a text instead of a test failure, and a comparison that fails then
        // prints it.
        if (Tags.Read(EIOOperation::ReadValue, n4, value, 1, 1, kModemN3) != S_OK) return "(failed)";
        const char* text = nullptr;
        return hvGetSTR(value, &text) && text ? text : "(no text)";
    }

    std::uint32_t ModemNumber(std::uint16_t n4)
    {
        CValueHolder value;
        if (Tags.Read(EIOOperation::ReadValue, n4, value, 1, 1, kModemN3) != S_OK) return 0xFFFFFFFFu;
        std::uint32_t number = 0xFFFFFFFFu;
        hvGetU32(value, &number);
        return number;
    }

    HRESULT WriteModemText(std::uint16_t n4, const std::string& text)
    {
        CValueHolder value;
        hvSetSTR(value, text.c_str());
        // Writing takes the same path as reading; only the operation differs, and value carries
        // the text in.
        return Tags.Read(EIOOperation::WriteValue, n4, value, 1, 1, kModemN3);
    }

    TComPtr<CTestProtocolHost> Protocol() { return Factory->LastHost(); }
};

class ModemChannelIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!m_peer.IsRunning()) {
            // In CI a peer that does not run fails the test, so the missing coverage cannot go
            // unnoticed; elsewhere the test is skipped. Either way SetUp returns here and the test
            // body does not run.
            if (CModemPeer::InCi()) FAIL() << m_peer.Problem();
            GTEST_SKIP() << m_peer.Problem();
        }
        const std::string folder = m_list.Folder();
        ASSERT_TRUE(m_peer.AddModem("A", folder + "/modem-a"));
        ASSERT_TRUE(m_peer.AddModem("B", folder + "/modem-b"));
        ASSERT_TRUE(m_peer.Command("number B 5551002"));
        ASSERT_TRUE(m_peer.Command("rate B 33600"));
        // The section numbers are the IDs the settings refer to: Caller uses 11 and Answerer 12.
        // The 99 of a later test matches neither.
        m_list.Rewrite("[modem 11]\nname = Line A\ndevice = " + folder + "/modem-a\n"
                       "command-timeout-ms = 1000\ndial-timeout-sec = 2\n"
                       "[modem 12]\nname = Line B\ndevice = " + folder + "/modem-b\n"
                       "command-timeout-ms = 1000\ndial-timeout-sec = 5\n");
    }

    static void Caller(CConfigData& store, const std::string& number)
    {
        store.SetNumber("IO.TAPI.ModemID", 11);
        store.SetString("IO.TAPI.PhoneNumber", number.c_str());
        // Recovery with a period of one second lets the tests see redials within their bound.
        store.SetNumber("IO.RecoverEnable", 1);
        store.SetNumber("IO.RecoverPeriodSec", 1);
    }

    static void Answerer(CConfigData& store)
    {
        store.SetNumber("IO.TAPI.ModemID", 12);
        store.SetNumber("IO.TAPI.AcceptIncoming", 1);
    }

    // frame from one instance's protocol object reaches the other's.
    static void Pass(SDriver& from, SDriver& to, const std::vector<std::uint8_t>& octets)
    {
        // The hosts are held for the whole exchange. An ASSERT in this helper ends only the
        // helper, so the calling test goes on after the failure.
        const TComPtr<CTestProtocolHost> sender = from.Protocol();
        const TComPtr<CTestProtocolHost> receiver = to.Protocol();
        ASSERT_TRUE(sender && receiver);
        TComPtr<IIOInterface> channel = sender->Channel();
        ASSERT_TRUE(channel);
        CBuffer frame;
        ASSERT_EQ(frame.AppendBytes(octets.data(), static_cast<std::uint32_t>(octets.size())), S_OK);
        STransactCounters counters;
        // No reply buffer is passed: the octets are only sent, and the other instance's protocol
        // object reads them below.
        EXPECT_EQ(channel->Transact(&frame, nullptr, &counters), S_OK);
        CBuffer received;
        ASSERT_EQ(receiver->sgets(received, static_cast<int>(octets.size())), S_OK);
        ASSERT_EQ(received.GetLength(), octets.size());
        EXPECT_EQ(std::vector<std::uint8_t>(received.GetData(), received.GetData() + received.GetLength()), octets);
    }

    // The list first: its folder holds the peer's modem links, which go with the peer.
    CModemListFile m_list {""};
    CModemPeer m_peer;
};

TEST_F(ModemChannelIntegrationTest, ADialsBAnswersOctetsFlowAndACutLineIsRedialled)
{
    SDriver b;
    ASSERT_EQ(b.Start(&Answerer), S_OK);
    // B must have set up its modem before A dials, or the first call could come too early to be
    // answered.
    ASSERT_TRUE(m_peer.WaitForLine("cmd B ATE0V1Q0S0=0&C1&D2", kBoundMs));
    SDriver a;
    ASSERT_EQ(a.Start([](CConfigData& store) { Caller(store, "0w5551002"); }), S_OK);

    // The two ends post different codes for the same call: 6 on the side that dialled, 11 on the
    // side that answered.
    ASSERT_TRUE(platform::test::WaitUntil([&] { return a.CountEvents(-1, 6) == 1; }, kBoundMs));
    ASSERT_TRUE(platform::test::WaitUntil([&] { return b.CountEvents(-1, 11) == 1; }, kBoundMs));
    EXPECT_TRUE(m_peer.WaitForLine("cmd A ATDT0w5551002", kBoundMs));
    EXPECT_TRUE(m_peer.WaitForLine("cmd B ATA", kBoundMs));
    EXPECT_EQ(a.ModemText(2), "Connected!");
    EXPECT_EQ(b.ModemText(2), "Connected!");
    EXPECT_EQ(a.ModemNumber(5), 33600u);
    EXPECT_EQ(b.ModemNumber(5), 33600u);
    // The number is kept and dialled as written, with its "0w" in front, although the exchange
    // knows B as 5551002.
    EXPECT_EQ(a.ModemText(0), "0w5551002");

    Pass(a, b, {0x10, 0x40, 0x01, 0x41, 0x16});
    Pass(b, a, {0x10, 0x0B, 0x01, 0x0C, 0x16, 0xE5});
    // The frames have 5 and 6 octets, so swapped directions would show. The modem channel counts
    // just these octets, without a length octet added.
    EXPECT_EQ(a.Statistic(kTagTotalBytesSent), 5u);
    EXPECT_EQ(b.Statistic(kTagTotalBytesRecv), 5u);
    EXPECT_EQ(b.Statistic(kTagTotalBytesSent), 6u);
    EXPECT_EQ(a.Statistic(kTagTotalBytesRecv), 6u);

    // The line is cut: A sees the loss and dials again, B takes the new call.
    m_peer.Forget();
    ASSERT_TRUE(m_peer.Command("cut A"));
    ASSERT_TRUE(platform::test::WaitUntil([&] { return a.CountEvents(-1, 7) == 1; }, kBoundMs));
    // Either code is accepted for the restored call; the test does not fix which of them is
    // posted.
    ASSERT_TRUE(platform::test::WaitUntil([&] { return a.CountEvents(-1, 10) + a.CountEvents(-1, 14) >= 1; }, kBoundMs));
    ASSERT_TRUE(platform::test::WaitUntil([&] { return b.CountEvents(-1, 11) == 2; }, kBoundMs));
    // The peer's record was cleared before the cut, so this line can only come from the redial and
    // not from the first call.
    EXPECT_TRUE(m_peer.WaitForLine("cmd A ATDT0w5551002", kBoundMs));
    EXPECT_EQ(a.ModemText(2), "Connected!");
    Pass(a, b, {0x68, 0x04, 0x07, 0x00, 0x00, 0x00});
    Pass(b, a, {0x68, 0x04, 0x0B, 0x00, 0x00, 0x00});

    // Stopped explicitly while the instance still exists, so that its log can be examined
    // afterwards.
    EXPECT_EQ(a.Instance->StopComm(0, 0, 0, 0), S_OK);
    EXPECT_TRUE(m_peer.WaitForLine("hangup A", kBoundMs));
    EXPECT_TRUE(a.Logged("FinishTAPI"));
    // The stop ended the call cleanly: dropped, idle, released.
    EXPECT_FALSE(a.Logged("lineDeallocateCall failed"));
    // Searches the log from the start of the instance, so a time-out in dialling or in the cut
    // fails the test as well.
    EXPECT_FALSE(a.Logged("time-out"));
}

TEST_F(ModemChannelIntegrationTest, AModemIdThatNamesNoModemListsTheModemsAndFailsTheChannel)
{
    SDriver a;
    // The result of the start is not checked; the log shows how far it came.
    a.Start([](CConfigData& store) { store.SetNumber("IO.TAPI.ModemID", 99); });
    EXPECT_TRUE(a.Logged("Failed do create I/O Interface (hr = 80004005)"));
    // The events (unit-tested) cannot be read without a channel; the log shows the same steps.
    EXPECT_TRUE(a.Logged("GetDevID:  couldn't find permanent ID (99) within 2 devices!"));
    EXPECT_TRUE(a.Logged("GetListOfDevices(0):  device0 = Line A"));
    EXPECT_TRUE(a.Logged("GetListOfDevices(1):  device1 = Line B"));
    // The unknown ID is turned down before either modem device is opened.
    EXPECT_EQ(m_peer.Count("open"), 0u);
}

TEST_F(ModemChannelIntegrationTest, UnsafeDialStringsAreRefused)
{
    // From the tag: refused with a TAPI line, the number stays.
    {
        SDriver a;
        ASSERT_EQ(a.Start([](CConfigData& store) {
            Caller(store, "5551002");
            store.SetNumber("IO.ConnectionMode", 1);  // manual: nothing is dialled by itself
        }), S_OK);
        // A carriage return ends a modem command line and a semicolon returns the modem to command
        // state after dialling, so text behind them could act as a further command; here ATH,
        // which hangs up.
        for (const char* number : {"555\r\nATH", "555\n", "555;ATH"}) {
            SCOPED_TRACE(number);
            EXPECT_EQ(a.WriteModemText(0, number), E_FAIL);
        }
        EXPECT_TRUE(a.Logged("IO.TAPI.PhoneNumber: '555\\x0D\\x0AATH' refused"));
        EXPECT_TRUE(a.Logged("IO.TAPI.PhoneNumber: '555\\x0A' refused"));
        EXPECT_TRUE(a.Logged("IO.TAPI.PhoneNumber: '555;ATH' refused"));
        // Three refused writes have left the number from the settings in place.
        EXPECT_EQ(a.ModemText(0), "5551002");
        // Brackets, spaces and hyphens are accepted and read back unchanged.
        EXPECT_EQ(a.WriteModemText(0, "(030) 555-1002"), S_OK);
        EXPECT_EQ(a.ModemText(0), "(030) 555-1002");
    }
    // From the settings: every attempt fails before the modem sees a dial.
    for (const char* number : {"555\r\nATH", "555\n", "555;ATH"}) {
        SCOPED_TRACE(number);
        SDriver a;
        // The start succeeds even with such a number, since the refusal comes only when the
        // channel dials.
        ASSERT_EQ(a.Start([&](CConfigData& store) { Caller(store, number); }), S_OK);
        ASSERT_TRUE(platform::test::WaitUntil([&] { return a.CountEvents(-1, 13) >= 1; }, kBoundMs));
        // Two failures by now mean that the refused number was tried again, not just once.
        EXPECT_GE(a.CountLogged("MakeCall:  lineMakeCall failed (LINEERR_INVALADDRESS)"), 2u);
        EXPECT_TRUE(a.Logged("ModemStatus: 'Modem error at dial!'"));
        EXPECT_EQ(a.ModemText(2), "Modem error at dial!");
    }
    // Covers both halves of the test, because the peer's record is not cleared in between.
    EXPECT_EQ(m_peer.Count("cmd A ATD"), 0u);
}

TEST_F(ModemChannelIntegrationTest, FailedDialsShowTheirStatusAndAreRetried)
{
    struct SCase {
        const char* script;
        const char* status;
    };
    const SCase cases[] = {
        {"busy", "Error: busy!"},
        {"nodialtone", "Error: no dial tone!"},
        {"nocarrier", "Error: no answer!"},
        {"silence", "Error: unknown!"},
    };
    for (const SCase& row : cases) {
        SCOPED_TRACE(row.script);
        ASSERT_TRUE(m_peer.Command(std::string("script A ") + row.script));
        // The script has to be in force before A starts, or the first dial could still meet the
        // previous row's result. Only then is the record cleared for counting the dials.
        ASSERT_TRUE(m_peer.WaitForLine(std::string("ok script A"), kBoundMs));
        m_peer.Forget();
        // Lives for one row only: its destructor stops the dialling before the next script is set.
        SDriver a;
        ASSERT_EQ(a.Start([](CConfigData& store) { Caller(store, "5551002"); }), S_OK);
        // The second dial proves the retry, and by then the first one has ended and logged its
        // status.
        ASSERT_TRUE(m_peer.WaitForCount("cmd A ATDT5551002", 2, kBoundMs));
        EXPECT_GE(a.CountLogged(std::string("ModemStatus: '") + row.status + "'"), 1u);
        EXPECT_GE(a.CountEvents(-1, 5) + a.CountEvents(-1, 13), 1u);
        // Code 6 is what a caller posts when its call connects, so none of the scripted results
        // may be taken for a connection.
        EXPECT_EQ(a.CountEvents(-1, 6), 0u);
    }
}

}  // namespace
