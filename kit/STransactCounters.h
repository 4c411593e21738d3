#pragma once
// What one send-and-receive transaction of a channel (IIOInterface::Transact) counted.

#include <cstdint>

struct STransactCounters {
    std::uint32_t FramesSent = 0;
    // The write failed, or the request was refused or cancelled.
    std::uint32_t SendFailures = 0;
    // Reading the reply timed out (kIOErrTimeout).
    std::uint32_t ReplyTimeouts = 0;
    // Reading the reply failed otherwise.
    std::uint32_t ReplyErrors = 0;
    // Always 0.
    std::uint32_t Reserved = 0;
};
