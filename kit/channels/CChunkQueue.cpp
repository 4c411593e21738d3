/*
 * Keeps a first-in, first-out stream of octets in a linked list of fixed-size ring blocks. Write
 * fills the tail block and then appends new ones; Read drains the head and retires it once empty.
 * One retired block is kept as a spare, so steady traffic need not allocate each time. The queue
 * takes no lock itself.
 */
#include "kit/channels/CChunkQueue.h"

#include <algorithm>
#include <cstring>
#include <new>

std::uint32_t SChunk::Put(const std::uint8_t* octets, std::uint32_t n)
{
    std::uint32_t done = 0;
    while (done < n && count < kSize) {
        // The contiguous room from the write position up to the end of the ring or the read position.
        const std::uint32_t room = (writePos >= readPos && count < kSize) ? kSize - writePos : readPos - writePos;
        // In a ring of 8 with writePos 6, readPos 2 and 4 octets held, putting 4 takes two steps:
        // 2 up to the end, then 2 from position 0.
        const std::uint32_t step = std::min(room, n - done);
        std::memcpy(data + writePos, octets + done, step);
        writePos = (writePos + step) % kSize;
        count += step;
        done += step;
    }
    return done;
}

std::uint32_t SChunk::Take(std::uint8_t* out, std::uint32_t n)
{
    std::uint32_t done = 0;
    while (done < n && count > 0) {
        // Equal positions with a count above 0 mean a full ring, so the run goes to the end of the
        // ring.
        const std::uint32_t avail = (readPos < writePos) ? writePos - readPos : kSize - readPos;
        const std::uint32_t step = std::min(avail, n - done);
        std::memcpy(out + done, data + readPos, step);
        // Octets already taken do not linger in a block that is reused.
        std::memset(data + readPos, 0, step);
        readPos = (readPos + step) % kSize;
        count -= step;
        done += step;
    }
    return done;
}

CChunkQueue::~CChunkQueue()
{
    while (m_head) {
        SChunk* next = m_head->next;
        delete m_head;
        m_head = next;
    }
    delete m_spare;
}

SChunk* CChunkQueue::NewBlock()
{
    if (m_spare) {
        SChunk* block = m_spare;
        m_spare = nullptr;
        block->next = nullptr;
        return block;
    }
    return new (std::nothrow) SChunk();
}

void CChunkQueue::RetireHead()
{
    SChunk* block = m_head;
    m_head = block->next;
    if (!m_head) m_tail = nullptr;
    --m_blocks;
    block->ResetPositions();
    block->next = nullptr;
    if (!m_spare) {
        m_spare = block;
    } else {
        delete block;
    }
}

HRESULT CChunkQueue::Write(const std::uint8_t* octets, std::uint32_t count)
{
    if (count == 0) return S_OK;
    if (!octets) return E_POINTER;

    // Every block the write needs is found first, so a failure leaves the queue as it was.
    const std::uint32_t tailFree = m_tail ? m_tail->Free() : 0;
    SChunk* fresh = nullptr;
    SChunk* freshTail = nullptr;
    if (count > tailFree) {
        // Rounds up: with blocks of 64, 100 octets and 10 free, (90 + 63) / 64 gives 2.
        const std::uint32_t needed = (count - tailFree + SChunk::kSize - 1) / SChunk::kSize;
        for (std::uint32_t i = 0; i < needed; ++i) {
            SChunk* block = NewBlock();
            if (!block) {
                // Gives back the blocks gathered so far, one as the spare and the others deleted.
                while (fresh) {
                    SChunk* next = fresh->next;
                    if (!m_spare) {
                        fresh->next = nullptr;
                        m_spare = fresh;
                    } else {
                        delete fresh;
                    }
                    fresh = next;
                }
                return E_OUTOFMEMORY;
            }
            if (freshTail) {
                freshTail->next = block;
            } else {
                fresh = block;
            }
            freshTail = block;
        }
    }

    // The tail is filled before any fresh block is linked, which keeps the octets in order.
    std::uint32_t done = m_tail ? m_tail->Put(octets, count) : 0;
    while (done < count) {
        SChunk* block = fresh;
        fresh = fresh->next;
        block->next = nullptr;
        if (m_tail) {
            m_tail->next = block;
        } else {
            m_head = block;
        }
        m_tail = block;
        ++m_blocks;
        done += block->Put(octets + done, count - done);
    }
    m_count += count;
    return S_OK;
}

std::uint32_t CChunkQueue::Read(std::uint8_t* buffer, std::uint32_t count)
{
    if (!buffer) return 0;
    std::uint32_t done = 0;
    while (done < count && m_head) {
        done += m_head->Take(buffer + done, count - done);
        if (m_head->count == 0) RetireHead();
    }
    m_count -= done;
    return done;
}

void CChunkQueue::Clear()
{
    while (m_head) {
        // Wiped first, because RetireHead may keep the block as the spare with its unread octets.
        std::memset(m_head->data, 0, SChunk::kSize);
        RetireHead();
    }
    m_count = 0;
}
