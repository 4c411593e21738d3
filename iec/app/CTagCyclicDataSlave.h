#pragma once
// One cyclic range of a controlled station: a configured list of points whose current values go
// to the remote master every period, with cause 1 (periodic, cyclic), in class 2, instead of as
// events. Each controlled station has two (range 1 "IEC.CyclidPeriodMs" and "IEC.CyclicRange",
// range 2 "IEC.CyclicPeriodMs2" and "IEC.CyclicRange2"), whose settings are read at construction.
//
// Start (the station starts) parses the range text ("M_ME_NC_1:100-120;M_SP_NA_1:5") and starts
// the period; an empty text or a period of 0 leaves the range inactive, and so does a text that
// does not parse (logged). The station's analog scan asks IsDue and CollectIfDue on its I/O thread.
//
// Threads: Start on the thread that starts the station; Contains on host threads (the label set is
// filled once, before it is published, and only read afterwards); IsDue and CollectIfDue on the
// station's I/O thread (or a thread that unblocks the scan). Locks: the range list's own lock
// while it is parsed; the point store's lock, then the range list's, while values are collected;
// the timer's lock is a leaf.

#include "iec/app/CDataQueue.h"
#include "iec/app/CTagPrimitive.h"
#include "kit/CTimer.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <strings.h>

class CMasterStation;

class CTagCyclicDataSlave : public CTagPrimitive {
public:
    // Range 1 or 2 (any other number reads range 2's settings).
    CTagCyclicDataSlave(CMasterStation& station, std::uint32_t rangeNumber);
    ~CTagCyclicDataSlave() override;

    void Start() override;

    // The item's point label ("MEf:100") is one of the range's.
    bool Contains(const CData& item) const;
    // When the period is over: the current value of every listed point appended to out with
    // cause 1 and the listed type (points without a value as the listed item with IV set), and
    // the period starts again. Nothing otherwise.
    void CollectIfDue(CDataQueue& out);
    // Whether the period is over (the timer is left as it is, so that the collection this leads
    // to still finds the range due).
    bool IsDue();

    bool IsActive() const { return m_active.load(std::memory_order_acquire); }
    std::uint32_t GetRangeNumber() const { return m_rangeNumber; }
    std::uint32_t GetPeriodMs() const { return m_periodMs; }
    const std::string& GetRangeText() const { return m_rangeText; }
    std::size_t GetPointCount() const { return m_range.GetCount(); }

private:
    struct SNoCase {
        bool operator()(const std::string& a, const std::string& b) const { return strcasecmp(a.c_str(), b.c_str()) < 0; }
    };
    // The timer ran out: restarts it and gives true.
    bool TakeDue();

    CMasterStation& m_master;
    const std::uint32_t m_rangeNumber;
    const std::uint32_t m_periodMs;
    const std::string m_rangeText;
    CDataQueue m_range;                      // no owner; its own lock
    std::set<std::string, SNoCase> m_labels; // filled by Start before m_active is set
    std::atomic<bool> m_active{false};
    std::mutex m_timerLock;                  // leaf
    CTimer m_timer;                          // guarded by m_timerLock
};
