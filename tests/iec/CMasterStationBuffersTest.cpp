/*
 * Tests how a master station buffers events in its class 1 and class 2 lists, and what happens
 * when a bound is reached. Events go in through AddClass1Event and AddClass2Event. They leave
 * through TakeClassData or Poll, by being dropped, or with the station itself. The bounds are the
 * offline buffer settings, a cap on each list, and a budget counted across the stations of one
 * host. The list contents are checked together with the log and the counters of
 * GetClassBufferStats, so a lost event has to show up somewhere.
 */
#include "iec/CMasterStation.h"

#include "tests/iec/MasterStationTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::uint16_t kSP = 1;
constexpr std::uint16_t kMEf = 13;

class CMasterStationBuffersTest : public CMasterStation104Fixture {};

struct SOfflineRow {
    const char* name;
    std::uint32_t enable;
    std::uint32_t size;
    bool linked;
    std::uint32_t events;
    // 0 means the event was queued, even if an older one had to go for it; 1 means it was refused.
    HRESULT result;        // of the last event
    std::size_t queued;    // afterwards
    std::size_t dropLines; // "Discarding data from offline buffer"
};

// Each row runs once per class list, with the settings written under that class's own prefix. The
// buffer size counts only while the station is not linked and buffering is enabled.
TEST_F(CMasterStationBuffersTest, OfflineRulesAsATable)
{
    const SOfflineRow rows[] = {
        {"offline without buffering refuses", 0, 100, false, 3, 1, 0, 0},
        {"the 101st event drops the oldest", 1, 100, false, 101, 0, 100, 1},
        {"a buffer of one keeps the newest", 1, 1, false, 5, 0, 1, 4},
        {"size 0: no offline limit", 1, 0, false, 150, 0, 150, 0},
        {"linked: no offline rule", 0, 1, true, 5, 0, 5, 0},
    };
    for (std::uint32_t index = 0; index < 2; ++index) {
        const std::string prefix = index == 0 ? "IEC.OfflineClass1." : "IEC.OfflineClass2.";
        for (const SOfflineRow& row : rows) {
            SCOPED_TRACE(std::string(row.name) + " " + prefix);
            m_logger->Clear();
            m_host->GetConfig().SetNumber((prefix + "EnableBuffering").c_str(), row.enable);
            m_host->GetConfig().SetNumber((prefix + "BufferSize").c_str(), row.size);
            // A new station for each row starts with empty lists and zero counters, so the
            // expected numbers are those of the row alone.
            TComPtr<CTestMasterStation> station = MakeMasterStation(*m_host);
            station->SetLinked(row.linked);
            HRESULT result = 0;
            // The object address is the event's running number, which lets the head of the list
            // tell later which events were dropped.
            for (std::uint32_t k = 1; k <= row.events; ++k) {
                const CData item = MakeItem(*station, kSP, k);
                result = index == 0 ? station->AddClass1Event(item) : station->AddClass2Event(item);
            }
            EXPECT_EQ(result, row.result);
            CDataQueue& list = index == 0 ? station->GetClass1List() : station->GetClass2List();
            EXPECT_EQ(list.GetCount(), row.queued);
            EXPECT_EQ(LogCount("Discarding data from offline buffer"), row.dropLines);
            const SClassBufferStats stats = station->GetClassBufferStats();
            EXPECT_EQ(stats.offlineDropped[index], row.dropLines);
            // A refusing row refuses from its first event on, so the counter equals the whole row:
            // 3 events, 3 refusals. Dropping an older event is not a refusal and leaves this
            // counter at 0.
            EXPECT_EQ(stats.offlineRefused[index], row.result == 1 ? row.events : 0u);
            // With 101 events and 100 left, the head must be 101 - 100 + 1 = 2; with 5 events and
            // 1 left, it must be 5. The condition also keeps GetHead away from the row that leaves
            // its list empty.
            if (row.dropLines != 0) {
                // The oldest went first.
                EXPECT_EQ(list.GetHead()->GetIOA(), row.events - row.queued + 1);
            }
        }
    }
}

// Three stations of one host are needed: two fill the budget with their four lists, and the third
// shows what happens to a station that comes too late.
TEST_F(CMasterStationBuffersTest, EachClassListIsCappedAndTheHostsListsShareABudget)
{
    TComPtr<CTestMasterStation> first = MakeMasterStation(*m_host, 1);
    TComPtr<CTestMasterStation> second = MakeMasterStation(*m_host, 2);
    TComPtr<CTestMasterStation> third = MakeMasterStation(*m_host, 3);
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    // The same proportions, small enough for the sanitizers.
    constexpr std::size_t kBudget = 1024;
    constexpr std::uint32_t cap = 256;
    // The limits are set on each station separately, although the usage they are compared with is
    // shared. All three need the same values for the sums below to hold.
    for (auto* station : {first.Get(), second.Get(), third.Get()}) station->SetBufferLimits(cap, kBudget);
#else
    constexpr std::size_t kBudget = CMasterStation::kInstanceBudget;
    constexpr std::uint32_t cap = static_cast<std::uint32_t>(CMasterStation::kClassListCap);
    // The fill below relies on this ratio: four full lists must use up the budget exactly, or the
    // third station would not be refused.
    static_assert(CMasterStation::kInstanceBudget == 4 * CMasterStation::kClassListCap);
#endif
    // Linked stations skip the offline rules, so only the cap and the budget act here.
    for (auto* station : {first.Get(), second.Get(), third.Get()}) station->SetLinked(true);
    const CData item = MakeItem(*first, kSP, 1);
    // The cap: one more than it holds drops the oldest.
    for (std::uint32_t k = 0; k <= cap; ++k) {
        CData event(item);
        event.SetIOA(k + 1);
        ASSERT_EQ(first->AddClass1Event(event), 0);
    }
    EXPECT_EQ(first->GetClass1List().GetCount(), cap);
    EXPECT_EQ(first->GetClass1List().GetHead()->GetIOA(), 2u);
    EXPECT_EQ(first->GetClassBufferStats().capDropped[0], 1u);
    EXPECT_TRUE(LogHas("(class1) Discarding data, class buffer full: object 1:1,"));
    // Fill the budget: the first station's class 2 and both lists of the second.
    for (std::uint32_t k = 0; k < cap; ++k) {
        ASSERT_EQ(first->AddClass2Event(item), 0);
        ASSERT_EQ(second->AddClass1Event(item), 0);
        ASSERT_EQ(second->AddClass2Event(item), 0);
    }
    // First and second now hold two full lists each, 4 * cap items. The extra class 1 event is not
    // in the sum, because the item it displaced gave its place back.
    EXPECT_EQ(first->GetBudgetInUse(), kBudget);
    // A station without items of its own is refused.
    EXPECT_EQ(third->AddClass1Event(item), 1);
    EXPECT_TRUE(third->GetClass1List().IsEmpty());
    EXPECT_EQ(third->GetClassBufferStats().budgetRefused[0], 1u);
    // A station with items drops its own oldest.
    CData newest(item);
    newest.SetIOA(999999);
    // This list is at its cap and the budget is used up as well. One dropped item makes room under
    // both, and the drop is counted under the budget.
    EXPECT_EQ(second->AddClass1Event(newest), 0);
    EXPECT_EQ(second->GetClass1List().GetCount(), cap);
    EXPECT_EQ(second->GetClass1List().GetTail()->GetIOA(), 999999u);
    EXPECT_EQ(second->GetClassBufferStats().budgetDropped[0], 1u);
    EXPECT_EQ(first->GetBudgetInUse(), kBudget);
    // Taking data gives budget back.
    CDataQueue out;
    ASSERT_TRUE(first->TakeClassData(out, CMasterStation::kClass1));
    EXPECT_LT(first->GetBudgetInUse(), kBudget);
    EXPECT_EQ(third->AddClass1Event(item), 0);
    // The destructor empties the lists and gives the rest back.
    first.Reset();
    second.Reset();
    EXPECT_TRUE(LogHas("(class2) Discarding data due to station shutdown: object 1:1"));
    // Only the event that the third station queued after the take is left. A higher number would
    // mean that a destroyed station kept its share.
    EXPECT_EQ(third->GetBudgetInUse(), 1u);
}

// Covers the way back for data that was taken but could not be delivered: order, list and
// accounting must be as before the take.
TEST_F(CMasterStationBuffersTest, ItemsTakenBackGoToTheHeadInTheirOrder)
{
    TComPtr<CTestMasterStation> station = MakeMasterStation(*m_host);
    station->SetLinked(true);
    for (std::uint32_t ioa : {1, 2, 5, 9}) ASSERT_EQ(station->AddClass1Event(MakeItem(*station, kSP, ioa)), 0);
    CDataQueue out;
    std::uint32_t from = 0;
    // With both classes allowed, the caller learns through the last argument which list the items
    // came from; RequeueAtHead needs that value to put them back into the same list.
    ASSERT_TRUE(station->TakeClassData(out, CMasterStation::kBothClasses, &from));
    EXPECT_EQ(CTestMasterStation::Describe(out), "type 1 vsq 0x04: 1 2 5 9");
    const SClassBufferStats before = station->GetClassBufferStats();
    station->RequeueAtHead(from, out);
    EXPECT_TRUE(out.IsEmpty());
    // Items put back are not counted as queued a second time, but they do occupy the budget again,
    // one place for each of the 4.
    EXPECT_EQ(station->GetClassBufferStats().queued[0], before.queued[0]);
    EXPECT_EQ(station->GetBudgetInUse(), 4u);
    out.RemoveAll();
    ASSERT_TRUE(station->TakeClassData(out, CMasterStation::kClass1));
    EXPECT_EQ(CTestMasterStation::Describe(out), "type 1 vsq 0x04: 1 2 5 9");
}

// Host threads write events and captures while the I/O thread polls (unsolicited sending, scans,
// trims): every event reaches the sender or is counted as dropped. Run under ThreadSanitizer.
TEST_F(CMasterStationBuffersTest, HostWritesAgainstTheIoThread)
{
    constexpr std::uint32_t kWriters = 3;
    constexpr std::uint32_t kEventsEach = 3000;
    TComPtr<CTestMasterStation> station = MakeMasterStation(*m_host);
    station->m_recordUnsolicited = false;
    // Small bounds, so the cap trims while the I/O thread takes data.
    station->SetBufferLimits(3, 4);
    station->SetLinked(true);
    std::atomic<bool> done{false};
    std::thread io([&] {
        while (!done.load()) {
            std::uint32_t wait = 0;
            station->Poll(wait);
        }
        // The writers have been joined before done is set, so this last loop only has to empty the
        // lists.
        std::uint32_t wait = 0;
        while (!station->GetClass1List().IsEmpty() || !station->GetClass2List().IsEmpty()) station->Poll(wait);
    });
    std::vector<std::thread> writers;
    for (std::uint32_t w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            for (std::uint32_t k = 0; k < kEventsEach; ++k) {
                const std::uint32_t ioa = w * kEventsEach + k;
                const CData event = MakeItem(*station, kSP, ioa);
                // Writers 0 and 2 feed class 1 and writer 1 feeds class 2, so both lists are under
                // load at once.
                const HRESULT result = w % 2 == 0 ? station->AddClass1Event(event) : station->AddClass2Event(event);
                EXPECT_TRUE(result == 0 || result == 1) << result;
                if (k % 50 == 0) station->CaptureAnalogValue(MakeItem(*station, kMEf, k % 7), 1);
                // The discard must leave these events alone: the balance below has no term for
                // discarded items and would not add up.
                if (k % 500 == 0) station->DiscardInterrogationData("test");
            }
        });
    }
    for (std::thread& writer : writers) writer.join();
    done.store(true);
    io.join();
    const SClassBufferStats stats = station->GetClassBufferStats();
    // The balance of accepted items: what was queued, less what the cap and the budget dropped,
    // must equal what was sent. Refused events were never queued and do not enter.
    EXPECT_EQ(stats.queued[0] + stats.queued[1] - stats.capDropped[0] - stats.capDropped[1] - stats.budgetDropped[0] -
                  stats.budgetDropped[1],
              station->m_unsolicitedItems.load());
    // At least, not exactly, 3 * 3000 = 9000, because captured analog values released by a scan
    // are queued as well and come on top of the writers' events.
    EXPECT_GE(stats.queued[0] + stats.queued[1] + stats.budgetRefused[0] + stats.budgetRefused[1],
              std::uint64_t{kWriters} * kEventsEach);
    EXPECT_GT(stats.capDropped[0] + stats.capDropped[1] + stats.budgetDropped[0] + stats.budgetDropped[1], 0u);
    EXPECT_EQ(station->GetBudgetInUse(), 0u);
    // A scan in progress blocks the next one until its last item is sent or dropped. A count other
    // than 0 would mean that an end of block got lost or was counted twice.
    EXPECT_EQ(station->GetBlockCount(), 0);
}

} // namespace
