#pragma once
// The host's callback sink: the driver's tag cache hands it the new values of advised tags
// (IIOAdviseTag::Start). It only queues a copy of each value and returns: it never blocks on
// anything but its own short queue lock and never calls back into the driver. The host takes the
// values out on its own thread (Drain, WaitForCount).
//
// The queue is bounded: when it is full the oldest value is dropped and counted.

#include "kit/CInterfaceImpl.h"
#include "kit/IIOAdviseSink.h"
#include "kit/IOCom.h"
#include "kit/ReleaseHeldHVALUE.h"
#include "kit/TComPtr.h"
#include "morvel/morvel.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

// One value delivered for a callback; the value is the sink's own copy (null for no value).
struct SCallbackValue {
    std::uint32_t callbackId = 0;
    ReleaseHeldHVALUE value;
    std::uint32_t flags = 0;
};

class CCacheSink final : public CInterfaceImpl<IIOAdviseSink> {
public:
    static constexpr std::size_t kDefaultCapacity = 10000;

    // A new sink (one reference); null when out of memory.
    static TComPtr<CCacheSink> Create(std::size_t capacity = kDefaultCapacity);

    // Queues a copy of value (with its timestamp and quality). S_OK; E_OUTOFMEMORY when no copy could
    // be made (nothing queued).
    HRESULT OnTagValue(std::uint32_t callbackId, HVALUE value, std::uint32_t flags) override;

    // Takes every queued value out, oldest first.
    std::vector<SCallbackValue> Drain();
    // Waits until at least count values are queued or the time is up; true when they are.
    bool WaitForCount(std::size_t count, std::chrono::milliseconds timeout);
    std::size_t QueuedCount() const;
    // Values taken in since creation, and values dropped because the queue was full.
    std::uint64_t ReceivedCount() const;
    std::uint64_t DroppedCount() const;

private:
    explicit CCacheSink(std::size_t capacity) : m_capacity(capacity ? capacity : 1) {}
    ~CCacheSink() override = default;

    const std::size_t m_capacity;
    mutable std::mutex m_lock;
    std::condition_variable m_queued;
    std::deque<SCallbackValue> m_queue;
    std::uint64_t m_received = 0;
    std::uint64_t m_dropped = 0;
};
