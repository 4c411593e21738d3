/*
 * Keeps reference-counted values in slots that are allocated a chunk at a time and never given
 * back to the heap. Create fills a slot and publishes it through its state word; AddRef and Drop
 * then change that word by compare-and-swap, while payloads are moved under the slot's stripe. The
 * Drop that removes the last reference hands the payload to Release, which works through the
 * children. A slot gets its next generation before its index joins the free list, so a reused slot
 * does not answer to the old handle.
 */
#include "morvel/CValueTable.h"

#include <new>
#include <utility>

namespace morvel {

CValueTable& CValueTable::Instance()
{
    // Never destroyed: values may be released by other libraries' static destructors at exit.
    static CValueTable* table = new CValueTable();
    return *table;
}

CValueTable::SSlot* CValueTable::Lookup(HVALUE handle)
{
    if (handle == 0) {
        return nullptr;
    }
    // Handle 0x01234005 has index 0x1234 and generation 5, so it lands in chunk 1 at offset 0x234.
    // The generation is not checked here; callers must do that.
    const uint32_t index = IndexOf(handle);
    SSlot* chunk = m_chunks[index >> kChunkBits].load(std::memory_order_acquire);
    if (chunk == nullptr) {
        CountBadHandle(handle);
        return nullptr;
    }
    return &chunk[index & (kChunkSize - 1)];
}

bool CValueTable::IsLive(const SSlot& slot, HVALUE handle)
{
    // With calls this under the stripe that Drop needs to move the payload out, so a slot found
    // live keeps its payload until With unlocks.
    const uint64_t state = slot.state.load(std::memory_order_acquire);
    return StateGeneration(state) == GenerationOf(handle) && StateReferences(state) != 0;
}

void CValueTable::CountBadHandle(HVALUE handle)
{
    if (handle != 0) {
        Count(MORVEL_STAT_BAD_HANDLE);
    }
}

bool CValueTable::AllocateIndex(uint32_t& index)
{
    std::lock_guard<std::mutex> lock(m_allocationLock);
    // With 4095 freed slots waiting a fresh one is still taken; at 4096 the oldest is reused. Once
    // fresh slots run out, the reserve is used too.
    if (m_free.size() >= kReuseReserve || (m_nextFresh >= kMaxSlots && !m_free.empty())) {
        index = m_free.front();
        m_free.pop_front();
        return true;
    }
    if (m_nextFresh >= kMaxSlots) {
        return false;
    }
    const uint32_t chunkIndex = m_nextFresh >> kChunkBits;
    if (m_chunks[chunkIndex].load(std::memory_order_relaxed) == nullptr) {
        SSlot* chunk = new (std::nothrow) SSlot[kChunkSize];
        if (chunk == nullptr) {
            return false;
        }
        // The release store pairs with the acquire load in Lookup: a thread that sees the pointer
        // also sees constructed slots.
        m_chunks[chunkIndex].store(chunk, std::memory_order_release);
        m_stats[MORVEL_STAT_SLOTS].fetch_add(kChunkSize, std::memory_order_relaxed);
    }
    index = m_nextFresh++;
    return true;
}

HVALUE CValueTable::Create(SValueData&& data)
{
    uint32_t index = 0;
    if (!AllocateIndex(index)) {
        Count(MORVEL_STAT_CREATE_FAILED);
        return 0;
    }
    SSlot& slot = m_chunks[index >> kChunkBits].load(std::memory_order_acquire)[index & (kChunkSize - 1)];
    uint32_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(m_stripes[index % kStripeCount]);
        slot.data = std::move(data);
        generation = StateGeneration(slot.state.load(std::memory_order_relaxed));
        // Stored after the payload, so the count of 1 does not show before the data is in place.
        slot.state.store((uint64_t{generation} << 32) | 1u, std::memory_order_release);
    }
    Count(MORVEL_STAT_CREATED);
    const uint32_t alive = m_alive.fetch_add(1, std::memory_order_relaxed) + 1;
    uint32_t peak = m_stats[MORVEL_STAT_PEAK_ALIVE].load(std::memory_order_relaxed);
    while (alive > peak && !m_stats[MORVEL_STAT_PEAK_ALIVE].compare_exchange_weak(peak, alive)) {
    }
    // Index 5 with generation 1 gives 0x5001. The generation is at least 1, so a handle is never 0
    // even for index 0.
    return (index << kGenerationBits) | generation;
}

bool CValueTable::AddRef(HVALUE handle)
{
    SSlot* slot = Lookup(handle);
    if (slot == nullptr) {
        return false;
    }
    uint64_t state = slot->state.load(std::memory_order_acquire);
    for (;;) {
        const uint32_t references = StateReferences(state);
        // At UINT32_MAX one more would carry into the generation in the upper half of the word.
        if (StateGeneration(state) != GenerationOf(handle) || references == 0 || references == UINT32_MAX) {
            CountBadHandle(handle);
            return false;
        }
        if (slot->state.compare_exchange_weak(state, state + 1, std::memory_order_acq_rel)) {
            return true;
        }
    }
}

uint32_t CValueTable::RefCount(HVALUE handle)
{
    SSlot* slot = Lookup(handle);
    if (slot == nullptr) {
        return 0;
    }
    const uint64_t state = slot->state.load(std::memory_order_acquire);
    if (StateGeneration(state) != GenerationOf(handle)) {
        CountBadHandle(handle);
        return 0;
    }
    return StateReferences(state);
}

bool CValueTable::Drop(HVALUE handle, bool& wasLast, SValueData& freed)
{
    wasLast = false;
    SSlot* slot = Lookup(handle);
    if (slot == nullptr) {
        return false;
    }
    uint64_t state = slot->state.load(std::memory_order_acquire);
    for (;;) {
        if (StateGeneration(state) != GenerationOf(handle) || StateReferences(state) == 0) {
            CountBadHandle(handle);
            return false;
        }
        if (slot->state.compare_exchange_weak(state, state - 1, std::memory_order_acq_rel)) {
            break;
        }
    }
    // state still holds the word from before the decrement, so 1 here means the count is now 0.
    if (StateReferences(state) != 1) {
        return true;
    }
    // This was the last reference: nobody can add one now (a count of 0 refuses), so free the slot.
    wasLast = true;
    {
        // Waits for a With still working on this payload.
        std::lock_guard<std::mutex> lock(Stripe(handle));
        freed = std::move(slot->data);
        slot->data = SValueData{};
        slot->state.store(uint64_t{NextGeneration(GenerationOf(handle))} << 32, std::memory_order_release);
    }
    {
        std::lock_guard<std::mutex> lock(m_allocationLock);
        m_free.push_back(IndexOf(handle));
    }
    Count(MORVEL_STAT_FREED);
    m_alive.fetch_sub(1, std::memory_order_relaxed);
    return true;
}

bool CValueTable::Release(HVALUE handle)
{
    bool wasLast = false;
    SValueData freed;
    if (!Drop(handle, wasLast, freed)) {
        return false;
    }
    if (wasLast) {
        // Children are released with an explicit work list, so a deep chain cannot exhaust the stack.
        std::vector<HVALUE> pending;
        CollectChildren(freed, pending);
        while (!pending.empty()) {
            const HVALUE child = pending.back();
            pending.pop_back();
            // A child held elsewhere only loses one reference; its own children are gathered only
            // if it was freed too.
            SValueData childData;
            if (Drop(child, wasLast, childData) && wasLast) {
                CollectChildren(childData, pending);
            }
        }
    }
    return true;
}

void CValueTable::ReleaseAll(const std::vector<HVALUE>& handles)
{
    for (HVALUE handle : handles) {
        Release(handle);
    }
}

uint32_t CValueTable::Statistics(uint32_t* counters, uint32_t count) const
{
    if (counters == nullptr) {
        return 0;
    }
    const uint32_t written = count < uint32_t{MORVEL_STAT_COUNT} ? count : uint32_t{MORVEL_STAT_COUNT};
    for (uint32_t i = 0; i < written; ++i) {
        counters[i] = i == MORVEL_STAT_ALIVE ? m_alive.load(std::memory_order_relaxed)
                                             : m_stats[i].load(std::memory_order_relaxed);
    }
    return written;
}

} // namespace morvel
