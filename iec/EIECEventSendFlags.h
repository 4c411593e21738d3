#pragma once

#include <cstdint>

// The class of a controlled station's spontaneous event when the tag gives none ("IEC.SendFlags.*").
enum class EIECEventSendFlags : std::int32_t {
    HighPriority = 1,             // class 1
    LowPriority = 2,              // class 2
    GeneralInterrogationOnly = 3, // not spontaneous: sent on general interrogation only
};
