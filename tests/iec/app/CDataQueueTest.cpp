// The information-object value and its queue, as far as the codec uses them.

#include "iec/app/CData.h"
#include "iec/app/CDataQueue.h"
#include "iec/app/IDataQueueOwner.h"
#include "tests/kit/CRecordingLogger.h"
#include "tests/support/TestGlobals.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Exercises a single value and the list that holds it, with an owner that notes the address of
// every item it is told about. Items enter a queue as raw pointers and belong to it from then on;
// they leave through RemoveHead, which passes ownership to the caller, or are deleted with the
// queue. The owner is told in both cases. A queue made around one existing item is only a view and
// never takes ownership.
class CRecordingOwner : public IDataQueueOwner {
public:
    virtual ~CRecordingOwner() = default;
    void OnItemSent(CData* item) override { told.push_back(item->GetIOA()); }
    std::vector<std::uint32_t> told;
};

class CDataQueueTest : public ::testing::Test {
protected:
    // The order matters: the globals are made with the logger, and the owner that every value
    // refers to is made with the globals.
    void SetUp() override
    {
        m_logger = TComPtr<CRecordingLogger>::Attach(new CRecordingLogger());
        ASSERT_EQ(CreateTestGlobals(m_logger.Get(), m_globals), S_OK);
        m_owner = std::make_unique<CSafeHVALUE>(m_globals.Get());
    }
    // Returns a raw pointer that a queue or a smart pointer must take over at once.
    CData* Item(std::uint32_t ioa) { return new CData(*m_owner, 1, ioa); }

    TComPtr<CRecordingLogger> m_logger;
    CIOGlobalsPtr m_globals;
    std::unique_ptr<CSafeHVALUE> m_owner;
};

// A value made from a type alone gets a default header, while one made from a header keeps every
// field of it.
TEST_F(CDataQueueTest, FormsOfAValue)
{
    CData object(*m_owner, 45, 7);
    EXPECT_EQ(object.DataUnitId().typeId, 45);
    EXPECT_EQ(object.DataUnitId().vsq, 1);
    EXPECT_EQ(object.DataUnitId().cot, 0);
    EXPECT_EQ(object.GetNew(), 1u);
    EXPECT_NE(object.GetValue(), 0u);

    SIECDataUnitId id;
    id.typeId = 13;
    id.vsq = 0x85;
    id.cot = 20;
    id.commonAddress = 300;
    CData unit(*m_owner, id, 13, 9);
    hvSetR32(unit.GetValue(), 1.5f);
    unit.SetQuality(0x12);
    unit.SetFlags(0x80000);
    unit.SetNew(0);
    std::unique_ptr<CData> copy(unit.Clone());
    // Copied twice, so that a field which the first copy carries but does not pass on would show
    // up.
    std::unique_ptr<CData> copyOfCopy(copy->Clone());
    EXPECT_EQ(copyOfCopy->DataUnitId().vsq, 0x85);
    EXPECT_EQ(copyOfCopy->DataUnitId().commonAddress, 300);
    EXPECT_EQ(copyOfCopy->GetIOA(), 9u);
    EXPECT_EQ(copyOfCopy->GetQuality(), 0x12u);
    EXPECT_EQ(copyOfCopy->GetFlags(), 0x80000u);
    // The original was set to 0, yet the copy is new: this mark is not cloned.
    EXPECT_EQ(copyOfCopy->GetNew(), 1u);
    EXPECT_NE(copyOfCopy->GetValue(), unit.GetValue());
    float f = 0;
    EXPECT_TRUE(hvGetR32(copyOfCopy->GetValue(), &f));
    EXPECT_EQ(f, 1.5f);
}

TEST_F(CDataQueueTest, LockedListOperations)
{
    CRecordingOwner owner;
    const std::uint32_t destroyedBefore = CData::GetDestroyedCount();
    {
        CDataQueue queue(&owner);
        EXPECT_EQ(queue.GetHead(), nullptr);
        EXPECT_EQ(queue.GetTail(), nullptr);
        EXPECT_EQ(queue.RemoveHead(), nullptr);
        EXPECT_FALSE(queue.AddTail(nullptr));
        EXPECT_TRUE(queue.AddTail(Item(2)));
        // Added at the head after 2, so the order becomes 1, 2, 3 and not the order of insertion.
        EXPECT_TRUE(queue.AddHead(Item(1)));
        EXPECT_TRUE(queue.AddTail(Item(3)));
        EXPECT_EQ(queue.GetCount(), 3u);
        EXPECT_EQ(queue.GetHead()->GetIOA(), 1u);
        EXPECT_EQ(queue.GetTail()->GetIOA(), 3u);
        std::unique_ptr<CData> first(queue.RemoveHead());
        EXPECT_EQ(first->GetIOA(), 1u);
        // The failed removal from the empty queue told the owner nothing.
        EXPECT_EQ(owner.told, (std::vector<std::uint32_t>{1}));
    }
    // The destructor told the owner of the rest, first to last, and deleted them.
    EXPECT_EQ(owner.told, (std::vector<std::uint32_t>{1, 2, 3}));
    // One was deleted by the smart pointer and two by the queue.
    EXPECT_EQ(CData::GetDestroyedCount() - destroyedBefore, 3u);
}

TEST_F(CDataQueueTest, ABorrowedViewNeverOwnsItsItem)
{
    std::unique_ptr<CData> item(Item(5));
    {
        CDataQueue view(item.get());
        EXPECT_TRUE(view.IsBorrowed());
        EXPECT_EQ(view.GetHead(), item.get());
        std::unique_ptr<CData> other(Item(6));
        // Refused, so the smart pointer stays the sole owner; had the view accepted it, the item
        // could be deleted twice.
        EXPECT_FALSE(view.AddTail(other.get()));
        EXPECT_FALSE(view.AddHead(other.get()));
        view.RemoveAll();
        EXPECT_TRUE(view.IsEmpty());
    }
    // Read after the view's destructor has run, which shows that neither it nor RemoveAll deleted
    // the item.
    EXPECT_EQ(item->GetIOA(), 5u);
    EXPECT_NE(item->GetValue(), 0u);
}

}  // namespace
