/*
 * Drives an octet queue built of 4096-octet blocks and checks the order of the octets, their count
 * and the number of blocks together. Each write gets data from Pattern under its own seed, so
 * neighbouring pieces differ. The tests go from full write and read passes to wrapping inside one
 * block, reuse of a spare block, and edge arguments.
 */
#include "kit/channels/CChunkQueue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// The factor 31 is odd, so the values repeat only after 256 octets; seed 1 starts 1, 32, 63.
std::vector<std::uint8_t> Pattern(std::uint32_t count, std::uint32_t seed)
{
    std::vector<std::uint8_t> octets(count);
    for (std::uint32_t i = 0; i < count; ++i) octets[i] = static_cast<std::uint8_t>((i * 31 + seed) & 0xFF);
    return octets;
}

// Writes in pieces of the given sizes, reads in pieces of other sizes, and checks that the octets come
// out in order and that the block bookkeeping follows.
TEST(CChunkQueueTest, OctetsComeOutInOrderForAnyPieceSizes)
{
    struct SCase {
        const char* what;
        std::vector<std::uint32_t> writes;
        std::vector<std::uint32_t> reads;
        std::uint32_t blocksAfterWrites;
    };
    // The block count is the total rounded up to whole blocks: 100 writes of 100 make 10000
    // octets, so 3 blocks, and 16768 is four blocks and 384 octets, so 5. The reads of a case must
    // ask for at least what was written, because the queue is expected to be empty afterwards.
    const SCase cases[] = {
        {"one octet", {1}, {1}, 1},
        {"exactly one block", {4096}, {4096}, 1},
        {"one block and one octet", {4097}, {4097}, 2},
        {"many small writes fill blocks in turn", std::vector<std::uint32_t>(100, 100), {10000}, 3},
        {"a large write of several blocks", {16768}, {1, 4095, 4096, 8576}, 5},
        {"reads smaller than writes", {5000, 3000}, std::vector<std::uint32_t>(80, 100), 2},
        {"reads across block borders", {4096, 4096, 10}, {4000, 200, 4000, 2}, 3},
        {"read asks for more than queued", {10}, {100}, 1},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        CChunkQueue queue;
        std::vector<std::uint8_t> written;
        std::uint32_t seed = 1;
        for (std::uint32_t size : c.writes) {
            const auto piece = Pattern(size, seed++);
            ASSERT_EQ(queue.Write(piece.data(), size), S_OK);
            written.insert(written.end(), piece.begin(), piece.end());
        }
        EXPECT_EQ(queue.GetCount(), written.size());
        EXPECT_EQ(queue.GetBlockCount(), c.blocksAfterWrites);
        std::vector<std::uint8_t> read;
        for (std::uint32_t size : c.reads) {
            std::vector<std::uint8_t> buffer(size, 0xEE);
            const std::uint32_t got = queue.Read(buffer.data(), size);
            // Only the octets reported as read are kept: asking for 100 with 10 queued appends 10
            // and leaves the 0xEE filler out.
            read.insert(read.end(), buffer.begin(), buffer.begin() + got);
        }
        EXPECT_EQ(read, written);
        EXPECT_EQ(queue.GetCount(), 0u);
        EXPECT_EQ(queue.GetBlockCount(), 0u);
        EXPECT_TRUE(queue.HasSpare());
    }
}

TEST(CChunkQueueTest, PartlyReadBlockWrapsWhenWrittenAgain)
{
    CChunkQueue queue;
    const auto first = Pattern(4000, 3);
    ASSERT_EQ(queue.Write(first.data(), 4000), S_OK);
    std::vector<std::uint8_t> buffer(3000);
    ASSERT_EQ(queue.Read(buffer.data(), 3000), 3000u);
    // 1000 octets remain at the end of the ring; 3096 more fit in the same block by wrapping.
    const auto second = Pattern(3096, 9);
    // 96 of these octets fit behind the first write and 3000 go to the front, where the read made
    // room.
    ASSERT_EQ(queue.Write(second.data(), 3096), S_OK);
    EXPECT_EQ(queue.GetBlockCount(), 1u);
    EXPECT_EQ(queue.GetCount(), 4096u);
    std::vector<std::uint8_t> rest(4096);
    ASSERT_EQ(queue.Read(rest.data(), 4096), 4096u);
    std::vector<std::uint8_t> expected(first.begin() + 3000, first.end());
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(rest, expected);
}

TEST(CChunkQueueTest, SteadyTrafficReusesTheSpareBlock)
{
    CChunkQueue queue;
    const auto piece = Pattern(4096, 5);
    std::vector<std::uint8_t> buffer(4096);
    // One write and read outside the loop leaves the spare that the first round then takes.
    ASSERT_EQ(queue.Write(piece.data(), 4096), S_OK);
    ASSERT_EQ(queue.Read(buffer.data(), 4096), 4096u);
    ASSERT_TRUE(queue.HasSpare());
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(queue.Write(piece.data(), 4096), S_OK);
        EXPECT_FALSE(queue.HasSpare());  // the spare became the block
        ASSERT_EQ(queue.Read(buffer.data(), 4096), 4096u);
        EXPECT_TRUE(queue.HasSpare());
        EXPECT_EQ(buffer, piece);
    }
}

TEST(CChunkQueueTest, EdgeArguments)
{
    CChunkQueue queue;
    EXPECT_EQ(queue.Write(nullptr, 0), S_OK);
    // A null pointer is refused only with a length; with length 0 there is nothing to copy.
    EXPECT_EQ(queue.Write(nullptr, 5), E_POINTER);
    std::uint8_t octet = 0;
    EXPECT_EQ(queue.Read(&octet, 1), 0u);
    EXPECT_EQ(queue.Read(nullptr, 1), 0u);
    EXPECT_TRUE(queue.IsEmpty());
    const auto piece = Pattern(9000, 1);
    ASSERT_EQ(queue.Write(piece.data(), 9000), S_OK);
    // The 9000 octets take three blocks; after Clear the next read must give the newly written
    // octet, not a leftover.
    queue.Clear();
    EXPECT_TRUE(queue.IsEmpty());
    EXPECT_EQ(queue.GetBlockCount(), 0u);
    EXPECT_TRUE(queue.HasSpare());
    ASSERT_EQ(queue.Write(piece.data(), 1), S_OK);
    ASSERT_EQ(queue.Read(&octet, 1), 1u);
    EXPECT_EQ(octet, piece[0]);
}

}  // namespace
