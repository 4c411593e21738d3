#pragma once
// The octets a socket received and nobody has read yet: a list of 4096-octet ring blocks, oldest
// first, with one empty block kept back for reuse, so steady traffic allocates nothing.
//
// Writing appends to the newest block while it holds fewer than 4096 octets, then to a new block
// (the spare one when there is one, else a fresh zeroed block). Reading takes from the oldest block,
// zeroes what it takes, and drops a block once it is empty: it becomes the spare when there is none,
// else it is freed. Both directions wrap inside a block.
//
// Not locked: the queue belongs to its socket, which one thread uses.

#include "kit/IOCom.h"

#include <cstdint>

// One block of the queue: a ring of kSize octets.
struct SChunk {
    static constexpr std::uint32_t kSize = 4096;

    std::uint8_t data[kSize] = {};
    std::uint32_t writePos = 0;
    std::uint32_t readPos = 0;
    std::uint32_t count = 0;
    SChunk* next = nullptr;

    std::uint32_t Free() const { return kSize - count; }
    // Appends up to n octets; returns how many went in.
    std::uint32_t Put(const std::uint8_t* octets, std::uint32_t n);
    // Takes up to n octets (zeroing them in the ring); returns how many came out.
    std::uint32_t Take(std::uint8_t* out, std::uint32_t n);
    void ResetPositions() { writePos = readPos = count = 0; }
};

class CChunkQueue {
public:
    CChunkQueue() = default;
    ~CChunkQueue();
    CChunkQueue(const CChunkQueue&) = delete;
    CChunkQueue& operator=(const CChunkQueue&) = delete;

    // Appends count octets. E_OUTOFMEMORY when a needed block could not be made: then nothing at all
    // was appended. Null octets with a count: E_POINTER; count 0: S_OK.
    HRESULT Write(const std::uint8_t* octets, std::uint32_t count);
    // Takes up to count of the oldest octets into buffer and returns how many it took.
    std::uint32_t Read(std::uint8_t* buffer, std::uint32_t count);
    // Drops everything queued (blocks are kept as described: one spare, the rest freed).
    void Clear();

    std::uint32_t GetCount() const { return m_count; }
    bool IsEmpty() const { return m_count == 0; }
    // Blocks that hold queued octets, and whether a spare block is kept (for tests and diagnostics).
    std::uint32_t GetBlockCount() const { return m_blocks; }
    bool HasSpare() const { return m_spare != nullptr; }

private:
    SChunk* NewBlock();
    void RetireHead();

    SChunk* m_head = nullptr;
    SChunk* m_tail = nullptr;
    SChunk* m_spare = nullptr;
    std::uint32_t m_blocks = 0;
    std::uint32_t m_count = 0;
};
