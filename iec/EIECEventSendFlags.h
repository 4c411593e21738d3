#pragma once

#include <cstdint>

// The class of a controlled station's spontaneous event ("IEC.SendFlags.*", and the send flag of a
// tag's item text).
enum class EIECEventSendFlags : std::uint32_t {
    None = 0,              // no class given (tag blobs only; no setting holds it)
    HighPriority = 1,      // class 1
    LowPriority = 2,       // class 2
    InterrogationOnly = 3, // stored, sent on general interrogation only
};
