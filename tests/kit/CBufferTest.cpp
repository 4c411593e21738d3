/*
 * Checks the growable octet buffer: 1024 octets of inline room, then heap blocks in steps of 4096,
 * with unused room kept at zero. Content is compared with a generated pattern, and the room behind
 * it is tested for zeros. The tests also fix what is left after a failed growth, a null source, an
 * access out of range, a copy and a move. Each test makes its own buffers, so they can run in any
 * order.
 */
#include "kit/CBuffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <utility>
#include <vector>

namespace {

// The cast keeps the low eight bits: octet 36 is 255, octet 37 is 262 - 256 = 6. As 7 is odd, the
// sequence repeats after 256 octets and not sooner, so content shifted by a few octets does not
// compare equal.
std::vector<std::uint8_t> Pattern(std::uint32_t n)
{
    std::vector<std::uint8_t> octets(n);
    for (std::uint32_t i = 0; i < n; ++i) octets[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return octets;
}

// True for n = 0, without reading p.
bool AllZero(const std::uint8_t* p, std::uint32_t n)
{
    for (std::uint32_t i = 0; i < n; ++i) {
        if (p[i] != 0) return false;
    }
    return true;
}

} // namespace

TEST(CBufferTest, NewBufferIsEmptyAndInline)
{
    CBuffer buffer;
    EXPECT_EQ(buffer.GetLength(), 0u);
    EXPECT_EQ(buffer.GetCapacity(), 1024u);
    EXPECT_TRUE(buffer.IsInline());
    EXPECT_FALSE(buffer.HasError());
    // The whole capacity may be read, not just the part up to the length, which is 0 here.
    EXPECT_TRUE(AllZero(buffer.GetData(), 1024));
}

TEST(CBufferTest, InlineUpTo1024ThenHeapWithContentKept)
{
    CBuffer buffer;
    const auto octets = Pattern(1025);
    // Exactly 1024 octets still fit inline; the limit is inclusive.
    ASSERT_EQ(buffer.AppendBytes(octets.data(), 1024), S_OK);
    EXPECT_TRUE(buffer.IsInline());
    EXPECT_EQ(buffer.GetCapacity(), 1024u);

    // One octet more moves everything to the heap, and the block is a full step of 4096 rather
    // than 1025.
    ASSERT_EQ(buffer.AppendByte(octets[1024]), S_OK);
    EXPECT_FALSE(buffer.IsInline());
    EXPECT_EQ(buffer.GetCapacity(), 4096u);
    EXPECT_EQ(buffer.GetLength(), 1025u);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.GetData(), buffer.GetData() + 1025), octets);
    // The new room beyond the length is zero.
    EXPECT_TRUE(AllZero(buffer.GetData() + 1025, 4096 - 1025));
}

TEST(CBufferTest, ReserveRoundsToSteps)
{
    struct SCase {
        std::uint32_t request;
        std::uint32_t capacity;
    };
    // Above 1024 the request is rounded up to a multiple of 4096: 12289 is 3 * 4096 + 1, so four
    // steps, 16384. Requests from 0 to 1024 leave the inline room in use.
    const SCase cases[] = {{0, 1024}, {1024, 1024}, {1025, 4096}, {4096, 4096}, {4097, 8192}, {12289, 16384}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        CBuffer buffer;
        ASSERT_EQ(buffer.Reserve(c.request), S_OK);
        EXPECT_EQ(buffer.GetCapacity(), c.capacity);
        EXPECT_EQ(buffer.GetLength(), 0u);
        EXPECT_TRUE(AllZero(buffer.GetData(), buffer.GetCapacity()));
    }
}

TEST(CBufferTest, GrowingAHeapBlockKeepsContentAndZeroesNewRoom)
{
    CBuffer buffer;
    const auto octets = Pattern(5000);
    ASSERT_EQ(buffer.AppendBytes(octets.data(), 5000), S_OK);
    EXPECT_EQ(buffer.GetCapacity(), 8192u);
    // Grows from one heap block to another: 20000 rounds up to 5 * 4096 = 20480.
    ASSERT_EQ(buffer.Reserve(20000), S_OK);
    EXPECT_EQ(buffer.GetCapacity(), 20480u);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.GetData(), buffer.GetData() + 5000), octets);
    // Covers the unused end of the old 8192 block as well as the room that was added.
    EXPECT_TRUE(AllZero(buffer.GetData() + 5000, 20480 - 5000));
}

TEST(CBufferTest, FailedGrowthClearsAndSetsTheErrorFlag)
{
    CBuffer buffer;
    ASSERT_EQ(buffer.AppendBytes(Pattern(2000).data(), 2000), S_OK);
    // Rounded up, this no longer fits the 32-bit capacity: refused like an allocation failure.
    EXPECT_EQ(buffer.Reserve(0xFFFFFFFFu), E_OUTOFMEMORY);
    EXPECT_TRUE(buffer.HasError());
    // A failed growth does not keep the old content: the 2000 octets are gone and the buffer is
    // back in its inline state. A caller must not go on as if the earlier data were still there.
    EXPECT_EQ(buffer.GetLength(), 0u);
    EXPECT_EQ(buffer.GetCapacity(), 1024u);
    EXPECT_TRUE(buffer.IsInline());

    // Any non-null start value will do; it is never dereferenced. It shows that the failing call
    // itself sets the pointer to null.
    std::uint8_t* room = reinterpret_cast<std::uint8_t*>(&buffer);
    // The error flag does not block later appends. This octet makes the length 1, so the 0 checked
    // below proves that the second failure clears the content too.
    ASSERT_EQ(buffer.AppendByte(1), S_OK);
    EXPECT_EQ(buffer.AppendSpace(0xFFFFFFFFu, &room), E_OUTOFMEMORY);
    EXPECT_EQ(room, nullptr);
    EXPECT_EQ(buffer.GetLength(), 0u);

    buffer.Clear();
    EXPECT_FALSE(buffer.HasError());
}

TEST(CBufferTest, AppendSpaceWithAndWithoutOutPointer)
{
    CBuffer buffer;
    // Without an out pointer the call reserves room and leaves the length alone; with one, as
    // below, the length grows by the count at once and the caller must fill the room.
    ASSERT_EQ(buffer.AppendSpace(3000), S_OK);
    EXPECT_EQ(buffer.GetLength(), 0u);  // only reserved
    EXPECT_EQ(buffer.GetCapacity(), 4096u);

    std::uint8_t* room = nullptr;
    ASSERT_EQ(buffer.AppendByte(9), S_OK);
    ASSERT_EQ(buffer.AppendSpace(4, &room), S_OK);
    ASSERT_NE(room, nullptr);
    // The room starts right behind the one octet already there, and the length becomes 1 + 4 = 5.
    EXPECT_EQ(room, buffer.GetData() + 1);
    EXPECT_EQ(buffer.GetLength(), 5u);
}

TEST(CBufferTest, AppendBytesNullSourceChangesNothing)
{
    CBuffer buffer;
    ASSERT_EQ(buffer.AppendByte(0x68), S_OK);
    // In contrast to a failed growth, a null source is refused before anything changes, so the
    // content stays.
    EXPECT_EQ(buffer.AppendBytes(nullptr, 10), E_POINTER);
    EXPECT_EQ(buffer.GetLength(), 1u);
    EXPECT_EQ(*buffer.At(0), 0x68);
}

TEST(CBufferTest, AppendingFromItselfAcrossGrowth)
{
    CBuffer buffer;
    const auto octets = Pattern(1000);
    ASSERT_EQ(buffer.AppendBytes(octets.data(), 1000), S_OK);
    // The source is the buffer's own inline room. 2000 octets no longer fit there, so the old
    // octets must stay readable until they have been copied into the new block.
    ASSERT_EQ(buffer.AppendBytes(buffer.GetData(), 1000), S_OK);  // moves to the heap meanwhile
    ASSERT_EQ(buffer.GetLength(), 2000u);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.GetData() + 1000, buffer.GetData() + 2000), octets);
}

TEST(CBufferTest, OutOfRangeAccessGivesTheSpareOctet)
{
    CBuffer buffer;
    ASSERT_EQ(buffer.AppendByte(1), S_OK);
    ASSERT_EQ(buffer.AppendByte(2), S_OK);
    // The length is 2, so position 2 is already out of range although the capacity is 1024: the
    // length is what counts. Every such position gives the same address.
    std::uint8_t* spare = buffer.At(2);
    EXPECT_EQ(buffer.At(-1), spare);
    EXPECT_EQ(buffer.At(1000000), spare);
    EXPECT_NE(buffer.At(1), spare);
    *spare = 0x55;
    EXPECT_EQ(*buffer.At(-1), 0x55);  // reads give what was last written there
    EXPECT_EQ(*buffer.At(0), 1);
    EXPECT_EQ(*buffer.At(1), 2);
    // Writing to the spare octet neither lengthens the buffer nor touches its content.
    EXPECT_EQ(buffer.GetLength(), 2u);
}

TEST(CBufferTest, ClearAndResetReturnToTheEmptyInlineState)
{
    CBuffer buffer;
    ASSERT_EQ(buffer.AppendBytes(Pattern(5000).data(), 5000), S_OK);
    // Gives up the 8192 octet block and goes back to the inline room, which must read as zeros.
    buffer.Reset();
    EXPECT_EQ(buffer.GetLength(), 0u);
    EXPECT_EQ(buffer.GetCapacity(), 1024u);
    EXPECT_TRUE(buffer.IsInline());
    EXPECT_TRUE(AllZero(buffer.GetData(), 1024));
}

TEST(CBufferTest, SetLengthIsClampedToTheCapacity)
{
    CBuffer buffer;
    buffer.SetLength(10);
    EXPECT_EQ(buffer.GetLength(), 10u);
    // Setting the length never allocates: 5000 is cut to the inline capacity of 1024. Room must be
    // reserved first for a longer length.
    buffer.SetLength(5000);
    EXPECT_EQ(buffer.GetLength(), 1024u);
}

TEST(CBufferTest, CopiesAreIndependent)
{
    // 100 octets stay inline and 5000 go to the heap, so both kinds of storage are copied.
    for (const std::uint32_t size : {100u, 5000u}) {
        SCOPED_TRACE(size);
        const auto octets = Pattern(size);
        CBuffer original;
        ASSERT_EQ(original.AppendBytes(octets.data(), size), S_OK);

        CBuffer copy(original);
        CBuffer assigned;
        // The target starts with more content than either size, so leftovers of its 7000 octets
        // would show in the length.
        ASSERT_EQ(assigned.AppendBytes(Pattern(7000).data(), 7000), S_OK);
        assigned = original;
        *original.At(0) = 0xEE;

        for (const CBuffer* b : {&copy, &assigned}) {
            // Fatal, because the comparison below reads size octets from the buffer.
            ASSERT_EQ(b->GetLength(), size);
            EXPECT_EQ(std::vector<std::uint8_t>(b->GetData(), b->GetData() + size), octets);
        }
        // An assignment that dropped its own content before copying would lose it here.
        assigned = assigned;  // self-assignment keeps the content
        EXPECT_EQ(assigned.GetLength(), size);
    }
}

TEST(CBufferTest, MovesTakeTheContentAndLeaveTheSourceEmpty)
{
    // Inline content (100) has to be copied, as there is no heap block to hand over; 5000 octets
    // are in one.
    for (const std::uint32_t size : {100u, 5000u}) {
        SCOPED_TRACE(size);
        const auto octets = Pattern(size);
        CBuffer source;
        ASSERT_EQ(source.AppendBytes(octets.data(), size), S_OK);

        CBuffer moved(std::move(source));
        // Using the source after the move is intended: the class promises an empty, inline and
        // usable buffer, not just some valid state.
        EXPECT_EQ(source.GetLength(), 0u);
        EXPECT_TRUE(source.IsInline());
        EXPECT_EQ(source.GetCapacity(), 1024u);
        ASSERT_EQ(moved.GetLength(), size);
        EXPECT_EQ(std::vector<std::uint8_t>(moved.GetData(), moved.GetData() + size), octets);
        EXPECT_EQ(moved.IsInline(), size <= 1024);

        // The target owns a heap block of its own, which the move assignment has to replace.
        CBuffer target;
        ASSERT_EQ(target.AppendBytes(Pattern(3000).data(), 3000), S_OK);
        target = std::move(moved);
        ASSERT_EQ(target.GetLength(), size);
        EXPECT_EQ(std::vector<std::uint8_t>(target.GetData(), target.GetData() + size), octets);
        EXPECT_EQ(moved.GetLength(), 0u);
        // The source works normally afterwards.
        ASSERT_EQ(moved.AppendByte(4), S_OK);
        EXPECT_EQ(*moved.At(0), 4);
    }
}
