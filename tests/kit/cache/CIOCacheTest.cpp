/*
 * Tests a cache that carries values from station points to the sinks of a host. An advise binds to
 * a tag in an open section whose owner serves the request, or waits until such a section opens;
 * closing the section parks it again. A write to a tag stores the value and queues it for the
 * advises bound there, and the sink is then called outside any queue of the test's own. Several
 * tests call back into the cache from a sink or from a log line, to reach states that lie in the
 * middle of an operation. References to the cache must be gone before the fixture lets it go.
 */
#include "kit/cache/CIOCache.h"

#include "kit/CIOFactory.h"
#include "kit/TComPtr.h"
#include "kit/cache/IIOCacheSection.h"
#include "kit/cache/IIOCacheTag.h"
#include "tests/kit/CRecordingLogger.h"
#include "tests/kit/cache/CRecordingAdviseSink.h"
#include "tests/kit/cache/CTestSectionOwner.h"
#include "tests/support/TestGlobals.h"
#include "tests/support/TestRequest.h"
#include "tests/support/ValueBuilders.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// A recording logger that can run a hook after a line that holds a given text (on the logging
// thread, inside the cache operation that logs it).
class CHookLogger : public CRecordingLogger {
public:
    void LogV(ELogCategory category, std::uint32_t reserved, const char* format, va_list args) override
        __attribute__((format(printf, 4, 0)))
    {
        // The line is formatted here just to search it. Text past 4095 characters is cut off, so a
        // trigger must stand before that.
        char text[4096];
        va_list copy;
        // Formatting uses up an argument list, and the base class still needs the original one
        // afterwards.
        va_copy(copy, args);
        std::vsnprintf(text, sizeof text, format, copy);
        va_end(copy);
        CRecordingLogger::LogV(category, reserved, format, args);
        // The hook is moved out and the trigger cleared before the hook runs. Lines logged from
        // inside the hook then can't start it again, even if they hold the same text.
        std::function<void()> hook;
        if (!m_trigger.empty() && std::string(text).find(m_trigger) != std::string::npos) {
            hook = std::move(m_hook);
            m_trigger.clear();
        }
        if (hook) hook();
    }
    // Runs hook once, after the next line that holds trigger (set from the test thread only).
    void HookAfter(std::string trigger, std::function<void()> hook)
    {
        m_trigger = std::move(trigger);
        m_hook = std::move(hook);
    }

private:
    // Empty while no hook is armed.
    std::string m_trigger;
    std::function<void()> m_hook;
};

class CIOCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_logger = TComPtr<CHookLogger>::Attach(new CHookLogger);
        ASSERT_EQ(CreateTestGlobals(m_logger.Get(), m_globals), S_OK);
        // Created with one reference, which the fixture owns and gives back in TearDown.
        m_cache = new CIOCache(TIOApi<CIOGlobals>(m_globals.Get()));
    }
    void TearDown() override
    {
        // Comes first because advises that still run hold the cache, which would spoil the
        // reference check below. Objects local to the test body are already destroyed by now, so
        // its owners have closed their sections.
        m_cache->StopAdvises();
        EXPECT_EQ(m_cache->GetEnteredThreadCount(), 0u);
        EXPECT_EQ(m_cache->GetQueuedCount(), 0u);
        EXPECT_EQ(m_cache->GetRefCount(), 1u) << "a section, tag or advise still holds the cache";
        m_cache->Release();
    }

    // The section references its owner, so an owner closes its section when the test lets it go
    // (as a point store releases its section when it is deleted).
    class COwner {
    public:
        explicit COwner(std::int16_t station) : m_owner(TComPtr<CTestSectionOwner>::Attach(new CTestSectionOwner(station))) {}
        // Declaring the move constructor removes the copy constructor, so two wrappers can't end
        // up closing the same section.
        COwner(COwner&&) = default;
        ~COwner()
        {
            if (m_owner) m_owner->Close();
        }
        CTestSectionOwner* operator->() const { return m_owner.Get(); }
        CTestSectionOwner* Get() const { return m_owner.Get(); }

    private:
        TComPtr<CTestSectionOwner> m_owner;
    };
    static COwner Owner(std::int16_t station) { return COwner(station); }
    static TComPtr<CRecordingAdviseSink> Sink()
    {
        return TComPtr<CRecordingAdviseSink>::Attach(new CRecordingAdviseSink);
    }
    // The request for point N1/N2/N3/N4 with the item text "N3:N4" the test owner gives it.
    HRESULT Advise(std::int16_t station, std::uint16_t n3, std::uint16_t n4, IIOAdviseSink* sink, std::uint32_t id,
                   std::uint32_t scanMs = 100)
    {
        // The request lives on this stack frame while the advise goes on after the call, so the
        // cache can't rely on the pointer later.
        SIORequest request = MakeTestRequest(EIOOperation::ReadValue, station, 0, n3, n4);
        request.m_scanPeriod = scanMs;
        return m_cache->Advise(&request, sink, id);
    }
    // Must give the same text as the test owner does, for example "1:100" for the numbers 1 and
    // 100; otherwise a test would write to a different tag than the one advised.
    static std::string Name(std::uint16_t n3, std::uint16_t n4) { return std::to_string(n3) + ":" + std::to_string(n4); }
    // Returns S_OK if the value was queued for an advise and S_FALSE if the tag has none. The
    // handle is released right after the call, so the cache needs its own hold on the value. The 1
    // arrives at the sink as the flags of the delivery.
    static HRESULT Write(IIOCacheTag* tag, std::int32_t number)
    {
        const HVALUE value = I32(number);
        const HRESULT hr = tag->SetCachedValue(value, 1);
        hvRelease(value);
        return hr;
    }
    bool Logged(const std::string& text) { return m_logger->Has(ELogCategory::Tag, text); }

    TComPtr<CHookLogger> m_logger;
    CIOGlobalsPtr m_globals;
    CIOCache* m_cache = nullptr;
};

TEST_F(CIOCacheTest, AnAdviseBeforeItsSectionWaitsAndBindsWhenTheSectionOpens)
{
    auto sink = Sink();
    // No section is open yet, and the advise is accepted all the same.
    ASSERT_EQ(Advise(7, 1, 100, sink.Get(), 1), S_OK);
    auto other = Owner(8);
    ASSERT_EQ(other->Open(*m_cache, "Station 8"), S_OK);
    EXPECT_EQ(m_cache->GetWaitingCount(), 1u) << "a section that does not serve it leaves it waiting";

    auto owner = Owner(7);
    ASSERT_EQ(owner->Open(*m_cache, "Station 7"), S_OK);
    EXPECT_EQ(m_cache->GetWaitingCount(), 0u);
    EXPECT_EQ(m_cache->GetBoundCount(), 1u);
    // The owner is told about the point when the waiting advise binds, and not just for advises
    // made while the section is open.
    EXPECT_EQ(owner->Events(), std::vector<std::string>{"+1:100"});
    EXPECT_TRUE(sink->Delivered().empty()) << "no value yet";

    auto tag = owner->Tag(Name(1, 100));
    EXPECT_EQ(Write(tag.Get(), 42), S_OK);
    const auto delivered = sink->Delivered();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].callbackId, 1u);
    EXPECT_EQ(delivered[0].value, 42);
    EXPECT_EQ(delivered[0].flags, 1u);
    EXPECT_TRUE(Logged("Tag(7.0.1.100).Callback[1] = "));
    // That mark belongs to a value handed over at the start of an advise. This one came from a
    // write.
    EXPECT_FALSE(Logged("(CurrentValue!)"));
}

TEST_F(CIOCacheTest, AdvisingAPointWithAValueDeliversItBeforeStartReturns)
{
    auto owner = Owner(7);
    ASSERT_EQ(owner->Open(*m_cache, "Station 7"), S_OK);
    // Made before any advise, so the tag knows its name but not its point numbers. The log line
    // below therefore shows the quoted name with zeros, and the later one shows 7.0.1.100.
    auto tag = owner->Tag(Name(1, 100));
    EXPECT_EQ(Write(tag.Get(), 5), S_FALSE) << "no advise yet";
    EXPECT_TRUE(Logged("Tag('1:100'7.0.0.0).CachedValue = "));

    auto sink = Sink();
    ASSERT_EQ(Advise(7, 1, 100, sink.Get(), 3), S_OK);
    // Read straight after the advise with no waiting, so the cached value must arrive before the
    // call returns.
    EXPECT_EQ(sink->Values(), std::vector<std::int32_t>{5});
    EXPECT_TRUE(Logged("Tag(7.0.1.100).Callback[3] = "));
    EXPECT_TRUE(Logged(" (CurrentValue!)"));

    // A tag whose last value was null (link lost) hands the new advise a null value.
    EXPECT_EQ(tag->SetCachedValue(HVALUE{}, 1), S_OK);
    auto second = Sink();
    ASSERT_EQ(Advise(7, 1, 100, second.Get(), 4), S_OK);
    const auto delivered = second->Delivered();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_FALSE(delivered[0].value.has_value());
    // The sink records a null value as -1. The first sink got it once, from the write; the start
    // of the second advise did not send it there again.
    EXPECT_EQ(sink->Values(), (std::vector<std::int32_t>{5, -1}));
}

TEST_F(CIOCacheTest, AListIsCachedAndDeliveredElementByElement)
{
    auto owner = Owner(7);
    ASSERT_EQ(owner->Open(*m_cache, "Station 7"), S_OK);
    auto sink = Sink();
    ASSERT_EQ(Advise(7, 1, 100, sink.Get(), 1), S_OK);
    auto tag = owner->Tag(Name(1, 100));
    const HVALUE list = List({I32(1), I32(2), I32(3)});
    EXPECT_EQ(tag->SetCachedValue(list, 1), S_OK);
    hvRelease(list);
    // One write gives three deliveries, in list order.
    EXPECT_EQ(sink->Values(), (std::vector<std::int32_t>{1, 2, 3}));

    auto late = Sink();
    ASSERT_EQ(Advise(7, 1, 100, late.Get(), 2), S_OK);
    EXPECT_EQ(late->Values(), std::vector<std::int32_t>{3}) << "the last element is the current value";
}

TEST_F(CIOCacheTest, TwoWritersReachTheHostInQueueOrderOneDeliveryAtATime)
{
    auto owner = Owner(7);
    ASSERT_EQ(owner->Open(*m_cache, "Station 7"), S_OK);
    auto sink = Sink();
    ASSERT_EQ(Advise(7, 1, 100, sink.Get(), 1), S_OK);
    auto tag = owner->Tag(Name(1, 100));

    // Each writer holds its own "point store" lock around its writes, as a station thread does.
    constexpr int kWrites = 2000;
    // Each thread takes just its own lock, so the two are free to enter the same tag at the same
    // time and the order has to come from the cache itself.
    std::mutex storeLocks[2];
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w) {
        // The writer number is captured by value because the loop changes it while the threads
        // start. The rest is captured by reference, which holds because the threads are joined
        // before those objects go.
        writers.emplace_back([&, w] {
            for (int i = 0; i < kWrites; ++i) {
                std::lock_guard lock(storeLocks[w]);
                // The value carries the writer and the position: write 5 of writer 1 is 100005.
                // This works while the number of writes stays below 100000.
                EXPECT_EQ(Write(tag.Get(), w * 100000 + i), S_OK);
            }
        });
    }
    for (auto& writer : writers) writer.join();

    // Nothing waits here, so the queue must be empty once both writers have returned, whichever
    // thread made the deliveries.
    const auto values = sink->Values();
    ASSERT_EQ(values.size(), static_cast<std::size_t>(2 * kWrites));
    // The next position expected from each writer. The two may interleave freely, but within one
    // writer no value may be lost, repeated or overtaken.
    int next[2] = {0, 0};
    for (const std::int32_t value : values) {
        const int w = value / 100000;
        ASSERT_EQ(value % 100000, next[w]) << "writer " << w << " out of order";
        ++next[w];
    }
}

TEST_F(CIOCacheTest, ACallbackIdIsUsedOnce)
{
    auto sink = Sink();
    ASSERT_EQ(Advise(7, 1, 100, sink.Get(), 9), S_OK);
    // A different point makes no difference: the id alone decides, across waiting and bound
    // advises alike.
    EXPECT_EQ(Advise(7, 1, 101, sink.Get(), 9), E_FAIL) << "in use while waiting";
    auto owner = Owner(7);
    ASSERT_EQ(owner->Open(*m_cache, "Station 7"), S_OK);
    EXPECT_EQ(Advise(7, 1, 101, sink.Get(), 9), E_FAIL) << "in use while bound";
    EXPECT_EQ(m_cache->GetBoundCount(), 1u);

    EXPECT_EQ(m_cache->Unadvise(10), E_FAIL);
    EXPECT_EQ(m_cache->SetScan(10, 500), E_FAIL);
    EXPECT_EQ(m_cache->SetScan(9, 500), S_OK);
    EXPECT_TRUE(Logged("Tag(7.0.1.100).Callback[9].SetScan 500ms"));
    EXPECT_EQ(Advise(7, 0, 0, nullptr, 11), E_POINTER);
    EXPECT_EQ(m_cache->Advise(nullptr, sink.Get(), 11), E_POINTER);

    EXPECT_EQ(m_cache->Unadvise(9), S_OK);
    EXPECT_TRUE(Logged("Tag(7.0.1.100).Callback[9].Stop"));
    // The refused advises for point 101 left no trace with the owner.
    EXPECT_EQ(owner->Events(), (std::vector<std::string>{"+1:100", "-1:100"}));
    EXPECT_EQ(m_cache->Unadvise(9), E_FAIL) << "stopped once";
    // Left running on purpose or not, this advise is parked when the owner goes out of scope and
    // is then dropped by StopAdvises in TearDown.
    EXPECT_EQ(Advise(7, 1, 100, sink.Get(), 9), S_OK) << "free again";
}

TEST_F(CIOCacheTest, ClosingASectionParksItsAdvisesAndANewSectionRebindsThem)
{
    auto sink = Sink();
    auto owner = Owner(7);
    ASSERT_EQ(owner->Open(*m_cache, "Station 7"), S_OK);
    ASSERT_EQ(Advise(7, 1, 100, sink.Get(), 1), S_OK);
    ASSERT_EQ(Advise(7, 1, 101, sink.Get(), 2), S_OK);
    auto kept = owner->Tag(Name(1, 100)); // the store's own reference outlives the section
    EXPECT_EQ(Write(kept.Get(), 1), S_OK);

    owner->Close();
    EXPECT_EQ(m_cache->GetBoundCount(), 0u);
    // Both advises move from bound to waiting, and the owner sees a removal for each.
    EXPECT_EQ(m_cache->GetWaitingCount(), 2u);
    EXPECT_EQ(owner->Events(), (std::vector<std::string>{"+1:100", "+1:101", "-1:100", "-1:101"}));
    // The tag object is still alive through the extra reference, but its advises have left it, so
    // the 2 goes nowhere and is missing from the values at the end.
    EXPECT_EQ(Write(kept.Get(), 2), S_FALSE) << "a closed tag has no advise";
    kept.Reset();

    auto next = Owner(7);
    // The section has another name, yet both advises bind. What counts is whether the owner serves
    // the point, not what the section is called.
    ASSERT_EQ(next->Open(*m_cache, "Renamed station"), S_OK);
    EXPECT_EQ(m_cache->GetBoundCount(), 2u);
    EXPECT_EQ(Write(next->Tag(Name(1, 101)).Get(), 3), S_OK);
    EXPECT_EQ(sink->Values(), (std::vector<std::int32_t>{1, 3}));
}

TEST_F(CIOCacheTest, GetTagMakesATagOnceAndKeepsItsDefinition)
{
    auto owner = Owner(7);
    ASSERT_EQ(owner->Open(*m_cache, "Station 7"), S_OK);
    IIOCacheSection* section = owner->Section();
    SCacheTagDefinition first;
    first.m_n1 = 7;
    first.m_itemText = "first";
    // Same point with a different item text, which shows later whose definition the tag kept.
    SCacheTagDefinition second = first;
    second.m_itemText = "second";

    TComPtr<IIOCacheTag> tag;
    EXPECT_EQ(section->GetTag("Point", &first, tag.Put()), S_OK);
    EXPECT_EQ(tag->GetInfo()->m_itemText, "first");
    TComPtr<IIOCacheTag> again;
    // S_OK means the tag was made, S_FALSE that it existed. In the second case the definition
    // passed in is ignored.
    EXPECT_EQ(section->GetTag("POINT", &second, again.Put()), S_FALSE) << "names compare without case";
    EXPECT_EQ(again.Get(), tag.Get());
    EXPECT_EQ(again->GetInfo()->m_itemText, "first");

    TComPtr<IIOCacheTag> found;
    EXPECT_EQ(section->FindTag("point", found.Put()), S_OK);
    EXPECT_EQ(found.Get(), tag.Get());
    EXPECT_EQ(section->FindTag("absent", found.Put()), E_FAIL);
    // The pointer held the tag from the call before, so a failed search must leave null behind and
    // not the old result.
    EXPECT_EQ(found.Get(), nullptr);
    EXPECT_EQ(section->FindTag("point", nullptr), E_POINTER);
    EXPECT_EQ(section->GetTag("point", nullptr, found.Put()), E_POINTER);

    auto twin = Owner(7);
    EXPECT_EQ(twin->Open(*m_cache, "STATION 7"), E_FAIL) << "one section per name, without case";
    TComPtr<IIOCacheSection> none;
    EXPECT_EQ(m_cache->CreateSection("x", nullptr, none.Put()), E_POINTER);
    EXPECT_EQ(m_cache->CreateSection("x", twin.Get(), nullptr), E_POINTER);
}

// Collects the names the section hands out, and can stop at a name.
class CNameCollector : public IIOCacheTagEnumerator {
public:
    virtual ~CNameCollector() = default;
    // Receives the number of tags in the section, not of those that match: the table below expects
    // 4 even where no name is handed out.
    void OnTagCount(std::uint32_t count) override { m_count = count; }
    HRESULT OnTag(IIOCacheTag* tag) override
    {
        m_names.push_back(tag->GetInfo()->m_itemText);
        // The name is stored before the test, so the list includes the one at which the walk
        // stops. With an empty stop name the walk runs to its end, as the tags used here all have
        // names.
        return m_names.back() == m_stopAt ? E_ABORT : S_OK;
    }
    std::uint32_t m_count = 0;
    std::vector<std::string> m_names;
    std::string m_stopAt;
};

TEST_F(CIOCacheTest, EnumTagsFlagsTable)
{
    auto owner = Owner(7);
    ASSERT_EQ(owner->Open(*m_cache, "Station 7"), S_OK);
    // The returned references are dropped at once, so the section itself must keep the tags alive.
    for (const char* name : {"Alpha", "Alphabet", "BetaAlpha", "Gamma"}) owner->Tag(name);
    IIOCacheSection* section = owner->Section();

    struct SRow {
        const char* pattern;
        std::uint32_t flags;
        std::vector<std::string> names;
    };
    // An empty pattern matches every name as a prefix or as a part, but none as an exact name.
    // With both the prefix and the contains bit set the prefix rule decides, which leaves out
    // "BetaAlpha". The pattern "bet" finds "Alphabet" but not "BetaAlpha", because case counts
    // here, unlike in the search for one tag.
    const SRow rows[] = {
        {"", 0, {"Alpha", "Alphabet", "BetaAlpha", "Gamma"}},
        {"zzz", 0, {"Alpha", "Alphabet", "BetaAlpha", "Gamma"}}, // no name bit: every name
        {"", kEnumTagsAdvised, {}},
        {"Alpha", kEnumTagsPrefix, {"Alpha", "Alphabet"}},
        {"alpha", kEnumTagsPrefix, {}}, // case-sensitive
        {"", kEnumTagsPrefix, {"Alpha", "Alphabet", "BetaAlpha", "Gamma"}},
        {"Alpha", kEnumTagsContains, {"Alpha", "Alphabet", "BetaAlpha"}},
        {"", kEnumTagsContains, {"Alpha", "Alphabet", "BetaAlpha", "Gamma"}},
        {"Alpha", kEnumTagsExact, {"Alpha"}},
        {"", kEnumTagsExact, {}},
        {"Alpha", kEnumTagsPrefix | kEnumTagsContains, {"Alpha", "Alphabet"}},
        {"bet", kEnumTagsContains, {"Alphabet"}},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(std::string("pattern '") + row.pattern + "' flags " + std::to_string(row.flags));
        CNameCollector collector;
        const HRESULT hr = section->EnumTags(row.pattern, row.flags, &collector);
        EXPECT_EQ(collector.m_count, 4u);
        EXPECT_EQ(collector.m_names, row.names);
        // An enumeration that hands out no name is still a success, reported as S_FALSE.
        EXPECT_EQ(hr, row.names.empty() ? S_FALSE : S_OK);
    }

    // With an advise on "Gamma" (item text as tag name) flag 1 gives that tag alone.
    auto sink = Sink();
    // The numbers are zero and the item text names the tag, so the advise must find "Gamma" by its
    // text.
    SIORequest request = MakeTestRequest(EIOOperation::ReadValue, 7, 0, 0, 0);
    request.m_itemText = u"Gamma";
    ASSERT_EQ(m_cache->Advise(&request, sink.Get(), 1), S_OK);
    CNameCollector advised;
    EXPECT_EQ(section->EnumTags("", kEnumTagsAdvised, &advised), S_OK);
    EXPECT_EQ(advised.m_names, std::vector<std::string>{"Gamma"});

    CNameCollector stopping;
    stopping.m_stopAt = "Alphabet";
    // The code returned by the collector ends the walk and comes back to the caller unchanged.
    EXPECT_EQ(section->EnumTags("", 0, &stopping), E_ABORT);
    EXPECT_EQ(stopping.m_names, (std::vector<std::string>{"Alpha", "Alphabet"}));
    EXPECT_EQ(section->EnumTags("", 0, nullptr), E_POINTER);
}

TEST_F(CIOCacheTest, ASinkThatStopsItsCallbackInTheCallback)
{
    auto owner = Owner(7);
    ASSERT_EQ(owner->Open(*m_cache, "Station 7"), S_OK);
    auto sink = Sink();
    // Runs inside a delivery, so the stop enters the cache a second time on the same thread and
    // must not block or free what the delivery still uses.
    sink->SetAction([this](std::uint32_t id, HVALUE) {
        EXPECT_EQ(m_cache->Unadvise(id), S_OK);
        return S_OK;
    });
    ASSERT_EQ(Advise(7, 1, 100, sink.Get(), 1), S_OK);
    auto tag = owner->Tag(Name(1, 100));
    // Each element of a list runs in its own frame: the first is delivered (and stops the callback)
    // before the second is cached, which then finds no advise.
    const HVALUE list = List({I32(1), I32(2)});
    // The result is that of the last element. The 1 was queued, but the 2 found no advise, hence
    // S_FALSE.
    EXPECT_EQ(tag->SetCachedValue(list, 1), S_FALSE);
    hvRelease(list);
    EXPECT_EQ(sink->Values(), (std::vector<std::int32_t>{1}));
    EXPECT_EQ(m_cache->GetBoundCount(), 0u);
    EXPECT_EQ(Write(tag.Get(), 3), S_FALSE);
    // The one reference left is the test's own.
    EXPECT_EQ(sink->GetRefCount(), 1u) << "the cache let the sink go";
    EXPECT_EQ(owner->Events(), (std::vector<std::string>{"+1:100", "-1:100"}));
}

TEST_F(CIOCacheTest, ASinkThatRefusesKeepsItsCallback)
{
    auto owner = Owner(7);
    ASSERT_EQ(owner->Open(*m_cache, "Station 7"), S_OK);
    auto sink = Sink();
    // The refusal reaches the cache after the write has put its value in the queue, so it can't
    // change the result of the write.
    sink->SetAction([](std::uint32_t, HVALUE) { return E_FAIL; });
    ASSERT_EQ(Advise(7, 1, 100, sink.Get(), 4), S_OK);
    auto tag = owner->Tag(Name(1, 100));
    EXPECT_EQ(Write(tag.Get(), 1), S_OK) << "queued is success; the refusal comes later";
    EXPECT_EQ(Write(tag.Get(), 2), S_OK);
    EXPECT_EQ(sink->Values(), (std::vector<std::int32_t>{1, 2})) << "each value offered once, the advise stays";
    // The number is E_FAIL in hexadecimal.
    EXPECT_TRUE(Logged("Tag(7.0.1.100).Callback[4] = ERROR(80004005), dropped "));
    EXPECT_EQ(m_cache->GetBoundCount(), 1u);
}

TEST_F(CIOCacheTest, EntryCountsOfThreadsThatLeftAreErased)
{
    auto owner = Owner(7);
    ASSERT_EQ(owner->Open(*m_cache, "Station 7"), S_OK);
    auto tag = owner->Tag(Name(1, 100));
    std::vector<std::thread> threads;
    // The result doesn't matter here. With no advise on the tag, the write is just a way to make
    // eight different threads enter the cache and leave it.
    for (int i = 0; i < 8; ++i) threads.emplace_back([&] { (void)Write(tag.Get(), 1); });
    for (auto& thread : threads) thread.join();
    // The threads are joined, so an entry that remained would belong to a thread that no longer
    // exists and would never be removed.
    EXPECT_EQ(m_cache->GetEnteredThreadCount(), 0u);
}

TEST_F(CIOCacheTest, StopAdvisesReleasesWaitingAndBoundAdvisesAndTheirSinks)
{
    auto waitingSink = Sink();
    auto boundSink = Sink();
    auto owner = Owner(7);
    ASSERT_EQ(owner->Open(*m_cache, "Station 7"), S_OK);
    ASSERT_EQ(Advise(7, 1, 100, boundSink.Get(), 1), S_OK);
    ASSERT_EQ(Advise(8, 1, 100, waitingSink.Get(), 2), S_OK);
    // Parks advise 1. Advise 3 then joins it in waiting, and the second opening binds both, while
    // advise 2 for station 8 finds no section. StopAdvises so meets advises in both states, one of
    // them bound for the second time.
    owner->Close();
    ASSERT_EQ(Advise(7, 1, 101, boundSink.Get(), 3), S_OK);
    ASSERT_EQ(owner->Open(*m_cache, "Station 7"), S_OK);
    EXPECT_GT(m_cache->GetRefCount(), 1u);

    m_cache->StopAdvises();
    EXPECT_EQ(waitingSink->GetRefCount(), 1u);
    EXPECT_EQ(boundSink->GetRefCount(), 1u);
    EXPECT_TRUE(Logged("Tag(8.0.1.100).Callback[2].Stop"));
    // The open section holds the cache too, so it has to close before the count can drop to one.
    owner->Close();
    EXPECT_EQ(m_cache->GetRefCount(), 1u) << "nothing holds the cache but its creator";
}

// An instance that serves callbacks for every tag.
class CAdvisingFactory : public CIOFactory {
public:
    using CIOFactory::CIOFactory;
    bool CanAdvise(const SIORequest*) override { return true; }
};

TEST_F(CIOCacheTest, TheInstanceStopsTheCallbacksTheHostLeftRunning)
{
    auto sink = Sink();
    // Taken before the instance exists, so the last check covers the references of the instance
    // and of what it creates.
    const ULONG globalsBefore = m_globals->GetRefCount();
    CIOFactory* instance = new CAdvisingFactory(m_globals.Get());
    const SIORequest request = MakeTestRequest(EIOOperation::ReadValue, 7, 0, 1, 100);
    ASSERT_EQ(static_cast<IIOAdviseTag*>(instance)->Start(&request, sink.Get(), 1), S_OK);
    // One reference belongs to the test and one to the running callback.
    EXPECT_EQ(sink->GetRefCount(), 2u);
    // The callback is not stopped first, so the last release has to do it and let the sink go.
    instance->Release();
    EXPECT_EQ(sink->GetRefCount(), 1u);
    EXPECT_EQ(m_globals->GetRefCount(), globalsBefore) << "instance and cache are gone";
}

// Parking moves an advise back only while the bound entry under its id is that advise. Between
// Unadvise taking advise A (id 5, bound to a tag of section S1) out of the map and stopping it, a
// new advise B takes id 5 and binds to section S2, and S1 closes: B must stay bound.
TEST_F(CIOCacheTest, ParkingLeavesANewAdviseUnderTheSameIdAlone)
{
    // Both owners serve station 7, so the state of their sections decides where an advise binds.
    auto first = Owner(7);
    auto second = Owner(7);
    ASSERT_EQ(first->Open(*m_cache, "S1"), S_OK);
    auto oldSink = Sink();
    auto newSink = Sink();
    ASSERT_EQ(Advise(7, 1, 100, oldSink.Get(), 5), S_OK);
    ASSERT_EQ(second->Open(*m_cache, "S2"), S_OK);
    // The first section remains open but takes no new advises, which makes the second advise under
    // id 5 bind to S2.
    first->SetServing(false);

    m_logger->HookAfter("Callback[5].Stop", [&] {
        // Inside the stop of A, before A leaves its tag (same thread; the cache's locks are recursive).
        ASSERT_EQ(Advise(7, 1, 100, newSink.Get(), 5), S_OK);
        // The old advise is still on its tag in S1, so closing meets it with id 5, under which the
        // map now holds the new advise. Parking by id alone would take the new one off S2.
        first->Close();
    });
    EXPECT_EQ(m_cache->Unadvise(5), S_OK);

    // The bound advise is the new one. The old one is neither bound nor waiting, although its
    // section closed in the middle of its stop.
    EXPECT_EQ(m_cache->GetBoundCount(), 1u);
    EXPECT_EQ(m_cache->GetWaitingCount(), 0u);
    EXPECT_EQ(Write(second->Tag(Name(1, 100)).Get(), 8), S_OK);
    EXPECT_EQ(newSink->Values(), std::vector<std::int32_t>{8});
    EXPECT_TRUE(oldSink->Delivered().empty());
    EXPECT_EQ(oldSink->GetRefCount(), 1u);
}

} // namespace
