#pragma once

#include <cstdint>
#include <span>

struct SProtocolName {
    std::int32_t code;
    const char* name;
};

// The eight protocol roles with their names, in the order of their codes.
std::span<const SProtocolName> ProtocolNames();

// The name of a protocol role for log lines ("IEC 870-5-104 MASTER"); "<unknown protocol code>"
// for a code outside the eight.
const char* GetProtocolName(std::int32_t protocol);
