// The modem channel over a fake line service, driven turn by turn on the test thread (which is the
// connection thread, so the line's messages come to it): the modem list events, the modem tags,
// manual, passive and automatic modes.

#include "kit/channels/CPhysicalLayer_Modem.h"

#include "kit/CConfigData.h"
#include "kit/SIORequest.h"
#include "morvel/morvel.h"
#include "platform/LineErrors.h"
#include "tests/kit/channels/TPhysicalLayerTestBase.h"
#include "tests/support/CFakeLineService.h"
#include "tests/support/CValueHolder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Drives the modem channel by hand: ThreadStart opens the line, each ThreadTurn does one round of
// the connection thread's work, and ThreadEnd closes down. Since all this happens on the test
// thread, a posted call state takes effect in a later turn, which is why tests loop with
// TurnUntil. Outcomes are read back through the tags, the host's events, the log and the service's
// recorded calls. The channel's constructor has no parameter for the service, so it comes from
// this pointer, which must be set before a test calls Make.
CFakeLineService* g_service = nullptr;

// The channel over the test's fake line service.
class CTestModemLayer : public CPhysicalLayer_Modem {
public:
    CTestModemLayer(const TIOApi<CIOGlobals>& owner, IIOHost* host, const CConfigData& settings)
        : CPhysicalLayer_Modem(owner, host, settings, g_service)
    {
    }
};

class CPhysicalLayer_ModemTest : public TPhysicalLayerTestBase<CTestModemLayer> {
protected:
    // The base set-up runs first because the settings written here are used right after it.
    void SetUp() override
    {
        TPhysicalLayerTestBase::SetUp();
        g_service = &m_service;
        m_settings->SetNumber("IO.TAPI.ModemID", 5);
        m_settings->SetString("IO.TAPI.PhoneNumber", "0w5551002");
    }

    // The channel is ended while the service and the base's objects still exist, and the pointer
    // is cleared last. Tests that have already ended their channel, or whose start failed, reset
    // m_layer so that ThreadEnd is not called here.
    void TearDown() override
    {
        if (m_layer) m_layer->ThreadEnd();
        TPhysicalLayerTestBase::TearDown();
        g_service = nullptr;
    }

    // Gives one source's events in order as "code/severity text", so code 2 with severity 0
    // becomes "2/0 Begin of available modem list".
    std::vector<std::string> Events(std::int32_t source)
    {
        std::vector<std::string> texts;
        for (const CRecordingIOHost::SEvent& event : m_host->Events()) {
            if (event.source != source) continue;
            texts.push_back(std::to_string(event.code) + "/" + std::to_string(event.severity) + " " + event.text);
        }
        return texts;
    }

    bool HasConnectionEvent(std::int32_t code)
    {
        for (const CRecordingIOHost::SEvent& event : m_host->Events()) {
            if (event.source == -1 && event.code == code) return true;
        }
        return false;
    }

    // Turns until done (at most a few dozen).
    bool TurnUntil(const std::function<bool()>& done)
    {
        // The condition is tested before each turn, so one that already holds costs no turn. After
        // the 50th turn it is tested once more, so that the last turn's effect counts.
        for (int turn = 0; turn < 50; ++turn) {
            if (done()) return true;
            m_layer->ThreadTurn();
        }
        return done();
    }

    bool Logged(const std::string& part)
    {
        for (const CRecordingLogger::SLine& line : m_logger->Lines()) {
            if (line.text.find(part) != std::string::npos) return true;
        }
        return false;
    }

    static SIORequest Request(std::uint16_t n4, std::uint16_t size = 1, std::uint16_t index = 0)
    {
        SIORequest request {};
        request.m_size = size;
        request.m_elementIndex = index;
        request.m_n1 = -1;
        request.m_n3 = CPhysicalLayer_Modem::kTagN3;
        request.m_n4 = n4;
        return request;
    }

    // A failed read and a read that gives no text return different markers, so a failing
    // comparison shows which one happened.
    std::string ReadText(std::uint16_t n4)
    {
        SIORequest request = Request(n4);
        CValueHolder value;
        if (m_layer->GetProperty(CPhysicalLayer_Modem::kTagN3, n4, &request, value) != S_OK) return "(failed)";
        const char* text = nullptr;
        return hvGetSTR(value, &text) && text ? text : "(no text)";
    }

    // 0xFFFFFFFF stands both for a failed read and for a value that is not a number.
    std::uint32_t ReadNumber(std::uint16_t n4)
    {
        SIORequest request = Request(n4);
        CValueHolder value;
        if (m_layer->GetProperty(CPhysicalLayer_Modem::kTagN3, n4, &request, value) != S_OK) return 0xFFFFFFFFu;
        std::uint32_t number = 0xFFFFFFFFu;
        hvGetU32(value, &number);
        return number;
    }

    HRESULT Write(std::uint16_t n4, const char* text)
    {
        SIORequest request = Request(n4);
        CValueHolder value;
        hvSetSTR(value, text);
        return m_layer->SetProperty(CPhysicalLayer_Modem::kTagN3, n4, &request, value);
    }

    CFakeLineService m_service;
};

TEST_F(CPhysicalLayer_ModemTest, AModemIdThatNamesNoModemFailsTheStartWithTheModemList)
{
    // The fake offers modems 5 and 9, so 99 matches neither and the start fails before any Open.
    m_settings->SetNumber("IO.TAPI.ModemID", 99);
    Make();
    EXPECT_FALSE(m_layer->ThreadStart());
    EXPECT_EQ(Events(-3), (std::vector<std::string> {
                              "0/2 Error opening modem line: device ID=99 not found",
                              "2/0 Begin of available modem list",
                              "3/0 5:Fake A",
                              "3/0 9:No Name",
                              "4/0 End of available modem list",
                          }));
    EXPECT_TRUE(HasConnectionEvent(2));
    EXPECT_EQ(m_service.Count("Open"), 0u);
    // The start failed, so the channel is released here and TearDown does not end it.
    m_layer.Reset();
}

TEST_F(CPhysicalLayer_ModemTest, TheSevenModemTags)
{
    m_settings->SetNumber("IO.ConnectionMode", 1);
    Make();
    ASSERT_TRUE(m_layer->ThreadStart());
    EXPECT_EQ(m_service.Count("MakeCall"), 0u);

    struct SReadCase {
        std::uint16_t n4;
        const char* text;      // for text tags
        std::uint32_t number;  // for number tags (0xFFFFFFFF: the read fails)
    };
    // A row with text is compared through ReadText, one without through ReadNumber. With no call
    // yet, tags 3, 5 and 6 read 0, while the command tags 1 and 4 and the unknown tag 7 fail.
    const SReadCase reads[] = {
        {0, "0w5551002", 0},
        {1, nullptr, 0xFFFFFFFFu},
        {2, "Modem initialized OK!", 0},
        {3, nullptr, 0},
        {4, nullptr, 0xFFFFFFFFu},
        {5, nullptr, 0},
        {6, nullptr, 0},
        {7, nullptr, 0xFFFFFFFFu},
    };
    for (const SReadCase& row : reads) {
        SCOPED_TRACE(row.n4);
        if (row.text) {
            EXPECT_EQ(ReadText(row.n4), row.text);
        } else {
            EXPECT_EQ(ReadNumber(row.n4), row.number);
        }
    }
    // One element at index 0 only.
    SIORequest two = Request(2, 2);
    CValueHolder value;
    EXPECT_EQ(m_layer->GetProperty(3, 2, &two, value), E_FAIL);
    SIORequest second = Request(2, 1, 1);
    EXPECT_EQ(m_layer->GetProperty(3, 2, &second, value), E_FAIL);
    EXPECT_EQ(m_layer->SetProperty(3, 0, &second, value), E_FAIL);

    struct SWriteCase {
        std::uint16_t n4;
        const char* text;
        HRESULT result;
    };
    // The order matters. The good number goes first, so the refused '555;ATH' can be seen to leave
    // it in place, and the hang-up comes before the dial, while there is still no call.
    const SWriteCase writes[] = {
        {0, "(030) 555-1003", S_OK},
        {0, "555;ATH", E_FAIL},
        {2, "x", E_FAIL},
        {3, "1", E_FAIL},
        {5, "1", E_FAIL},
        {6, "1", E_FAIL},
        {7, "1", E_FAIL},
        {4, "1", E_FAIL},  // no call to hang up
        {1, "1", S_OK},
    };
    for (const SWriteCase& row : writes) {
        SCOPED_TRACE(row.n4);
        EXPECT_EQ(Write(row.n4, row.text), row.result);
    }
    EXPECT_EQ(ReadText(0), "(030) 555-1003");
    EXPECT_TRUE(Logged("IO.TAPI.PhoneNumber: '555;ATH' refused"));
    EXPECT_TRUE(Logged("HangUpCall():  no call to hang-up!"));
    // A value that is no text is no number.
    SIORequest number = Request(0);
    CValueHolder numeric;
    hvSetU32(numeric, 5551002);
    EXPECT_EQ(m_layer->SetProperty(3, 0, &number, numeric), E_FAIL);

    // The dial tag's number is dialled on the next turn.
    m_layer->ThreadTurn();
    // Writing the dial tag only left a request; the call is placed in the turn. Tag 6 then moves
    // from 0 to 1, and it reads 2 once a call is connected.
    EXPECT_EQ(m_service.Count("MakeCall (030) 555-1003"), 1u);
    EXPECT_EQ(ReadNumber(6), 1u);
    EXPECT_EQ(ReadText(2), "Connecting...");
}

TEST_F(CPhysicalLayer_ModemTest, ManualModeDialsOnTheTagAndTakesTheLinkAsItComesUp)
{
    m_settings->SetNumber("IO.ConnectionMode", 1);
    // The fake reports the call as connected after MakeCall, so no state has to be posted by hand.
    m_service.SetStateAfterMakeCall(platform::kLineCallStateConnected);
    m_service.SetRate(4800);
    Make();
    ASSERT_TRUE(m_layer->ThreadStart());
    // A turn without a dial request must place no call in manual mode.
    m_layer->ThreadTurn();
    EXPECT_EQ(m_service.Count("MakeCall"), 0u);
    EXPECT_EQ(Write(1, ""), S_OK);
    // A link that comes up during the turns is reported as event 11, whereas a dial that succeeds
    // within the start gives event 6.
    ASSERT_TRUE(TurnUntil([&] { return HasConnectionEvent(11); }));
    EXPECT_EQ(m_service.Count("MakeCall 0w5551002"), 1u);
    EXPECT_EQ(ReadNumber(3), 1u);
    EXPECT_EQ(ReadNumber(5), 4800u);
    EXPECT_EQ(ReadNumber(6), 2u);

    // A second dial while the call is up is refused by the line.
    EXPECT_EQ(Write(1, ""), S_OK);
    m_layer->ThreadTurn();
    EXPECT_TRUE(Logged("MakeCall:  connection in course!"));
    EXPECT_EQ(m_service.Count("MakeCall"), 1u);

    // The hang-up tag (here on the connection thread itself) ends the call; the link is lost.
    EXPECT_EQ(Write(4, ""), S_OK);
    ASSERT_TRUE(TurnUntil([&] { return HasConnectionEvent(7); }));
    EXPECT_EQ(ReadNumber(3), 0u);
    // The count is still 1, so the lost link was not redialled in manual mode.
    EXPECT_EQ(m_service.Count("MakeCall"), 1u);
}

TEST_F(CPhysicalLayer_ModemTest, PassiveModeAnswersAndWaitsForTheNextCall)
{
    m_settings->SetNumber("IO.TAPI.AcceptIncoming", 1);
    Make();
    ASSERT_TRUE(m_layer->ThreadStart());
    EXPECT_EQ(m_service.Calls().front(), "Open 0 owner");
    // An offered call is answered during a turn, but the channel stays at "Ringing..." with tag 6
    // at 1 until the connected state arrives.
    m_service.PostCallState(platform::kLineCallStateOffering);
    ASSERT_TRUE(TurnUntil([&] { return m_service.Count("Answer") == 1; }));
    EXPECT_EQ(ReadNumber(6), 1u);
    EXPECT_EQ(ReadText(2), "Ringing...");
    m_service.PostCallState(platform::kLineCallStateConnected);
    ASSERT_TRUE(TurnUntil([&] { return HasConnectionEvent(11); }));

    // The far side ends the call: the loss is seen, nothing is dialled.
    m_service.PostCallState(platform::kLineCallStateDisconnected, platform::kLineDisconnectModeNormal);
    ASSERT_TRUE(TurnUntil([&] { return HasConnectionEvent(7); }));
    // Five further turns give an unwanted redial the chance to show up before MakeCall is checked
    // to be 0.
    for (int turn = 0; turn < 5; ++turn) m_layer->ThreadTurn();
    EXPECT_EQ(m_service.Count("MakeCall"), 0u);
    // The far side has already ended the call, so the channel's own hang-up finds none and logs
    // this, yet the status still ends as "Disconnected OK!".
    EXPECT_TRUE(Logged("HangUpCall():  no call to hang-up!"));
    EXPECT_EQ(ReadText(2), "Disconnected OK!");
}

TEST_F(CPhysicalLayer_ModemTest, AutomaticModeDialsTheSettingsNumberAtStart)
{
    // This has to be set before the start, because automatic mode dials inside ThreadStart; the
    // call is counted below without a single turn.
    m_service.SetStateAfterMakeCall(platform::kLineCallStateConnected);
    Make();
    ASSERT_TRUE(m_layer->ThreadStart());
    EXPECT_EQ(m_service.Count("MakeCall 0w5551002"), 1u);
    EXPECT_TRUE(HasConnectionEvent(6));
    EXPECT_EQ(ReadText(2), "Connected!");
    // Ended here and not in TearDown, so that the single Drop and Close can be counted. The reset
    // below then keeps TearDown from ending the channel a second time.
    m_layer->ThreadEnd();
    EXPECT_TRUE(Logged("FinishTAPI"));
    EXPECT_EQ(m_service.Count("Drop"), 1u);
    EXPECT_EQ(m_service.Count("Close"), 1u);
    m_layer.Reset();
}

}  // namespace
