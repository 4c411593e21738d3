#pragma once
// The real clock: CLOCK_MONOTONIC and CLOCK_REALTIME.

#include "platform/IClock.h"

namespace platform {

class CSystemClock final : public IClock {
public:
    std::uint64_t MonotonicMicroseconds() override;
    std::int64_t UtcMicroseconds() override;

    // The one process-wide instance (what CurrentClock gives when no other clock is installed).
    static CSystemClock& Instance();
};

}  // namespace platform
