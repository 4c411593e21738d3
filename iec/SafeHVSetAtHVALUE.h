#pragma once
// Copies a value into element index of an array of value handles, logging each failure with the
// "[HVALUE] " messages of the safe value wrappers.

#include "kit/CSafeHVALUE.h"

#include <cstdint>

// hvGetAtHVALUE, hvCopyFrom, then the element handle is released. False (logged) for a missing
// array or value, an element that cannot be had, or a copy that fails.
bool SafeHVSetAtHVALUE(const TIOApi<CIOGlobals>& log, HVALUE array, std::uint32_t index, HVALUE value);
