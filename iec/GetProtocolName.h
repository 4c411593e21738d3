#pragma once

#include <cstdint>

// The name of a protocol role for log lines ("IEC 870-5-104 MASTER"); "<unknown protocol code>"
// for a code outside the eight.
const char* GetProtocolName(std::int32_t protocol);
