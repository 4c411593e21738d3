/*
 * Offers interrogation requests to a station configured with protocol 1002 and checks what it
 * queues for class 2, what it logs and how it counts blocks. Make builds host and station, Store
 * fills the point store, Send turns a request into a frame and offers it, and Class2 empties the
 * queue into short strings. Make has to run first, because the other helpers use the station it
 * creates. Reading through Class2 is not passive: the block count drops when the item that ends an
 * answer is taken out.
 */
#include "iec/app/CTagGeneralInterrogationSlave.h"

#include "iec/CIEC.h"
#include "iec/app/CData.h"
#include "tests/iec/IECHostFixture.h"
#include "tests/iec/app/CRequestingMasterStation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

// Expected from OnIndication when the qualifier holds text that does not read as a number.
constexpr HRESULT kBadValue = static_cast<HRESULT>(0x8004EF02u);
constexpr std::uint16_t kGi = 100;
constexpr std::uint16_t kSinglePoint = 1;
// The Cp56 types carry a time stamp and the plain ones do not. With time stamps removed, a point
// stored as 30 is answered as 1, and one stored as 36 as 13.
constexpr std::uint16_t kSinglePointCp56 = 30;
constexpr std::uint16_t kFloat = 13;
constexpr std::uint16_t kFloatCp56 = 36;

class CTagGeneralInterrogationSlaveTest : public CIECHostFixture {
protected:
    void Make(std::uint32_t removeTimestamp = 0)
    {
        Configure({{"IEC.Protocol", 1002}, {"IEC.InterrogationRemoveTimestamp", removeTimestamp}});
        CIEC* host = MakeHost();
        ASSERT_NE(host, nullptr);
        m_station = CRequestingMasterStation::Make(*host, 5);
        // The master is linked.
        CActivationControl::CLockControl guard(m_station->GetActivation());
        guard.Set(EActivationFlags::LinkActive);
    }
    void TearDown() override
    {
        // The station was made on the host, so it is released before the base fixture takes its
        // own part down.
        m_station.Reset();
        CIECHostFixture::TearDown();
    }
    // The request takes the path of a received frame: the item is encoded first and then offered,
    // so decoding is tested too. E_FAIL means that no frame could be built, which is different
    // from a refusal by the station.
    HRESULT Send(std::uint8_t cot, std::uint32_t ioa, std::uint32_t qoi)
    {
        CData item(*m_station, m_station->GetRecord(), cot, kGi, ioa, qoi);
        std::unique_ptr<CIECFrame> frame = m_station->FrameOf(item);
        if (!frame) return E_FAIL;
        return m_station->Offer(*frame);
    }
    void Store(std::uint16_t type, std::uint32_t ioa, double value)
    {
        // Stored with cause 3. The answer must show cause 20 instead, so the expected strings
        // prove that the interrogation sets its own cause.
        CData item(*m_station, m_station->GetRecord(), 3, type, ioa, 0);
        hvSetR64(item.GetValue(), value);
        ASSERT_GE(m_station->GetPointStore().App_WriteToCache(item, 0), 0);
    }
    // "type:ioa/cot" of every item of the class 2 list, taken out (so the end of an answer's block
    // is reported as it leaves).
    std::vector<std::string> Class2()
    {
        std::vector<std::string> out;
        for (const auto& item : m_station->TakeClass2()) {
            out.push_back(std::to_string(item->GetObjectType()) + ":" + std::to_string(item->GetIOA()) + "/" +
                          std::to_string(item->DataUnitId().cot));
        }
        return out;
    }

    TComPtr<CRequestingMasterStation> m_station;
};

TEST_F(CTagGeneralInterrogationSlaveTest, RequestsAndTheirAnswers)
{
    struct SRow {
        const char* name;
        std::uint8_t cot;
        std::uint32_t ioa, qoi;
        std::vector<std::string> class2;
        const char* logLine;
    };
    // Negative answers have 64 added to the cause for the P/N bit: 71 is 7 + 64 (confirmation), 73
    // is 9 + 64 (deactivation confirmation), 109 is 45 + 64 (unknown cause). A null logLine skips
    // the log check.
    const std::vector<SRow> rows = {
        {"general, empty store", 6, 0, 20, {"100:0/7", "100:0/10"}, nullptr},
        {"group 1", 6, 0, 21, {"100:0/71"}, "GroupInterrogation failed, unsupported interrogation group #21"},
        {"IOA 5", 6, 5, 20, {"100:5/71"},
         "GeneralInterrogation: failed to activate, invalid info object address (5), expected 0"},
        {"deactivation", 8, 0, 20, {"100:0/9"}, "GeneralInterrogation deactivated!"},
        {"group deactivation", 8, 0, 22, {"100:0/9"}, "GroupInterrogation deactivated for group #22!"},
        {"deactivation, IOA 5", 8, 5, 20, {"100:5/73"},
         "GeneralInterrogation: failed to deactivate, invalid info object address (5), expected 0"},
        {"spontaneous cause", 3, 0, 20, {"100:0/109"},
         "GeneralInterrogation: unsupported cause of transmission (3), expected 6 or 8"},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.name);
        Make();
        // Refused requests also give S_OK and a single Respond. The refusal travels only in the
        // class 2 item.
        EXPECT_EQ(Send(row.cot, row.ioa, row.qoi), S_OK);
        EXPECT_EQ(m_station->Calls(), std::vector<std::string>{"Respond"});
        EXPECT_EQ(Class2(), row.class2);
        if (row.logLine) {
            EXPECT_TRUE(LogHas(row.logLine)) << m_logger->Text();
        }
        // The next row starts on a newly set up fixture. The closing SetUp also leaves it ready
        // for the TearDown that googletest runs after the test body.
        TearDown();
        SetUp();
    }
}

TEST_F(CTagGeneralInterrogationSlaveTest, FullStoreAnswerBlocksTheAnalogScanUntilItsEnd)
{
    for (std::uint32_t removeTimestamp : {0u, 1u}) {
        SCOPED_TRACE(removeTimestamp);
        Make(removeTimestamp);
        Store(kSinglePointCp56, 7, 1);
        Store(kFloatCp56, 9, 2.5);
        EXPECT_EQ(Send(6, 0, 20), S_OK);
        // The float point is what makes this a block. The count must stay at 1 while the answer is
        // queued and return to 0 once Class2 has taken the termination.
        EXPECT_EQ(m_station->GetBlockCount(), 1) << "measured values in the answer";
        const std::string sp = std::to_string(removeTimestamp ? kSinglePoint : kSinglePointCp56);
        const std::string me = std::to_string(removeTimestamp ? kFloat : kFloatCp56);
        std::vector<std::string> expected = {"100:0/7", sp + ":7/20", me + ":9/20", "100:0/10"};
        {
            // Looks at the queued items under the list's lock without taking them, as taking the
            // last one would end the block. The inner scope releases the lock before Class2
            // empties the list.
            CDataQueueLock hold(m_station->GetClass2List());
            const auto& list = m_station->GetClass2List().GetList();
            ASSERT_EQ(list.size(), 4u);
            EXPECT_TRUE((list.back()->GetFlags() & IECFlags::kEndOfBlock) != 0) << "the termination ends the block";
        }
        EXPECT_EQ(Class2(), expected);
        EXPECT_EQ(m_station->GetBlockCount(), 0) << "sending the termination unblocks the scan";
        EXPECT_TRUE(LogHas("GI with analog data in progress"));
        TearDown();
        SetUp();
    }
}

TEST_F(CTagGeneralInterrogationSlaveTest, ANewInterrogationDropsThePendingAnswer)
{
    Make();
    Store(kSinglePointCp56, 7, 1);
    EXPECT_EQ(Send(6, 0, 20), S_OK);
    // Sent while the first answer is still queued. Without the discard the list would hold both
    // answers, six items instead of three.
    EXPECT_EQ(Send(6, 0, 20), S_OK);
    EXPECT_EQ(Class2(), (std::vector<std::string>{"100:0/7", "30:7/20", "100:0/10"}));
    EXPECT_TRUE(LogHas("Discarding pending Interrogation Data, a new General Interrogation was started by the Master "
                       "Station."));
    // A deactivation drops it as well.
    EXPECT_EQ(Send(6, 0, 20), S_OK);
    EXPECT_EQ(Send(8, 0, 20), S_OK);
    EXPECT_EQ(Class2(), (std::vector<std::string>{"100:0/9"}));
    // A qualifier that is no number is refused without an answer.
    CData item(*m_station, m_station->GetRecord(), 6, kGi, 0, 0);
    // Send accepts only a numeric qualifier, so this item is given straight to the primitives.
    hvSetSTR(item.GetValue(), "twenty");
    CIECFrame frame(*m_station, &m_host->GetFieldSizes());
    // Tries the primitives in turn and stops at the first that claims the item. If none did, the
    // answer would stay kNotMine and the check below would fail.
    HRESULT answer = CTagPrimitive::kNotMine;
    for (CTagPrimitive* primitive : m_station->GetPrimitives()) {
        answer = primitive->OnIndication(frame, item);
        if (answer != CTagPrimitive::kNotMine) break;
    }
    EXPECT_EQ(answer, kBadValue);
}

// An answer larger than a class list's cap arrives whole; the cap still bounds the events.
TEST_F(CTagGeneralInterrogationSlaveTest, AnAnswerAboveTheClassListCapArrivesWhole)
{
    Make();
    // The cap that matters here is 3, far below the twelve items of the answer: one confirmation,
    // ten points and one termination.
    m_station->SetBufferLimits(3, 1000);
    for (std::uint32_t ioa = 1; ioa <= 10; ++ioa) Store(kSinglePointCp56, ioa, 1);
    EXPECT_EQ(Send(6, 0, 20), S_OK);
    CData event(*m_station, m_station->GetRecord(), 3, kSinglePoint, 99, 0);
    hvSetU8(event.GetValue(), 1);
    // Accepted although twelve items are already queued, so the items of an answer do not count
    // against the cap for events.
    EXPECT_EQ(m_station->AddClass2Event(event), S_OK);
    const std::vector<std::string> class2 = Class2();
    ASSERT_EQ(class2.size(), 13u) << "confirmation, ten points, termination and the event";
    EXPECT_EQ(class2.front(), "100:0/7");
    // Index 0 is the confirmation, 1 to 10 are the points and 11 is the termination. The event
    // comes after them at index 12 and keeps its cause 3.
    EXPECT_EQ(class2[11], "100:0/10");
    EXPECT_EQ(class2.back(), "1:99/3");
    EXPECT_FALSE(LogHas("Discarding data, class buffer full")) << m_logger->Text();
    // With the answer gone the cap holds for events again.
    for (std::uint32_t ioa = 1; ioa <= 5; ++ioa) {
        CData more(*m_station, m_station->GetRecord(), 3, kSinglePoint, 100 + ioa, 0);
        hvSetU8(more.GetValue(), 1);
        m_station->AddClass2Event(more);
    }
    // Five events were offered and three remain. The test checks the number only, not which of
    // them were kept.
    EXPECT_EQ(Class2().size(), 3u);
}

} // namespace
