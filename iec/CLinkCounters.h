#pragma once
// The link counters of one station: the sum of the counters of every transaction that the station
// sent or transacted through the protocol host. A host command (on a host thread), the station's
// I/O thread and the host's statistics reads meet here, so each counter is added and read
// atomically; a read of all five is a snapshot of each, not of the five together.
//
//     STransactCounters counters;
//     const HRESULT hr = host.Transact(frame, reply, &counters);
//     station.GetLinkCounters().Add(counters);

#include "kit/STransactCounters.h"

#include <atomic>
#include <cstdint>

class CLinkCounters {
public:
    // The numbers of the statistics tag (N2 = 998, N4): 1 FramesSent, 2 ReplyTimeouts,
    // 3 ReplyErrors, 4 SendFailures, 5 Reserved.
    static constexpr std::uint32_t kFirstIndex = 1;
    static constexpr std::uint32_t kLastIndex = 5;

    CLinkCounters() = default;
    CLinkCounters(const CLinkCounters&) = delete;
    CLinkCounters& operator=(const CLinkCounters&) = delete;

    // Adds one transaction's counters (each counter wraps at 2^32).
    void Add(const STransactCounters& part);
    // All five back to 0.
    void Reset();
    // The five counters now.
    STransactCounters Read() const;
    // The counter of a statistics number (kFirstIndex to kLastIndex); false for any other number.
    bool ReadByIndex(std::uint32_t index, std::uint32_t& value) const;

private:
    std::atomic<std::uint32_t> m_framesSent{0};
    std::atomic<std::uint32_t> m_sendFailures{0};
    std::atomic<std::uint32_t> m_replyTimeouts{0};
    std::atomic<std::uint32_t> m_replyErrors{0};
    std::atomic<std::uint32_t> m_reserved{0};
};
