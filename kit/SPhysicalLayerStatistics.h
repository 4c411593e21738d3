#pragma once
// A channel's statistics:
// - Total: the channel object's whole life;
// - Partial: the current period. BytesSent and BytesRecv count since the last change from connected
//   to disconnected; TimeConnectedMs is the current connected period (0 while disconnected);
//   TimeDisconnectedMs the current disconnected period (0 while connected); ConnectionCount stays 0.

#include "kit/SConnectionCounters.h"

struct SPhysicalLayerStatistics {
    SConnectionCounters Total;
    SConnectionCounters Partial;
};
