#pragma once

#include <cstdint>

// How a controlled station handles a received command ("IEC.CommandHandleMode.*"). Default means the
// behaviour that the setting's option 0 text names.
enum class ECommandHandleMode : std::int32_t {
    Default = 0,
    Disabled = 1,
    PassToApplication = 2,
    HandleAutomatically = 3,
};
