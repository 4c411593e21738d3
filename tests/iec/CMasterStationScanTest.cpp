/*
 * Tests the analog scan of a master station and the handling of items around it.
 * CaptureAnalogValue holds the newest value of each object until an interval ends; FlushAnalogScan
 * or Poll then moves the held values to the class 2 list and blocks further scans. The block ends
 * when the item flagged as end of block leaves the list, and interrogations use the same block
 * count. Time comes from a manual clock, so intervals end only when a test advances it. Further
 * tests cover leftover interrogation answers, time tags, requests to primitives, reporting outside
 * the list locks and failed builds.
 */
#include "iec/CMasterStation.h"

#include "iec/CIECFrame.h"
#include "iec/app/CTagPrimitive.h"
#include "kit/CBuffer.h"
#include "platform/CManualClock.h"
#include "platform/Clock.h"
#include "tests/iec/MasterStationTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::uint16_t kSP = 1;
constexpr std::uint16_t kMEf = 13;    // M_ME_NC_1
constexpr std::uint16_t kMEfTime = 36; // M_ME_TF_1
constexpr std::uint16_t kSC = 45;
constexpr std::uint32_t kIntervalMs = 1000;

class CMasterStationScanTest : public CMasterStation104Fixture {
protected:
    void SetUp() override
    {
        CMasterStation104Fixture::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it must be checked
        // before the host is used here.
        if (HasFatalFailure()) return;
        m_station = MakeMasterStation(*m_host);
        m_station->SetLinked(true);
    }
    void TearDown() override
    {
        // The station is released before the base fixture takes down what the station was built
        // on.
        m_station.Reset();
        CMasterStation104Fixture::TearDown();
    }

    void Capture(std::uint32_t ioa, std::uint32_t number)
    {
        // The result is 1 for a held value, but also for one ignored while offline; tests that
        // need to know the difference look at GetCapturedCount.
        EXPECT_EQ(m_station->CaptureAnalogValue(MakeItem(*m_station, kMEf, ioa, 3, number), kIntervalMs), 1);
    }
    // A class 2 request, described.
    std::string TakeClass2()
    {
        CDataQueue out;
        m_station->TakeClassData(out, CMasterStation::kClass2);
        return CTestMasterStation::Describe(out);
    }

    platform::CManualClock m_clock;
    // Declared after the clock it installs, so it is destroyed first and the clock is never in use
    // after its end.
    platform::CScopedClock m_useClock{m_clock};
    TComPtr<CTestMasterStation> m_station;
};

// Follows one scan from capture through release and blocking to the sending of its last item, then
// checks the start of the next interval.
TEST_F(CMasterStationScanTest, CapturesKeepTheNewestValueUntilTheIntervalEnds)
{
    Capture(7, 1);
    Capture(7, 2);
    Capture(5, 4);
    Capture(7, 3);
    // Object 7 was captured three times, and each later value replaced the one before: 2 discards,
    // with objects 5 and 7 still held.
    EXPECT_EQ(LogCount("(discarded "), 2u);
    EXPECT_TRUE(LogHas("AnalogScanData: captured 13:5 = "));
    EXPECT_EQ(m_station->GetCapturedCount(), 2u);
    m_clock.AdvanceMs(kIntervalMs - 1);
    m_station->FlushAnalogScan();
    EXPECT_TRUE(m_station->GetClass2List().IsEmpty());
    m_clock.AdvanceMs(1);
    m_station->FlushAnalogScan();
    EXPECT_EQ(m_station->GetCapturedCount(), 0u);
    // Releasing a scan takes one block itself, which stays until the last released item has left
    // the class 2 list.
    EXPECT_EQ(m_station->GetBlockCount(), 1);
    EXPECT_TRUE(LogHas("AnalogScanData: blocked (Analog/Cyclic Scan in progress)"));
    EXPECT_TRUE(LogHas("AnalogScanData: sent 13:5 = "));
    EXPECT_TRUE(LogHas("AnalogScanData: sent 13:7 = "));
    // In key order, the newest value of 7.
    {
        // The list is walked directly, so it is locked meanwhile; the inner scope gives the lock
        // up before the station works on the list again.
        CDataQueueLock hold(m_station->GetClass2List());
        const auto& items = m_station->GetClass2List().GetList();
        ASSERT_EQ(items.size(), 2u);
        EXPECT_EQ(items.front()->GetIOA(), 5u);
        float last = 0;
        hvGetR32(items.back()->GetValue(), &last);
        EXPECT_EQ(last, 3.0f);
        // Only the last item needs the mark: when it leaves the list, the whole scan has left.
        EXPECT_NE(items.back()->GetFlags() & IECFlags::kEndOfBlock, 0u);
    }
    // A scan waits while the released one is being sent.
    Capture(9, 5);
    m_clock.AdvanceMs(kIntervalMs);
    m_station->FlushAnalogScan();
    EXPECT_EQ(m_station->GetClass2List().GetCount(), 2u);
    EXPECT_EQ(TakeClass2(), "type 13 vsq 0x02: 5 7");
    // The line end is part of the text searched for, because a block that remains would add
    // "(still blocked)" before it.
    EXPECT_TRUE(LogHas("AnalogScanData: unblocked (Analog Scan finished)\r\n"));
    EXPECT_EQ(m_station->GetBlockCount(), 0);
    // The next poll releases the waiting scan at once (and, in this balanced role, sends it).
    std::uint32_t wait = 100;
    m_station->Poll(wait);
    EXPECT_EQ(m_station->GetCapturedCount(), 0u);
    EXPECT_EQ(m_station->GetBlockCount(), 0);
    EXPECT_EQ(m_station->Calls(), (std::vector<std::string>{"Unsolicited type 13 vsq 0x01: 9 from 2"}));
    // The timer was restarted: nothing more before the next interval.
    Capture(10, 6);
    m_clock.AdvanceMs(kIntervalMs - 1);
    m_station->FlushAnalogScan();
    EXPECT_EQ(m_station->GetCapturedCount(), 1u);
    m_clock.AdvanceMs(1);
    m_station->FlushAnalogScan();
    EXPECT_EQ(TakeClass2(), "type 13 vsq 0x01: 10");
}

// Blocks are counted, not just set: two blocks need two ends, and the second end comes here from
// the interrogation's last answer instead of a direct call.
TEST_F(CMasterStationScanTest, AnInterrogationBlockHoldsTheScanBack)
{
    m_station->BlockAnalogScan("GI in progress");
    m_station->BlockAnalogScan("another");
    EXPECT_TRUE(LogHas("AnalogScanData: blocked (GI in progress)"));
    EXPECT_TRUE(LogHas("AnalogScanData: blocked again (another)"));
    m_station->UnblockAnalogScan("another done");
    EXPECT_TRUE(LogHas("AnalogScanData: unblocked (another done) (still blocked)"));
    // The last answer of the interrogation carries the end of its block.
    CData answer = MakeItem(*m_station, kSP, 1, 20);
    answer.SetFlagBits(IECFlags::kEndOfBlock, true);
    ASSERT_EQ(m_station->QueueCopyWithCot(answer, m_station->GetClass2List(), 20, "GI"), 0);
    Capture(3, 1);
    m_clock.AdvanceMs(kIntervalMs);
    m_station->FlushAnalogScan();
    // The interval is over, but one block is left, so the value stays captured instead of mixing
    // with the interrogation's answers.
    EXPECT_EQ(m_station->GetCapturedCount(), 1u);
    EXPECT_EQ(TakeClass2(), "type 1 vsq 0x01: 1");
    EXPECT_TRUE(LogHas("AnalogScanData: unblocked (GI finished)\r\n")) << m_logger->Text();
    m_station->FlushAnalogScan();
    EXPECT_EQ(TakeClass2(), "type 13 vsq 0x01: 3");
    // An unblock without a block changes nothing.
    m_station->UnblockAnalogScan("stray");
    EXPECT_TRUE(LogHas("AnalogScanData: unblocked (stray) without a block, ignored"));
    EXPECT_EQ(m_station->GetBlockCount(), 0);
}

// An item can also leave the list by being dropped. If that did not end its block, the count would
// stay at 1 and hold back later scans.
TEST_F(CMasterStationScanTest, ADroppedLastItemEndsItsBlock)
{
    Capture(3, 1);
    m_clock.AdvanceMs(kIntervalMs);
    m_station->FlushAnalogScan();
    ASSERT_EQ(m_station->GetBlockCount(), 1);
    // Offline with a class 2 buffer of one: the next event drops the scanned value.
    m_host->GetConfig().SetNumber("IEC.OfflineClass2.EnableBuffering", 1);
    m_host->GetConfig().SetNumber("IEC.OfflineClass2.BufferSize", 1);
    m_station->SetLinked(false);
    ASSERT_EQ(m_station->AddClass2Event(MakeItem(*m_station, kSP, 8)), 0);
    EXPECT_EQ(m_station->GetBlockCount(), 0);
    EXPECT_TRUE(LogHas("(class2) Discarding data from offline buffer: object 13:3"));
}

// Offline, a capture is kept only if class 2 buffering is enabled, and a kept value waits for the
// link even after its interval has ended.
TEST_F(CMasterStationScanTest, OfflineCapturesFollowTheClass2Buffering)
{
    m_station->SetLinked(false);
    EXPECT_EQ(m_station->CaptureAnalogValue(MakeItem(*m_station, kMEf, 1), kIntervalMs), 1);
    EXPECT_EQ(m_station->GetCapturedCount(), 0u);
    m_host->GetConfig().SetNumber("IEC.OfflineClass2.EnableBuffering", 1);
    EXPECT_EQ(m_station->CaptureAnalogValue(MakeItem(*m_station, kMEf, 1), kIntervalMs), 1);
    EXPECT_EQ(m_station->GetCapturedCount(), 1u);
    // Not linked: no scan is released.
    m_clock.AdvanceMs(kIntervalMs);
    std::uint32_t wait = 100;
    m_station->Poll(wait);
    EXPECT_EQ(m_station->GetCapturedCount(), 1u);
}

// An interrogation that reports an object makes the held value of that object superfluous, so it
// is taken out of the capture.
TEST_F(CMasterStationScanTest, AnInterrogationTakesTheHeldValue)
{
    Capture(4, 2);
    // The request names type 36 while the value was captured as type 13: the type with a time tag
    // has to find the entry of the type without one. The second call finds nothing left and logs
    // nothing.
    m_station->ReleaseCapturedValue(MakeItem(*m_station, kMEfTime, 4));
    EXPECT_TRUE(LogHas("AnalogScanData: sent (on GI) 13:4 = "));
    EXPECT_EQ(m_station->GetCapturedCount(), 0u);
    m_station->ReleaseCapturedValue(MakeItem(*m_station, kMEf, 4));
    EXPECT_EQ(LogCount("(on GI)"), 1u);
}

// Answers queued for an earlier connection must not reach the next one, while events and
// confirmations stay.
TEST_F(CMasterStationScanTest, InterrogationAnswersOfAnEarlierConnectionAreDropped)
{
    // The cause of transmission doubles as the object address, so a log line shows which cause was
    // dropped: 1:20 is the item with cause 20.
    for (std::uint8_t cot : {3, 20, 7}) {
        ASSERT_EQ(m_station->QueueCopyWithCot(MakeItem(*m_station, kSP, cot), m_station->GetClass1List(), cot, "x"), 0);
        ASSERT_EQ(m_station->QueueCopyWithCot(MakeItem(*m_station, kSP, cot), m_station->GetClass2List(), cot, "x"), 0);
    }
    m_station->QueueNewData(m_station->GetClass2List(), 6, 100, 0, 20, false);
    m_station->OnActivated();
    EXPECT_TRUE(LogHas("(class1) Discarding pending Interrogation Data from previous connection: object 1:20"));
    EXPECT_TRUE(LogHas("(class2) Discarding pending Interrogation Data from previous connection: object 100:0"));
    // Causes 3 and 7 remain in both lists. Class 2 held four items and lost two, the one with
    // cause 20 and object 100:0.
    EXPECT_EQ(m_station->GetClass1List().GetCount(), 2u);
    EXPECT_EQ(m_station->GetClass2List().GetCount(), 2u);
    m_station->DiscardInterrogationData("GI aborted");
    EXPECT_EQ(m_station->GetClass2List().GetCount(), 2u);
}

// Type 36 becomes 13, its counterpart without a time tag; types 1 and 45 have no tag and stay as
// they are.
TEST_F(CMasterStationScanTest, TimeTagsAreStripped)
{
    CDataQueue list;
    list.AddTail(new CData(MakeItem(*m_station, kMEfTime, 1)));
    list.AddTail(new CData(MakeItem(*m_station, kSP, 2)));
    list.AddTail(new CData(MakeItem(*m_station, kSC, 3)));
    m_station->StripTimeTags(list);
    CDataQueueLock hold(list);
    std::vector<unsigned> types;
    for (const CData* item : list.GetList()) {
        types.push_back(item->GetObjectType());
        // The type is kept in two places, the object and its data unit identifier. Both must
        // change together, or the identifier would announce a layout the object no longer has.
        EXPECT_EQ(item->DataUnitId().typeId, item->GetObjectType());
    }
    EXPECT_EQ(types, (std::vector<unsigned>{kMEf, kSP, kSC}));
}

// A primitive with a scripted answer to requests.
class CAnsweringPrimitive : public CTagPrimitive {
public:
    CAnsweringPrimitive(CStation& station, HRESULT answer, std::vector<std::string>& log, std::string name)
        : CTagPrimitive(station), m_answer(answer), m_log(log), m_name(std::move(name))
    {
    }
    HRESULT OnIndication(const CIECFrame&, CData& item) override
    {
        m_log.push_back(m_name + " " + std::to_string(item.GetIOA()));
        return m_answer;
    }

private:
    HRESULT m_answer;
    std::vector<std::string>& m_log;
    std::string m_name;
};

// A primitive that answers kNotMine passes the request on to the next older one; the first other
// answer becomes the result of OnUserData.
TEST_F(CMasterStationScanTest, RequestsAreOfferedNewestFirstOrRefused)
{
    std::vector<std::string> log;
    CAnsweringPrimitive older(*m_station, 0x1234, log, "older");
    CAnsweringPrimitive newer(*m_station, CTagPrimitive::kNotMine, log, "newer");
    auto frameOf = [&](std::vector<std::uint32_t> ioas) {
        CIECFrame frame(*m_host, &m_host->GetFieldSizes());
        CDataQueue items;
        for (std::uint32_t ioa : ioas) items.AddTail(new CData(MakeItem(*m_station, kSP, ioa)));
        // The count of objects is set on the head item, whose data unit identifier stands for the
        // whole ASDU being built.
        items.GetHead()->DataUnitId().vsq = static_cast<std::uint8_t>(ioas.size());
        EXPECT_TRUE(m_host->App_AppendData(frame.GetUserData(), items));
        return frame;
    };
    EXPECT_EQ(m_station->OnUserData(frameOf({9})), 0x1234);
    EXPECT_EQ(log, (std::vector<std::string>{"newer 9", "older 9"}));
    // Two objects in one request are refused before a primitive sees them, and so is the single
    // octet below, which is too short for an ASDU header. Each gets a Nack, and the log stays at
    // its two entries.
    EXPECT_EQ(m_station->OnUserData(frameOf({1, 2})), E_FAIL);
    CIECFrame garbage(*m_host, &m_host->GetFieldSizes());
    garbage.GetUserData().AppendBytes(reinterpret_cast<const std::uint8_t*>("\x01"), 1);
    EXPECT_EQ(m_station->OnUserData(garbage), E_FAIL);
    EXPECT_EQ(m_station->Calls(), (std::vector<std::string>{"Nack", "Nack"}));
    EXPECT_EQ(log.size(), 2u);
}

} // namespace

namespace {

// Looks, from another thread, whether both class lists can be locked while an item is reported.
class CLockProbeStation : public CTestMasterStation {
public:
    using CTestMasterStation::CTestMasterStation;
    void OnItemSent(CData* item) override
    {
        // The promise is shared with the thread, because after a timeout this function returns
        // while the thread may still be waiting for a lock.
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> free = done->get_future();
        // The thread's own reference keeps the station alive for as long as the thread runs.
        TComPtr<CLockProbeStation> self(this);
        // The thread is detached on purpose: if the caller held a list lock, joining would hang
        // the test, while the timed wait below reports false after five seconds.
        std::thread([self, done] {
            (void)self->GetClass1List().IsEmpty();
            (void)self->GetClass2List().IsEmpty();
            done->set_value();
        }).detach();
        m_reports.push_back(free.wait_for(std::chrono::seconds(5)) == std::future_status::ready);
        CTestMasterStation::OnItemSent(item);
    }
    std::vector<bool> m_reports;

protected:
    ~CLockProbeStation() override = default;
};

// OnItemSent must run with neither list locked, so that an override may wait for a thread that
// uses the lists. One report per item taken: three items, three times true.
TEST_F(CMasterStationScanTest, TakenItemsAreReportedOutsideTheListLocks)
{
    TComPtr<CLockProbeStation> station =
        TComPtr<CLockProbeStation>::Attach(new CLockProbeStation(*m_host, SStationDataFields(6)));
    station->SetLinked(true);
    for (std::uint32_t ioa = 1; ioa <= 3; ++ioa) ASSERT_EQ(station->AddClass2Event(MakeItem(*station, kSP, ioa)), 0);
    CDataQueue out;
    ASSERT_TRUE(station->TakeClassData(out, CMasterStation::kClass2));
    EXPECT_EQ(station->m_reports, (std::vector<bool>{true, true, true}));
}

TEST_F(CMasterStationScanTest, AFailedBuildIsLoggedWithItsTypeAndCount)
{
    CDataQueue items;
    items.AddTail(new CData(MakeItem(*m_station, kMEf, 1)));
    items.AddTail(new CData(MakeItem(*m_station, kMEf, 2)));
    m_station->OnBuildFailed(items);
    EXPECT_TRUE(LogHas("ASDU of type 13 with 2 objects could not be built, objects dropped"));
    // The counter counts failed ASDUs, not lost objects: two objects in one ASDU make 1.
    EXPECT_EQ(m_station->GetClassBufferStats().buildFailures, 1u);
}

} // namespace
