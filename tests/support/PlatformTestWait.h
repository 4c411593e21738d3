#pragma once
// Waiting in tests for a condition that another thread makes true, with a generous bound, so a bug shows
// as a failed expectation instead of a hung test.

#include "platform/ThisThread.h"

#include <chrono>
#include <cstdint>

namespace platform::test {

// Polls condition (yielding, then sleeping 1 ms between tries) until it holds or boundMs passed.
// Returns the last value of the condition.
template <typename Condition>
bool WaitUntil(Condition condition, std::uint32_t boundMs = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    for (int tries = 0;; ++tries) {
        if (condition()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= end) {
            return condition();
        }
        if (tries < 1000) {
            YieldThread();
        } else {
            SleepMs(1);
        }
    }
}

}  // namespace platform::test
