#pragma once
// The special tags (N1 = -1, N2 = 0, N3 = 0, N4 as below) the channel tests read through the host.

#include <cstdint>

constexpr std::uint16_t kTagChannelState = 2;
constexpr std::uint16_t kTagTotalBytesSent = 1000;
constexpr std::uint16_t kTagTotalBytesRecv = 1001;
constexpr std::uint16_t kTagTotalConnectionCount = 1004;
constexpr std::uint16_t kTagPartialBytesSent = 1100;
constexpr std::uint16_t kTagPartialBytesRecv = 1101;
