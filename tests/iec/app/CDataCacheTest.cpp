// The point store: writes and their filters, queued events, reads, forcing, interrogation answers,
// and what the store leaves behind.

#include "tests/iec/app/CDataCacheStoreFixture.h"

#include "iec/app/CDataQueue.h"

#include <gtest/gtest.h>

namespace {

// Each test builds its own host and store, sends values through the write path and judges the
// outcome by result code, log text and queued events together, because a stored value and a
// discarded equal one can both return S_OK. A write is recorded in the history and then queued as
// an event at the entry of its point. Popping, reading, draining and interrogation take events out
// again, and an interrogation leaves the newest one behind as the point's last value. The store
// refers to the host, so it has to be destroyed before the host is replaced.
class CDataCacheTest : public CDataCacheStoreFixture {};

// One call of Write to point 100 and the code it must return. The rows depend on order, since a
// value is judged against what the earlier writes of the same row left in the store.
struct SWrite {
    std::uint16_t type;
    // Stored as a float for measured types and truncated to an integer for others, so fractions
    // such as 2.5 appear only with type 13.
    double value;
    std::uint8_t cause;
    std::uint8_t quality;
    // In these rows 1 switches the deadband check on and 0 leaves it off, even when a deadband is
    // configured.
    std::uint32_t mode;
    // S_OK does not prove that the value was stored: an equal interrogated or cyclic value is
    // dropped with S_OK as well, and only the event count shows the difference.
    HRESULT result;
};

// A row starts with an empty store, so its first write has no predecessor and returns kNew.
struct SWriteRow {
    const char* name;
    const char* deadband; // "IEC.AnalogDeadband", as text
    std::vector<SWrite> writes;
    const char* lastLine; // a line the last write logs
    std::size_t events;   // events queued at the end (point 100)
};

// Returned for a value that is stored although the point had nothing to compare it with.
constexpr HRESULT kNew = kIECNoPreviousValue;
// Returned when the deadband check drops the value, which then adds no event.
constexpr HRESULT kBand = kIECWithinDeadband;

// Two filters are covered. The equality filter acts on interrogated and cyclic causes, so an equal
// value with cause 3 still becomes a second event. The deadband filter acts in mode 1 whatever the
// cause is, and reports the drop with a code of its own.
TEST_F(CDataCacheTest, WriteSequences)
{
    // The band is a percentage of the previous value's size. With 10 and a previous 100, 105
    // differs by 5 and is dropped, while 111 differs by 11 and is stored. After 0.0 the band has
    // no width, so even 0.01 passes a deadband of 50. Equality compares with the newest event:
    // after 0 and 1, an interrogated 1 is dropped although the first event was 0.
    const SWriteRow rows[] = {
        {"first value, then an equal spontaneous one is queued too", "0",
         {{1, 1, 3, 0xC0, 0, kNew}, {1, 1, 3, 0xC0, 0, S_OK}}, "App_WriteToCache SP:100 = ", 2},
        {"an interrogated value equal to the newest event is discarded", "0",
         {{1, 0, 3, 0xC0, 0, kNew}, {1, 1, 3, 0xC0, 0, S_OK}, {1, 1, 20, 0xC0, 0, S_OK}},
         "(interrogated value discarded, equal to previous value ", 2},
        {"a cyclic equal value is discarded", "0",
         {{13, 2.5, 3, 0xC0, 0, kNew}, {13, 2.5, 1, 0xC0, 0, S_OK}}, "(cyclic value discarded, equal to previous", 1},
        {"cause 36 is still interrogated, 37 is not", "0",
         {{1, 1, 3, 0xC0, 0, kNew}, {1, 1, 36, 0xC0, 0, S_OK}, {1, 1, 37, 0xC0, 0, S_OK}},
         "App_WriteToCache SP:100 = ", 2},
        {"no time tag after a good value counts as equal", "0",
         {{1, 1, 3, 0xC0, 0, kNew}, {1, 1, 20, 0xD8, 0, S_OK}}, "(interrogated value discarded", 1},
        {"another quality is not equal", "0",
         {{1, 1, 3, 0xC0, 0, kNew}, {1, 1, 20, 0x40, 0, S_OK}}, "App_WriteToCache SP:100 = ", 2},
        {"within 10 % in deadband mode 1", "10",
         {{13, 100, 3, 0xC0, 1, kNew}, {13, 105, 3, 0xC0, 1, kBand}},
         "(value discarded, within deadband of previous value ", 1},
        {"deadband mode 0 stores", "10", {{13, 100, 3, 0xC0, 0, kNew}, {13, 105, 3, 0xC0, 0, S_OK}},
         "App_WriteToCache MEf:100 = ", 2},
        {"beyond 10 % is stored", "10", {{13, 100, 3, 0xC0, 1, kNew}, {13, 111, 3, 0xC0, 1, S_OK}},
         "App_WriteToCache MEf:100 = ", 2},
        {"0.0 after 0.0 is within any deadband", "0", {{13, 0, 3, 0xC0, 1, kNew}, {13, 0, 3, 0xC0, 1, kBand}},
         "within deadband", 1},
        {"anything after 0.0 is not", "50", {{13, 0, 3, 0xC0, 1, kNew}, {13, 0.01, 3, 0xC0, 1, S_OK}},
         "App_WriteToCache MEf:100 = ", 2},
        {"a negative deadband counts by its size", "-10",
         {{13, 100, 3, 0xC0, 1, kNew}, {13, 105, 3, 0xC0, 1, kBand}}, "within deadband", 1},
        {"a negative previous value counts by its size", "10",
         {{13, -100, 3, 0xC0, 1, kNew}, {13, -105, 3, 0xC0, 1, kBand}}, "within deadband", 1},
        {"an equal event value is within the deadband", "0", {{1, 1, 3, 0xC0, 1, kNew}, {1, 1, 3, 0xC0, 1, kBand}},
         "within deadband", 1},
        {"a changed event value is not", "90", {{1, 0, 3, 0xC0, 1, kNew}, {1, 1, 3, 0xC0, 1, S_OK}},
         "App_WriteToCache SP:100 = ", 2},
        {"a type with no deadband rule is never within", "90",
         {{45, 1, 3, 0xC0, 1, kNew}, {45, 1, 3, 0xC0, 1, S_OK}}, "App_WriteToCache 45:100 = ", 2},
        {"integrated totals are event types", "0", {{15, 7, 3, 0xC0, 1, kNew}, {15, 7, 3, 0xC0, 1, kBand}},
         "App_WriteToCache 15:100 = ", 1},
    };
    for (const SWriteRow& row : rows) {
        SCOPED_TRACE(row.name);
        // The store holds a reference to the host, so it goes first; otherwise it would be torn
        // down against a host that is already gone.
        m_store.reset();
        m_host.Reset();
        MakeStore({{"IEC.Protocol", 1005}, {"IEC.AnalogDeadband", 0, row.deadband}});
        // Emptied after the store is made, so that neither set-up lines nor those of the previous
        // row can satisfy the search below.
        m_logger->Clear();
        for (std::size_t i = 0; i < row.writes.size(); ++i) {
            const SWrite& w = row.writes[i];
            SCOPED_TRACE(testing::Message() << "write " << i);
            EXPECT_EQ(Write(w.type, 100, w.value, w.cause, w.quality, w.mode), w.result);
        }
        EXPECT_TRUE(LogHas(row.lastLine)) << m_logger->Text();
        EXPECT_EQ(m_store->GetEventCount(row.writes.back().type, 100), row.events);
    }
}

// Text that does not convert to a number gives the deadband nothing to compute with. The second
// write therefore counts as a change, although it carries the same text and the band is 50 %.
TEST_F(CDataCacheTest, AValueThatCannotTravelIsNeverWithinTheDeadband)
{
    MakeStore({{"IEC.Protocol", 1005}, {"IEC.AnalogDeadband", 0, "50"}});
    auto first = Value(13, 100, 1);
    hvSetSTR(first->GetValue(), "not a number");
    EXPECT_EQ(m_store->App_WriteToCache(*first, 1), kNew);
    auto second = Value(13, 100, 1);
    hvSetSTR(second->GetValue(), "not a number");
    EXPECT_EQ(m_store->App_WriteToCache(*second, 1), S_OK);
    EXPECT_EQ(m_store->GetEventCount(13, 100), 2u);
}

// Type ids above 255 are refused on every path tried here, and a refused write must not leave a
// type behind that later lookups would find.
TEST_F(CDataCacheTest, RefusedWrites)
{
    MakeStore({{"IEC.Protocol", 104}});
    EXPECT_EQ(Write(256, 1, 1), E_FAIL);
    // The history keeps even the refused one.
    EXPECT_EQ(m_store->GetHistoryCount(), 1u);
    EXPECT_EQ(m_store->FindType(256), nullptr);
    EXPECT_EQ(m_store->GetOrCreateType(300), nullptr);
    EXPECT_EQ(m_store->App_ForceValue(256, 1, *Value(1, 1, 1)), E_FAIL);
    // Another IOA than the entry's.
    CCacheType* type = m_store->GetOrCreateType(1);
    ASSERT_NE(type, nullptr);
    CDataEntry* entry = type->GetOrCreateEntry(5);
    ASSERT_NE(entry, nullptr);
    // The entry checks the address itself: a value for 6 must not land in the history of point 5,
    // even when the caller bypasses the store's own lookup.
    EXPECT_EQ(entry->App_WriteToCache(*Value(1, 6, 1), 0), E_FAIL);
}

// A value with only a quality borrows its content from the point. Address 4 has nothing to borrow,
// so the null is kept as a first value and the failure is logged; address 5 lends its 42.5.
TEST_F(CDataCacheTest, ANullValueTakesThePreviousContentWithItsOwnQuality)
{
    MakeStore({{"IEC.Protocol", 104}});
    auto empty = std::make_unique<CData>(*m_store, 13, 4);
    hvSetQuality(empty->GetValue(), 0x40);
    EXPECT_EQ(m_store->App_WriteToCache(*empty, 0), kNew);
    EXPECT_TRUE(LogHas("Failed to override null value received ("));
    ASSERT_EQ(Write(13, 5, 42.5), kNew);
    auto later = std::make_unique<CData>(*m_store, 13, 5);
    hvSetQuality(later->GetValue(), 0x40);
    EXPECT_EQ(m_store->App_WriteToCache(*later, 0), S_OK);
    EXPECT_TRUE(LogHas("Overriding null value received ("));
    // The first event is the original 42.5 with quality 0xC0. Popped events belong to the caller,
    // so it is deleted here to reach the second one.
    delete m_store->PopEvent(13, 5);
    std::unique_ptr<CData> taken(m_store->PopEvent(13, 5));
    ASSERT_NE(taken, nullptr);
    EXPECT_DOUBLE_EQ(Number(taken->GetValue()), 42.5);
    EXPECT_EQ(hvGetQuality(taken->GetValue()), 0x40);
}

// The queue of a point holds 100 events. Writing 0 to 100 pushes out the oldest, 0, which becomes
// the last value instead of vanishing, so the next pop yields 1.
TEST_F(CDataCacheTest, AHundredAndOneEventsLeaveAHundred)
{
    MakeStore({{"IEC.Protocol", 104}});
    for (int i = 0; i < 101; ++i) Write(1, 100, i);
    EXPECT_EQ(m_store->GetEventCount(1, 100), 100u);
    EXPECT_EQ(LogCount("Cache full for object SP:100, discarding event with value = "), 1u);
    const CDataEntry* entry = Entry(1, 100);
    ASSERT_NE(entry->GetLastValue(), nullptr);
    EXPECT_DOUBLE_EQ(Number(entry->GetLastValue()->GetValue()), 0);
    std::unique_ptr<CData> oldest(m_store->PopEvent(1, 100));
    EXPECT_DOUBLE_EQ(Number(oldest->GetValue()), 1);
    EXPECT_EQ(m_store->GetEventCount(1, 100), 99u);
}

// The result of ReadEvents is a status and not a count: two events are moved and it still returns
// 1. The 0 that follows marks the single call that clears the last value.
TEST_F(CDataCacheTest, ReadEventsAfterADrain)
{
    MakeStore({{"IEC.Protocol", 104}});
    Write(1, 100, 1);
    Write(1, 100, 0);
    HVALUE list = hvCreate();
    ASSERT_TRUE(hvSetArray(list, 12, 0));
    // Events: moved into the list in order.
    EXPECT_EQ(m_store->ReadEvents(1, 100, list), 1);
    EXPECT_EQ(hvGetListCount(list), 2u);
    // The first call without events clears the last value, the next ones add nothing.
    EXPECT_EQ(m_store->ReadEvents(1, 100, list), 0);
    EXPECT_TRUE(LogHas("Clearing cache for SP:100"));
    EXPECT_EQ(m_store->ReadEvents(1, 100, list), 1);
    EXPECT_EQ(m_store->ReadEvents(1, 100, list), 1);
    EXPECT_EQ(hvGetListCount(list), 2u);
    // Not a list; a type that cannot exist.
    HVALUE scalar = hvCreate();
    hvSetI32(scalar, 1);
    // An unusable target is reported as 0, the same result as the clearing call above, so a caller
    // cannot tell the two apart by the code alone.
    EXPECT_EQ(m_store->ReadEvents(1, 100, scalar), 0);
    EXPECT_EQ(m_store->ReadEvents(256, 100, list), 0);
    EXPECT_EQ(m_store->ReadEvents(1, 100, 0), 0);
    hvRelease(scalar);
    hvRelease(list);

    // DrainTo hands the events over, oldest first.
    Write(1, 7, 1);
    Write(1, 7, 0);
    CDataQueue out;
    EXPECT_EQ(m_store->DrainTo(1, 7, out), 2u);
    EXPECT_DOUBLE_EQ(Number(out.GetHead()->GetValue()), 1);
    EXPECT_EQ(m_store->GetEventCount(1, 7), 0u);
    // Point 8 was never written, yet the result is 2: DrainTo returns the total in the target
    // queue, which still holds the two events of point 7.
    EXPECT_EQ(m_store->DrainTo(1, 8, out), 2u);
}

// Types 1, 2 and 30 lead to the same entry. That is why the first write through type 30 returns
// S_OK and not kNew, and why asking through type 2 counts both events.
TEST_F(CDataCacheTest, OneFamilyIsOneEntry)
{
    MakeStore({{"IEC.Protocol", 104}});
    EXPECT_EQ(Write(1, 5, 1), kNew);
    EXPECT_EQ(Write(30, 5, 0), S_OK);
    EXPECT_EQ(Entry(1, 5), Entry(30, 5));
    EXPECT_EQ(Entry(1, 5)->GetTagName(), "SP:5");
    EXPECT_EQ(m_store->GetEventCount(2, 5), 2u);
    // A type made on demand names its points by type id.
    EXPECT_EQ(Write(100, 3, 20), kNew);
    EXPECT_EQ(Entry(100, 3)->GetTagName(), "100:3");
    EXPECT_TRUE(m_store->FindType(100)->IsOwner());
}

TEST_F(CDataCacheTest, ReadArrayElement)
{
    MakeStore({{"IEC.Protocol", 104}});
    HVALUE array = hvCreate();
    ASSERT_TRUE(hvSetArray(array, 138, 3));
    std::uint32_t isNew = 7;
    EXPECT_EQ(m_store->ReadArrayElement(13, 9, array, 1, isNew), 0);
    // Without a value the call leaves the caller's flag as it was, so 7 survives; callers must
    // look at the result before using the flag.
    EXPECT_EQ(isNew, 7u);
    auto value = Value(13, 9, 2.5);
    TIME stamp{1700000000, 500, 0};
    hvSetTimeStamp(value->GetValue(), stamp);
    m_store->App_WriteToCache(*value, 0);
    EXPECT_EQ(m_store->ReadArrayElement(13, 9, array, 1, isNew), 1);
    EXPECT_EQ(isNew, 1u);
    HVALUE element = 0;
    ASSERT_TRUE(hvGetAtHVALUE(array, 1, &element));
    EXPECT_DOUBLE_EQ(Number(element), 2.5);
    // The element was handed out with a reference of its own, which must be given back apart from
    // the array's.
    hvRelease(element);
    // The array as a whole takes the time of the value just read: 1700000000 s and 500 ms read
    // back as 1700000000.5.
    EXPECT_DOUBLE_EQ(hvGetTimeStamp(array), 1700000000.5);
    EXPECT_EQ(m_store->ReadArrayElement(13, 9, array, 1, isNew), 1);
    // The point still delivers its value on a second read, but nothing was written in between, so
    // it no longer counts as new.
    EXPECT_EQ(isNew, 0u);
    hvRelease(array);
}

// Follows one point from unknown through written, forced and forced again to cleared. Clearing
// needs both an existing point and an active force, and fails without either.
TEST_F(CDataCacheTest, ForceAndClear)
{
    MakeStore({{"IEC.Protocol", 1005}});
    CData* out = nullptr;
    EXPECT_EQ(m_store->ClearForce(1, 1, nullptr), E_POINTER);
    EXPECT_EQ(m_store->ClearForce(1, 1, &out), E_FAIL);
    Write(1, 1, 0);
    EXPECT_EQ(m_store->ClearForce(1, 1, &out), E_FAIL); // nothing forced

    EXPECT_EQ(m_store->App_ForceValue(1, 1, *Value(1, 1, 1)), S_OK);
    EXPECT_TRUE(m_store->IsForced(1, 1));
    EXPECT_TRUE(LogHas("App_ForceValue SP:1 = FORCED "));
    // A forced point still keeps what is written; the result tells of the force.
    EXPECT_EQ(Write(1, 1, 0, 20), kIECPointForced);
    EXPECT_EQ(Write(1, 1, 1, 3), kIECPointForced);
    // The interrogation answer gives the forced value.
    CDataQueue gi;
    m_store->CollectGeneralInterrogation(m_record, gi);
    ASSERT_EQ(gi.GetCount(), 1u);
    EXPECT_DOUBLE_EQ(Number(gi.GetHead()->GetValue()), 1);

    // Forced again to 0 so that the value given back can be told from the forced one: the last
    // write brought 1, and 1 is what comes back.
    EXPECT_EQ(m_store->App_ForceValue(1, 1, *Value(1, 1, 0)), S_OK);
    ASSERT_EQ(m_store->ClearForce(1, 1, &out), S_OK);
    // The restored value is handed over to the caller, who has to delete it.
    std::unique_ptr<CData> restored(out);
    EXPECT_DOUBLE_EQ(Number(restored->GetValue()), 1);
    EXPECT_TRUE(LogHas("App_ForceValue SP:1 = CLEARED, restored value = "));
    EXPECT_FALSE(m_store->IsForced(1, 1));

    // A point forced before it had any value.
    EXPECT_EQ(m_store->App_ForceValue(3, 2, *Value(3, 2, 1)), S_OK);
    // Forced through type 3 and cleared through type 31 of the same family. S_FALSE means the
    // force is gone but there is no value to return.
    EXPECT_EQ(m_store->ClearForce(31, 2, &out), S_FALSE);
    // The variable still held the address of the earlier restored value, so the call itself must
    // have set it to null.
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(LogHas("App_ForceValue DP:2 = CLEARED, no previous value available"));
}

// Seven points are written and five answer: the command 45 and type 100, made on demand, are left
// out. Values written through type 30 or 36 appear under the owner types 1 and 13.
TEST_F(CDataCacheTest, GeneralInterrogationThroughOwnerTypes)
{
    MakeStore({{"IEC.Protocol", 1005}});
    m_record.CommonAddress = 300;
    Write(30, 2, 1);  // SP through its CP56 type
    Write(1, 1, 0);
    Write(13, 5, 4.5);
    Write(36, 4, 1.5); // MEf through its CP56 type
    Write(15, 9, 77);  // IT
    Write(45, 1, 1);   // a command: never part of the answer
    Write(100, 1, 20);
    // Collecting an interrogation ends this mode, so it is switched on just before the call to
    // make the change visible.
    m_store->SetFirstWriteIsCurrentValue();
    EXPECT_TRUE(m_store->IsFirstWriteCurrentValue());
    CDataQueue gi;
    EXPECT_EQ(m_store->CollectGeneralInterrogation(m_record, gi), 5u);
    EXPECT_FALSE(m_store->IsFirstWriteCurrentValue());
    EXPECT_TRUE(LogHas("Station 7: FirstWriteIsCurrentValue mode OFF"));
    std::vector<std::string> labels;
    {
        CDataQueueLock lock(gi);
        for (CData* item : gi.GetList()) {
            labels.push_back(item->ObjectLabel());
            EXPECT_EQ(item->DataUnitId().cot, 20);
        }
    }
    // Ascending owner type id, then address; each family once.
    EXPECT_EQ(labels, (std::vector<std::string>{"SP:1", "SP:2", "MEf:4", "MEf:5", "IT:9"}));
    // The events were drained into the last values.
    EXPECT_EQ(m_store->GetEventCount(1, 1), 0u);
}

// The list fixes what is answered and in which order. Its two lines expand to three items, and
// 1:2, which was never written, is still sent, marked invalid and filled with the station's
// address and cause 20.
TEST_F(CDataCacheTest, PredefinedListItemsWithoutValueAreInvalid)
{
    MakeStore({{"IEC.Protocol", 1005}});
    std::string error;
    // The range has no upper end. A text that fails to parse must leave the list empty and not
    // half filled.
    EXPECT_FALSE(m_store->SetPredefinedList("M_SP_NA_1:1-", error));
    EXPECT_NE(error.find("ERROR (line 1)"), std::string::npos) << error;
    EXPECT_TRUE(m_store->GetPredefinedList().IsEmpty());
    ASSERT_TRUE(m_store->SetPredefinedList("M_SP_NA_1:1-2\r\nM_ME_NC_1:5", error)) << error;
    m_record.CommonAddress = 0x4321;
    Write(1, 1, 1);
    Write(13, 5, 2.5, 3, 0xC0);
    CDataQueue gi;
    EXPECT_EQ(m_store->CollectGeneralInterrogation(m_record, gi), 3u);
    std::vector<CData*> items;
    {
        CDataQueueLock lock(gi);
        // The pointers are only borrowed. They stay valid after the lock is released because the
        // queue keeps the items until the end of the test.
        items.assign(gi.GetList().begin(), gi.GetList().end());
    }
    EXPECT_EQ(items[0]->GetQuality() & IECQuality::kIV, 0u);
    EXPECT_EQ(items[1]->GetIOA(), 2u);
    EXPECT_NE(items[1]->GetQuality() & IECQuality::kIV, 0u);
    EXPECT_EQ(items[1]->DataUnitId().commonAddress, 0x4321);
    EXPECT_EQ(items[1]->DataUnitId().cot, 20);
    EXPECT_EQ(items[2]->GetObjectType(), 13);

    // The cyclic form: the list's type replaces the point's.
    CDataQueue list;
    list.AddTail(new CData(*m_store, 36, 5));
    list.AddTail(new CData(*m_store, 36, 6));
    CDataQueue cyclic;
    // Cause 1 is stamped on the answer. Point 5 was written as type 13 but goes out as 36, and
    // point 6 has no value and goes out invalid. The list is read and not used up, so the next
    // call can take it again.
    EXPECT_EQ(m_store->CollectList(list, m_record, cyclic, 1, true), 2u);
    EXPECT_EQ(cyclic.GetHead()->GetObjectType(), 36);
    EXPECT_EQ(cyclic.GetHead()->DataUnitId().typeId, 36);
    EXPECT_EQ(cyclic.GetHead()->DataUnitId().cot, 1);
    EXPECT_NE(cyclic.GetTail()->GetQuality() & IECQuality::kIV, 0u);
    // A negative cause keeps the item's own.
    CDataQueue kept;
    m_store->CollectList(list, m_record, kept, -1, false);
    EXPECT_EQ(kept.GetHead()->DataUnitId().cot, 3); // as the point was written
    // Point 6 was never written, so its cause is the 0 with which the list item was constructed.
    EXPECT_EQ(kept.GetTail()->DataUnitId().cot, 0);
}

// Of 1005 writes, those with i from 0 to 4 fall out. The oldest one left has i = 5, and 5 % 2
// gives 1.
TEST_F(CDataCacheTest, HistoryKeepsTheLastThousand)
{
    MakeStore({{"IEC.Protocol", 104}});
    for (int i = 0; i < 1005; ++i) Write(1, 1, i % 2);
    EXPECT_EQ(m_store->GetHistoryCount(), 1000u);
    std::unique_ptr<CData> oldest(m_store->PopHistory());
    EXPECT_DOUBLE_EQ(Number(oldest->GetValue()), 1); // the sixth write
    EXPECT_EQ(m_store->GetHistoryCount(), 999u);
}

// Built by hand instead of with MakeStore, because the counters must be read after the host exists
// and before the store does.
TEST_F(CDataCacheTest, NothingStaysBehind)
{
    Configure({{"IEC.Protocol", 1005}, {"IEC.AnalogDeadband", 0, "5"}});
    ASSERT_NE(MakeHost(), nullptr);
    std::uint32_t before[MORVEL_STAT_COUNT] = {};
    hvGetStatistics(before, MORVEL_STAT_COUNT);
    // These counters run on for the whole process, so only their growth from here on can be
    // compared.
    const std::uint32_t created = CData::GetCreatedCount();
    const std::uint32_t destroyed = CData::GetDestroyedCount();
    m_store = std::make_unique<CDataCache>(*m_host, kStation, "Station 7");
    SIECTypeFamilyTable families;
    families.Register(*m_store);
    for (int i = 0; i < 300; ++i) {
        Write(1, static_cast<std::uint32_t>(i % 7), i % 2);
        // Each point climbs in steps of 5. From 10 that is 50 % and is stored, from 200 it is 2.5
        // % and falls inside the 5 % band, so both kept and discarded values are checked for
        // leaks.
        Write(13, static_cast<std::uint32_t>(i % 5), i, 3, 0xC0, 1);
    }
    m_store->App_ForceValue(1, 3, *Value(1, 3, 1));
    CDataQueue gi;
    m_store->CollectGeneralInterrogation(m_record, gi);
    // The answer's items would otherwise live until the end of the test and be counted as leaked.
    gi.RemoveAll();
    m_store.reset();
    std::uint32_t after[MORVEL_STAT_COUNT] = {};
    hvGetStatistics(after, MORVEL_STAT_COUNT);
    EXPECT_EQ(after[MORVEL_STAT_ALIVE], before[MORVEL_STAT_ALIVE]);
    EXPECT_EQ(CData::GetCreatedCount() - created, CData::GetDestroyedCount() - destroyed);
}

// A value nested deeper than the value library copies stands for a copy the library refuses.
TEST_F(CDataCacheTest, ARefusedCopyIsLoggedWithItsTagNameAndCounted)
{
    MakeStore({{"IEC.Protocol", 104}});
    auto item = Value(1, 12, 1);
    HVALUE inner = hvCreate();
    // Each turn wraps the value in one more list. The local handle is released after the append
    // because the outer list keeps the inner value alive.
    for (int depth = 0; depth < MORVEL_MAX_DEPTH + 2; ++depth) {
        HVALUE outer = hvCreate();
        ASSERT_TRUE(hvListAppend(outer, inner));
        hvRelease(inner);
        inner = outer;
    }
    // The item takes over the handle, so it is not released here.
    item->AttachValue(inner);
    EXPECT_EQ(m_store->App_WriteToCache(*item, 0), E_OUTOFMEMORY);
    // Once for the history, once for the point.
    EXPECT_EQ(m_store->GetRefusedCopyCount(), 2u);
    EXPECT_EQ(LogCount("Station 7: value of SP:12 not kept (out of memory)"), 2u);
    EXPECT_EQ(m_store->GetEventCount(1, 12), 0u);
    EXPECT_EQ(m_store->App_ForceValue(1, 12, *item), E_OUTOFMEMORY);
    // Forcing adds a single refusal, where the write above added two.
    EXPECT_EQ(m_store->GetRefusedCopyCount(), 3u);
}

}  // namespace
