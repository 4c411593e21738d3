#pragma once

#include <cstdint>

// The qualifier of command (QU) a command tag asks for; None leaves it to the command.
enum class EIECCommandQualifier : std::int32_t {
    None = 0,
    ShortPulse = 1,
    LongPulse = 2,
    PersistentOutput = 3,
};
