#pragma once

#include <cstdint>

// How the 101 controlled station answers user data ("IEC.RespondAckOrData").
enum class ERespondUsing : std::int32_t {
    Default = 0,
    Ack = 1,
    Data = 2,
};
