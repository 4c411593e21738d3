// A queue and its owner: trimming, dropping interrogated items, borrowed views, and the owner told
// after the queue's lock was left, so that an owner that takes its own lock in OnItemSent cannot
// meet a thread that holds that lock while it uses the queue.

#include "iec/app/CData.h"
#include "iec/app/CDataQueue.h"
#include "iec/app/IDataQueueOwner.h"
#include "tests/kit/CRecordingLogger.h"
#include "tests/support/TestGlobals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Records what it is told; takes its own lock (a station's scan lock) for each item.
class CLockingOwner : public IDataQueueOwner {
public:
    virtual ~CLockingOwner() = default;
    void OnItemSent(CData* item) override
    {
        std::lock_guard hold(scanLock);
        told.push_back(item->GetIOA());
    }
    std::mutex scanLock;
    std::vector<std::uint32_t> told;
};

class CDataQueueOwnerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_logger = TComPtr<CRecordingLogger>::Attach(new CRecordingLogger());
        ASSERT_EQ(CreateTestGlobals(m_logger.Get(), m_globals), S_OK);
        m_owner = std::make_unique<CSafeHVALUE>(m_globals.Get());
    }
    CData* Item(std::uint32_t ioa, std::uint8_t cot = 3, std::uint8_t typeId = 1)
    {
        auto* item = new CData(*m_owner, typeId, ioa);
        item->DataUnitId().cot = cot;
        hvSetI32(item->GetValue(), static_cast<std::int32_t>(ioa));
        return item;
    }
    std::size_t LinesWith(const std::string& text)
    {
        std::size_t count = 0;
        for (const auto& line : m_logger->Lines()) count += line.text.find(text) != std::string::npos ? 1 : 0;
        return count;
    }

    TComPtr<CRecordingLogger> m_logger;
    CIOGlobalsPtr m_globals;
    std::unique_ptr<CSafeHVALUE> m_owner;
};

TEST_F(CDataQueueOwnerTest, TrimToTellsTheOwnerOncePerItem)
{
    CLockingOwner owner;
    const std::uint32_t destroyed = CData::GetDestroyedCount();
    CDataQueue queue(&owner);
    for (std::uint32_t ioa = 1; ioa <= 5; ++ioa) queue.AddTail(Item(ioa));
    queue.TrimTo(*m_owner, 3, "Station 7", "class 1 full");
    EXPECT_EQ(queue.GetCount(), 3u);
    EXPECT_EQ(queue.GetHead()->GetIOA(), 3u);
    EXPECT_EQ(owner.told, (std::vector<std::uint32_t>{1, 2}));
    EXPECT_TRUE(m_logger->Has(ELogCategory::Driver, "Station 7 class 1 full: object 1:1, value = "));

    queue.TrimTo(*m_owner, 0, "a", "b");
    EXPECT_TRUE(queue.IsEmpty());
    EXPECT_EQ(queue.GetHead(), nullptr);
    EXPECT_EQ(owner.told, (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(LinesWith(": object 1:"), 5u);
    EXPECT_EQ(CData::GetDestroyedCount() - destroyed, 5u);
}

TEST_F(CDataQueueOwnerTest, DropInterrogatedKeepsNegativeAndOtherCauses)
{
    CLockingOwner owner;
    CDataQueue queue(&owner);
    queue.AddTail(Item(1, 20));       // interrogated: dropped
    queue.AddTail(Item(2, 0x54));     // interrogated, negative: kept
    queue.AddTail(Item(3, 3));        // spontaneous: kept
    queue.AddTail(Item(4, 7, 100));   // the interrogation command: dropped
    queue.AddTail(Item(5, 0x94));     // interrogated, test bit: kept
    queue.AddTail(Item(6, 20));       // dropped
    queue.DropInterrogated(*m_owner, "Station 7", "GI");
    std::vector<std::uint32_t> kept;
    {
        CDataQueueLock lock(queue);
        for (CData* item : queue.GetList()) kept.push_back(item->GetIOA());
    }
    EXPECT_EQ(kept, (std::vector<std::uint32_t>{2, 3, 5}));
    EXPECT_EQ(owner.told, (std::vector<std::uint32_t>{1, 4, 6}));
    EXPECT_EQ(LinesWith("Station 7 GI: object "), 3u);
}

TEST_F(CDataQueueOwnerTest, ABorrowedQueueIsNeitherTrimmedNorDeleted)
{
    std::unique_ptr<CData> item(Item(9, 20));
    {
        CDataQueue view(item.get());
        view.TrimTo(*m_owner, 0, "a", "b");
        view.DropInterrogated(*m_owner, "a", "b");
        EXPECT_EQ(view.GetCount(), 1u);
        view.RemoveAll();
        EXPECT_TRUE(view.IsEmpty());
    }
    EXPECT_EQ(item->GetIOA(), 9u);
    EXPECT_TRUE(m_logger->Lines().empty());
}

TEST_F(CDataQueueOwnerTest, LockedQueueOwnsItsItems)
{
    const std::uint32_t destroyed = CData::GetDestroyedCount();
    {
        LockedDataQueue scratch;
        scratch.AddTail(Item(1));
        scratch.AddTail(Item(2));
        // The holder may go on using the queue while it holds the lock.
        std::unique_ptr<CData> first(scratch.RemoveHead());
        EXPECT_EQ(first->GetIOA(), 1u);
    }
    EXPECT_EQ(CData::GetDestroyedCount() - destroyed, 2u);
}

// One thread takes items out (the owner then takes its scan lock); another holds the scan lock
// while it fills the queue, as a station does. With the owner told under the queue's lock the two
// would deadlock; TSan would report the inversion.
TEST_F(CDataQueueOwnerTest, OwnerLockAndQueueLockNeverNest)
{
    CLockingOwner owner;
    CDataQueue queue(&owner);
    constexpr std::uint32_t kItems = 2000;
    std::atomic<std::uint32_t> taken{0};
    std::thread producer([&] {
        for (std::uint32_t ioa = 0; ioa < kItems; ++ioa) {
            std::lock_guard hold(owner.scanLock);
            queue.AddTail(Item(ioa));
        }
    });
    std::thread consumer([&] {
        while (taken.load() < kItems) {
            if (CData* item = queue.RemoveHead()) {
                delete item;
                taken.fetch_add(1);
            }
            if (taken.load() % 100 == 0) queue.TrimTo(*m_owner, kItems, "x", "y");
        }
    });
    producer.join();
    consumer.join();
    EXPECT_EQ(owner.told.size(), kItems);
}

}  // namespace
