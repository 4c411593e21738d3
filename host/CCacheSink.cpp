/*
 * Hands tag values from the thread that delivers them to the host's through a bounded queue under
 * one mutex. OnTagValue makes its copy before it takes the lock and signals after leaving it.
 * Drain swaps the whole queue out, so its entries are moved to the result without holding up a
 * delivery.
 */
#include "host/CCacheSink.h"

#include <new>
#include <utility>

TComPtr<CCacheSink> CCacheSink::Create(std::size_t capacity)
{
    return TComPtr<CCacheSink>::Attach(new (std::nothrow) CCacheSink(capacity));
}

HRESULT CCacheSink::OnTagValue(std::uint32_t callbackId, HVALUE value, std::uint32_t flags)
{
    SCallbackValue item;
    item.callbackId = callbackId;
    item.flags = flags;
    // A null value is queued too, with an empty holder; a failed copy never gets that far.
    if (value) {
        item.value.Reset(hvCloneOf(value)); // deep copy with timestamp and quality
        if (!item.value) return E_OUTOFMEMORY;
    }
    SCallbackValue dropped; // released after the lock
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // With capacity 3 and 1, 2, 3 queued, a fourth value leaves 2, 3, 4; received is then 4,
        // dropped 1.
        if (m_queue.size() >= m_capacity) {
            dropped = std::move(m_queue.front());
            m_queue.pop_front();
            ++m_dropped;
        }
        m_queue.push_back(std::move(item));
        ++m_received;
    }
    m_queued.notify_all();
    return S_OK;
}

std::vector<SCallbackValue> CCacheSink::Drain()
{
    std::deque<SCallbackValue> taken;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        taken.swap(m_queue);
    }
    std::vector<SCallbackValue> out;
    out.reserve(taken.size());
    for (SCallbackValue& v : taken) out.push_back(std::move(v));
    return out;
}

bool CCacheSink::WaitForCount(std::size_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_lock);
    // A count above the capacity can never be reached and waits out the timeout.
    return m_queued.wait_for(lock, timeout, [&] { return m_queue.size() >= count; });
}

std::size_t CCacheSink::QueuedCount() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_queue.size();
}

std::uint64_t CCacheSink::ReceivedCount() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_received;
}

std::uint64_t CCacheSink::DroppedCount() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_dropped;
}
