#pragma once
// The handle table: every value of the process lives in one slot of it.
//
// A handle is (slot index << 12) | generation. The generation (1..4095, never with a zero low octet)
// changes each time a slot is freed, so a stale handle no longer matches its slot. Freed slots are
// reused first in, first out, and only once kReuseReserve of them wait, so a stale handle would have
// to survive millions of frees to meet its slot's generation again.
//
// Locking: each slot's payload is guarded by one of kStripeCount striped mutexes. No code path holds
// two of them at once (children are reached by taking a reference under the parent's lock, dropping
// the lock, then locking the child), so stripes cannot deadlock. The allocation lock guards the free
// list only and is never taken under a stripe. The reference count and the generation share one
// atomic word, so a freed value can never be revived by hvAddRef.
#include "morvel/detail/SValueData.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace morvel {

class CValueTable {
public:
    static CValueTable& Instance();

    // A new value holding the payload, one reference for the caller; 0 when out of memory or slots.
    HVALUE Create(SValueData&& data);
    bool AddRef(HVALUE handle);
    // Drops a reference; the last one frees the value and, in turn, the values it held.
    bool Release(HVALUE handle);
    // Releases each handle (used for payloads taken out of a value).
    void ReleaseAll(const std::vector<HVALUE>& handles);
    uint32_t RefCount(HVALUE handle);

    // Runs action(SValueData&) -> bool under the value's lock. False, and counted as a bad handle,
    // when the handle is null, stale or foreign.
    template <class F>
    bool With(HVALUE handle, F&& action)
    {
        SSlot* slot = Lookup(handle);
        if (slot == nullptr) {
            return false;
        }
        std::lock_guard<std::mutex> lock(Stripe(handle));
        if (!IsLive(*slot, handle)) {
            CountBadHandle(handle);
            return false;
        }
        return action(slot->data);
    }

    // A reference on a handle known to be alive (a child seen under its parent's lock).
    void AddRefHeld(HVALUE handle) { AddRef(handle); }

    void Count(uint32_t counter) { m_stats[counter].fetch_add(1, std::memory_order_relaxed); }
    uint32_t Statistics(uint32_t* counters, uint32_t count) const;

    static constexpr uint32_t kGenerationBits = 12;
    static constexpr uint32_t kGenerationMask = (1u << kGenerationBits) - 1;
    static constexpr uint32_t kIndexBits = 32 - kGenerationBits;
    static constexpr uint32_t kMaxSlots = 1u << kIndexBits;
    static constexpr uint32_t kChunkBits = 12;
    static constexpr uint32_t kChunkSize = 1u << kChunkBits;
    static constexpr uint32_t kChunkCount = kMaxSlots / kChunkSize;
    static constexpr uint32_t kStripeCount = 1024;
    static constexpr size_t kReuseReserve = 4096;

    // Next generation after a free: 1..4095, skipping those whose low octet is zero.
    static constexpr uint32_t NextGeneration(uint32_t generation)
    {
        uint32_t next = generation + 1 > kGenerationMask ? 1 : generation + 1;
        return (next & 0xFF) == 0 ? next + 1 : next;
    }

private:
    struct SSlot {
        std::atomic<uint64_t> state{uint64_t{1} << 32}; // generation << 32 | references
        SValueData data;
    };

    CValueTable() = default;

    static uint32_t IndexOf(HVALUE handle) { return handle >> kGenerationBits; }
    static uint32_t GenerationOf(HVALUE handle) { return handle & kGenerationMask; }
    static uint32_t StateGeneration(uint64_t state) { return static_cast<uint32_t>(state >> 32); }
    static uint32_t StateReferences(uint64_t state) { return static_cast<uint32_t>(state); }

    SSlot* Lookup(HVALUE handle);
    std::mutex& Stripe(HVALUE handle) { return m_stripes[IndexOf(handle) % kStripeCount]; }
    static bool IsLive(const SSlot& slot, HVALUE handle);
    void CountBadHandle(HVALUE handle);
    // One reference less; when it was the last, moves the payload into freed and frees the slot.
    bool Drop(HVALUE handle, bool& wasLast, SValueData& freed);
    bool AllocateIndex(uint32_t& index);

    std::array<std::atomic<SSlot*>, kChunkCount> m_chunks{};
    std::array<std::mutex, kStripeCount> m_stripes;
    std::mutex m_allocationLock;
    std::deque<uint32_t> m_free;  // guarded by m_allocationLock
    uint32_t m_nextFresh = 0;     // guarded by m_allocationLock
    std::array<std::atomic<uint32_t>, MORVEL_STAT_COUNT> m_stats{};
    std::atomic<uint32_t> m_alive{0};
};

} // namespace morvel
