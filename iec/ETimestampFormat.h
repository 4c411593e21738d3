#pragma once

#include <cstdint>

// The time tag of a spontaneous event of one object family ("IEC.TimestampFormat.*").
enum class ETimestampFormat : std::uint32_t {
    None = 0,  // "No timestamp": the untimed ASDU type
    Short = 1, // "Short timestamp (3 octets)": CP24Time2a
    Full = 2,  // "Full timestamp (7 octets)": CP56Time2a
};
