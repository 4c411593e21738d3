#pragma once

#include <cstdint>

// What a command tag does when the host writes it.
enum class EIECCommandAction : std::int32_t {
    Select = 0,
    Execute = 1,
    Deactivate = 2,
};
