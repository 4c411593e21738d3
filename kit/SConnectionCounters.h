#pragma once
// One block of a channel's traffic and connection counters (see SPhysicalLayerStatistics).

#include <cstdint>

struct SConnectionCounters {
    std::uint32_t BytesSent = 0;
    std::uint32_t BytesRecv = 0;
    std::uint64_t TimeConnectedMs = 0;
    std::uint64_t TimeDisconnectedMs = 0;
    // Changes from disconnected to connected (always 0 in the Partial block).
    std::uint32_t ConnectionCount = 0;
};
