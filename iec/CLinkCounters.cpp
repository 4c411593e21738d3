/*
 * Sums up link transaction results in five separate atomic counters, which can be added to, zeroed
 * and read from several threads without a lock. No operation treats the five as one unit.
 */
#include "iec/CLinkCounters.h"

void CLinkCounters::Add(const STransactCounters& part)
{
    // Relaxed: each counter stands alone, and nothing else is published through them.
    m_framesSent.fetch_add(part.FramesSent, std::memory_order_relaxed);
    m_sendFailures.fetch_add(part.SendFailures, std::memory_order_relaxed);
    m_replyTimeouts.fetch_add(part.ReplyTimeouts, std::memory_order_relaxed);
    m_replyErrors.fetch_add(part.ReplyErrors, std::memory_order_relaxed);
    m_reserved.fetch_add(part.Reserved, std::memory_order_relaxed);
}

// An Add running at the same time can fall between these stores, so part of its counts may survive
// the reset.
void CLinkCounters::Reset()
{
    m_framesSent.store(0, std::memory_order_relaxed);
    m_sendFailures.store(0, std::memory_order_relaxed);
    m_replyTimeouts.store(0, std::memory_order_relaxed);
    m_replyErrors.store(0, std::memory_order_relaxed);
    m_reserved.store(0, std::memory_order_relaxed);
}

STransactCounters CLinkCounters::Read() const
{
    // The loads follow one another, so during an Add the record may include its frames sent but
    // not yet its time-outs.
    STransactCounters counters;
    counters.FramesSent = m_framesSent.load(std::memory_order_relaxed);
    counters.SendFailures = m_sendFailures.load(std::memory_order_relaxed);
    counters.ReplyTimeouts = m_replyTimeouts.load(std::memory_order_relaxed);
    counters.ReplyErrors = m_replyErrors.load(std::memory_order_relaxed);
    counters.Reserved = m_reserved.load(std::memory_order_relaxed);
    return counters;
}

bool CLinkCounters::ReadByIndex(std::uint32_t index, std::uint32_t& value) const
{
    // The statistics tag's order, which is not the record's.
    switch (index) {
    // Indexes start at 1. Index 2 gives the reply time-outs, although send failures come second in
    // the record.
    case 1: value = m_framesSent.load(std::memory_order_relaxed); return true;
    case 2: value = m_replyTimeouts.load(std::memory_order_relaxed); return true;
    case 3: value = m_replyErrors.load(std::memory_order_relaxed); return true;
    case 4: value = m_sendFailures.load(std::memory_order_relaxed); return true;
    case 5: value = m_reserved.load(std::memory_order_relaxed); return true;
    // For 0 or anything above 5, value is left untouched.
    default: return false;
    }
}
