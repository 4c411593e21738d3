// Concurrent use: many threads on their own values and on shared ones.
#include "tests/morvel/ValueHolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// With eight threads, (t + i) % 6 below gives two threads the same case in a round, so writers
// meet writers as well as readers.
constexpr int kThreads = 8;
constexpr int kRounds = 1500;

// Runs body(t) for t from 0 to count - 1, one thread each, and returns only after every join.
// Callers can therefore capture locals by reference and check totals afterwards without a lock.
// One body object serves all the threads at once, while t is copied because the loop goes on
// changing it.
template <class F>
void RunThreads(int count, F&& body)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < count; ++t) {
        threads.emplace_back([&body, t] { body(t); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

TEST(ValueThreads, ReferenceCountsStayExactUnderContention)
{
    CValueHolder shared;
    ASSERT_TRUE(hvSetU32(shared, 1));
    // Taken after shared exists, so it already counts that value. Each own value is released in
    // its round, which must bring the statistic back to this number.
    const uint32_t alive = Statistic(MORVEL_STAT_ALIVE);
    RunThreads(kThreads, [&](int) {
        for (int i = 0; i < kRounds; ++i) {
            // The holder keeps its own reference, so the count moves between 1 and 1 + 8 and
            // cannot reach zero while the threads run.
            ASSERT_TRUE(hvAddRef(shared));
            const HVALUE own = hvCreate();
            ASSERT_NE(own, 0u);
            ASSERT_TRUE(hvSetI32(own, i));
            ASSERT_TRUE(hvRelease(own));
            ASSERT_TRUE(hvRelease(shared));
        }
    });
    EXPECT_EQ(hvGetRefCount(shared), 1u);
    EXPECT_EQ(Statistic(MORVEL_STAT_ALIVE), alive);
}

TEST(ValueThreads, OneValueChangedAndReadFromManyThreadsStaysWhole)
{
    CValueHolder shared;
    std::atomic<int> wrongReads{0};
    RunThreads(kThreads, [&](int t) {
        for (int i = 0; i < kRounds; ++i) {
            // Adding t shifts each thread along the cycle: in round 0, threads 0 to 5 take cases 0
            // to 5 and threads 6 and 7 take cases 0 and 1 again.
            switch ((t + i) % 6) {
            case 0: hvSetU32(shared, 42); break;
            case 1: hvSetSTR(shared, "42"); break;
            // Two separate calls: another thread may change the type between them, so the element
            // write may fail and its result is not checked.
            case 2: hvSetArray(shared, MORVEL_TYPE_ARRAY_HVAL, 3) && hvSetAtU32(shared, 0, 42); break;
            case 3: {
                CValueHolder item;
                hvSetR64(item, 42.0);
                hvSetArray(shared, MORVEL_TYPE_LIST, 0);
                hvListAppend(shared, item);
                break;
            }
            case 4: {
                // Whatever the value is at this moment, what a read gives is 42 or a clean failure.
                uint32_t number = 0;
                if (hvGetU32(shared, &number) && number != 42) {
                    ++wrongReads;
                }
                // Zero is accepted here but not above, because a read can fall between the
                // hvSetArray and hvSetAtU32 of case 2, when element 0 has no 42 yet.
                if (hvGetAtU32(shared, 0, &number) && number != 42 && number != 0) {
                    ++wrongReads;
                }
                const char* text = nullptr;
                // Only the call is exercised. The text is not read, since another thread may
                // replace the value right afterwards.
                hvGetSTR(shared, &text);
                break;
            }
            default: {
                HVPOSITION position = 0;
                for (HVALUE item = hvGetListFirst(shared, &position); item != 0;
                     item = hvGetListNext(shared, &position)) {
                    // Each item comes with a reference that has to be given back, or the count
                    // would never fall. The walk goes on from position, not from the released
                    // item.
                    hvRelease(item);
                }
                // The value may grow or shrink before hvSerialize runs, so the buffer's own length
                // goes along as the limit and a failure is accepted.
                std::vector<uint8_t> octets(hvGetSerializedSize(shared));
                if (!octets.empty()) {
                    hvSerialize(shared, octets.data(), static_cast<uint32_t>(octets.size()));
                }
                break;
            }
            }
        }
    });
    EXPECT_EQ(wrongReads.load(), 0);
    EXPECT_EQ(hvGetRefCount(shared), 1u);
}

TEST(ValueThreads, CopiesOfAChangingSourceAreAlwaysComplete)
{
    CValueHolder source;
    // Done before the writer starts, so even the earliest clone finds an array of four.
    ASSERT_TRUE(hvSetArray(source, MORVEL_TYPE_ARRAY_HVAL, 4));
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (uint32_t i = 0; !stop.load(); ++i) {
            hvSetArray(source, MORVEL_TYPE_ARRAY_HVAL, 4);
            for (uint32_t k = 0; k < 4; ++k) {
                HVALUE element = 0;
                if (hvGetAtHVALUE(source, k, &element)) {
                    hvSetU32(element, i);
                    hvRelease(element);
                }
            }
        }
    });
    RunThreads(kThreads - 1, [&](int) {
        for (int i = 0; i < kRounds / 2; ++i) {
            CValueHolder clone(hvCloneOf(source));
            // A failed ASSERT leaves only this lambda, so the writer is still stopped and joined
            // below.
            ASSERT_NE(clone.Get(), 0u);
            ASSERT_EQ(hvGetType(clone), uint32_t{MORVEL_TYPE_ARRAY_HVAL});
            // The writer sets the same type and count over and over, so a copy taken at any moment
            // must show four elements. Their numbers are not compared, as they may come from
            // different rounds.
            ASSERT_EQ(hvGetCount(clone), 4u);
            CValueHolder target;
            ASSERT_TRUE(hvCopyFrom(target, source));
            ASSERT_EQ(hvGetCount(target), 4u);
        }
    });
    stop = true;
    writer.join();
}

TEST(ValueThreads, AppendsFromManyThreadsAllArrive)
{
    CValueHolder list;
    ASSERT_TRUE(hvSetArray(list, MORVEL_TYPE_LIST, 0));
    RunThreads(kThreads, [&](int) {
        for (int i = 0; i < kRounds / 2; ++i) {
            CValueHolder item;
            ASSERT_TRUE(hvSetI32(item, i));
            ASSERT_TRUE(hvListAppend(list, item));
        }
    });
    // 8 threads times 750 rounds gives 6000 items; a lost append would make the count smaller.
    EXPECT_EQ(hvGetListCount(list), uint32_t(kThreads * (kRounds / 2)));
}

TEST(ValueThreads, TwoValuesAppendedIntoEachOtherAtOnceNeverFormACycle)
{
    constexpr int kPairs = 3000;
    std::vector<CValueHolder> first(kPairs);
    std::vector<CValueHolder> second(kPairs);
    std::vector<char> firstIntoSecond(kPairs, 0);
    std::vector<char> secondIntoFirst(kPairs, 0);
    std::atomic<int> ready{0};
    RunThreads(2, [&](int t) {
        ++ready;
        // Both threads spin until the other has arrived, so that they start on the same pairs
        // together.
        while (ready.load() < 2) {
        }
        for (int i = 0; i < kPairs; ++i) {
            if (t == 0) {
                firstIntoSecond[i] = hvListAppend(second[i], first[i]) ? 1 : 0;
            } else {
                secondIntoFirst[i] = hvListAppend(first[i], second[i]) ? 1 : 0;
            }
        }
    });
    for (int i = 0; i < kPairs; ++i) {
        // For each pair exactly one append must win: two would make a cycle, and none would mean
        // that both were refused.
        ASSERT_FALSE(firstIntoSecond[i] && secondIntoFirst[i]) << i;
        ASSERT_TRUE(firstIntoSecond[i] || secondIntoFirst[i]) << i;
    }
}

TEST(ValueThreads, StaleHandlesUsedWhileTheirSlotsAreReusedFailCleanly)
{
    constexpr int kHandles = 64;
    std::vector<std::atomic<HVALUE>> handles(kHandles);
    for (auto& handle : handles) {
        handle = hvCreate();
    }
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        for (int i = 0; !stop.load(); ++i) {
            const HVALUE fresh = hvCreate();
            hvSetU32(fresh, 1);
            // The exchange hands back the old handle to this thread alone, so it is released once.
            // A reader that loaded it just before now holds a stale one.
            hvRelease(handles[i % kHandles].exchange(fresh));
        }
    });
    RunThreads(kThreads - 1, [&](int t) {
        for (int i = 0; i < kRounds * 2; ++i) {
            // 7 and 64 share no factor, so 64 rounds in a row visit each slot once: thread 0 goes
            // 0, 7, 14 and so on.
            const HVALUE maybeStale = handles[(i * 7 + t) % kHandles].load();
            uint32_t number = 0;
            hvGetU32(maybeStale, &number);
            hvSetU32(maybeStale, 1);
            hvGetType(maybeStale);
            // The slot owns the other reference, so a release without a successful hvAddRef would
            // take away the slot's own.
            if (hvAddRef(maybeStale)) {
                hvRelease(maybeStale);
            }
            // 1 is the only number ever stored, and number keeps its 0 when the read fails.
            EXPECT_TRUE(number == 0 || number == 1);
        }
    });
    stop = true;
    churn.join();
    for (auto& handle : handles) {
        EXPECT_TRUE(hvRelease(handle.load()));
    }
}

} // namespace
