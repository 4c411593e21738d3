// Fuzz target of the socket's receive queue, CChunkQueue: the input is a program of writes, reads and
// clears, three octets an operation:
//
//   octet 0: bits 0-2 the operation (0-3 write, 4-6 read, 7 a special call chosen by octet 1),
//            bit 6 a large size (the 16-bit number), else the number modulo 512
//   octets 1 and 2: the size, little-endian
//
// The i-th octet ever written has a value given by i, so the reader knows what must come next.
// Properties, besides "no crash, no sanitizer finding": octets come out in the order they went in,
// none is lost or made up (until Clear drops them all), counts agree at every step, and the blocks
// held stay within what the queued octets need (one block partly read at the head, one partly
// written at the tail).
#include "kit/channels/CChunkQueue.h"
#include "tests/fuzz/detail/FuzzCheck.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

using fuzz::Check;

constexpr std::size_t kOperationSize = 3;
constexpr std::uint8_t kLargeSize = 0x40;
constexpr std::uint32_t kSmallSizeModulus = 512;
// Writes that would queue more than this, or write more than that in one case, are skipped, so a
// case stays fast.
constexpr std::uint64_t kMaxQueued = 64u << 10;
constexpr std::uint64_t kMaxWritten = 256u << 10;

enum class ESpecial : std::uint8_t { Clear, EmptyWrite, NullWrite, NullRead, EmptyRead };
constexpr std::uint8_t kSpecialCount = 5;

std::uint8_t OctetAt(std::uint64_t index)
{
    return static_cast<std::uint8_t>(((index * 0x9E37'79B9'7F4A'7C15ULL) >> 56) ^ index);
}

class CModel {
public:
    void CheckState(const CChunkQueue& queue) const
    {
        const std::uint64_t queued = m_written - m_read;
        Check(queue.GetCount() == queued, "the count is what was written and not yet read");
        Check(queue.IsEmpty() == (queued == 0), "IsEmpty agrees with the count");
        const std::uint64_t blocks = queue.GetBlockCount();
        Check((blocks == 0) == (queued == 0), "blocks are held exactly while octets are queued");
        Check(blocks <= queued / SChunk::kSize + 2, "no more blocks than the queued octets need");
        Check(blocks * SChunk::kSize >= queued, "the blocks held can hold the queued octets");
    }

    void Write(CChunkQueue& queue, std::uint32_t count)
    {
        if (m_written - m_read + count > kMaxQueued || m_written + count > kMaxWritten) return;
        m_buffer.resize(count);
        for (std::uint32_t i = 0; i < count; ++i) m_buffer[i] = OctetAt(m_written + i);
        Check(queue.Write(m_buffer.data(), count) == S_OK, "a write succeeds");
        m_written += count;
    }

    void Read(CChunkQueue& queue, std::uint32_t count)
    {
        // Exactly the size asked for, so a write past it is a sanitizer finding.
        std::vector<std::uint8_t> out(count);
        const std::uint32_t got = queue.Read(out.data(), count);
        const std::uint64_t expected = std::min<std::uint64_t>(count, m_written - m_read);
        Check(got == expected, "a read takes what was asked for, or all that is queued");
        m_buffer.resize(got);
        for (std::uint32_t i = 0; i < got; ++i) m_buffer[i] = OctetAt(m_read + i);
        Check(std::equal(m_buffer.begin(), m_buffer.end(), out.begin()), "octets come out in the order they went in");
        m_read += got;
    }

    void Special(CChunkQueue& queue, ESpecial call)
    {
        switch (call) {
        case ESpecial::Clear:
            queue.Clear();
            m_read = m_written;
            Check(queue.GetBlockCount() == 0, "Clear leaves no block holding octets");
            break;
        case ESpecial::EmptyWrite: {
            const std::uint8_t octet = 0;
            Check(queue.Write(&octet, 0) == S_OK && queue.Write(nullptr, 0) == S_OK, "a write of nothing succeeds");
            break;
        }
        case ESpecial::NullWrite:
            Check(queue.Write(nullptr, 1) == E_POINTER, "a write from null octets is refused");
            break;
        case ESpecial::NullRead:
            Check(queue.Read(nullptr, 1) == 0, "a read into null takes nothing");
            break;
        case ESpecial::EmptyRead: {
            std::uint8_t octet = 0;
            Check(queue.Read(&octet, 0) == 0, "a read of nothing takes nothing");
            break;
        }
        }
    }

    void Drain(CChunkQueue& queue)
    {
        Read(queue, static_cast<std::uint32_t>(m_written - m_read));
        Check(m_read == m_written, "everything written comes out");
    }

private:
    std::uint64_t m_written = 0;
    std::uint64_t m_read = 0;
    std::vector<std::uint8_t> m_buffer;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CChunkQueue queue;
    CModel model;
    model.CheckState(queue);
    for (std::size_t at = 0; at + kOperationSize <= size; at += kOperationSize) {
        const std::uint8_t code = data[at];
        const std::uint32_t number = data[at + 1] | (static_cast<std::uint32_t>(data[at + 2]) << 8);
        const std::uint32_t count = (code & kLargeSize) ? number : number % kSmallSizeModulus;
        const std::uint8_t operation = code & 7;
        if (operation <= 3) {
            model.Write(queue, count);
        } else if (operation <= 6) {
            model.Read(queue, count);
        } else {
            model.Special(queue, static_cast<ESpecial>(data[at + 1] % kSpecialCount));
        }
        model.CheckState(queue);
    }
    model.Drain(queue);
    model.CheckState(queue);
    return 0;
}
