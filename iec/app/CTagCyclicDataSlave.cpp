/*
 * Supplies the current values of a configured list of points once per period. Start parses the
 * list, derives the label set from it, starts the timer and then publishes the range through
 * m_active. After that the scan asks IsDue, and CollectIfDue restarts the period and has the point
 * store append the values. Contains answers from the label set without a lock, which works because
 * the set is not changed once the range is active.
 */
#include "iec/app/CTagCyclicDataSlave.h"

#include "iec/CIEC.h"
#include "iec/CMasterStation.h"
#include "iec/SIECPropertyTable.h"
#include "iec/app/CData.h"
#include "iec/app/CDataCache.h"
#include "iec/app/CDataCacheParser.h"
#include "kit/ELogCategory.h"

#include <new>

namespace {

constexpr const char* kTextActivated = "Cyclic Data (range #%u) activated for '%s' every %ums\r\n";
constexpr const char* kTextParseError = "Error parsing cyclic data range: %s\r\n";
constexpr int kCauseCyclic = 1;

std::uint32_t ReadPeriod(const CStation& station, std::uint32_t range)
{
    const SIECPropertyTable& table = SIECPropertyTable::Get();
    const CConfigData& config = station.GetHost().GetConfig();
    return range == 1 ? table.CyclidPeriodMs.GetNumber(config) : table.CyclicPeriodMs2.GetNumber(config);
}

std::string ReadRange(const CStation& station, std::uint32_t range)
{
    const SIECPropertyTable& table = SIECPropertyTable::Get();
    const CConfigData& config = station.GetHost().GetConfig();
    return range == 1 ? table.CyclicRange.GetString(config) : table.CyclicRange2.GetString(config);
}

} // namespace

CTagCyclicDataSlave::CTagCyclicDataSlave(CMasterStation& station, std::uint32_t rangeNumber)
    : CTagPrimitive(station), m_master(station), m_rangeNumber(rangeNumber),
      m_periodMs(ReadPeriod(station, rangeNumber)), m_rangeText(ReadRange(station, rangeNumber)), m_timer(station)
{
}

CTagCyclicDataSlave::~CTagCyclicDataSlave()
{
    m_range.RemoveAll();
}

void CTagCyclicDataSlave::Start()
{
    // The check of m_active makes a repeated Start harmless: rebuilding the labels would change
    // them under readers that take no lock.
    if (m_rangeText.empty() || m_periodMs == 0 || m_active.load(std::memory_order_acquire)) return;
    std::string error;
    bool parsed = false;
    {
        CDataQueueLock lock(m_range);
        m_range.RemoveAll();
        try {
            CDataCacheParser parser(*this);
            parsed = parser.Parse(m_range, m_rangeText, error);
            if (parsed) {
                for (const CData* item : m_range.GetList()) {
                    // A point listed twice yields one label here.
                    if (item) m_labels.insert(item->ObjectLabel());
                }
            }
        } catch (const std::bad_alloc&) {
            parsed = false;
            error = "out of memory";
            // Memory may run out halfway through the labels; a partial set must not stay behind.
            m_labels.clear();
        }
        // A text that fails halfway leaves no points, so GetPointCount does not report a range
        // that is not running.
        if (!parsed) m_range.RemoveAll();
    }
    if (!parsed) {
        Log(ELogCategory::Driver, kTextParseError, error.c_str());
        return;
    }
    {
        std::lock_guard hold(m_timerLock);
        m_timer.Start(m_periodMs);
    }
    // Comes last: the release store pairs with the acquire load in Contains, so a thread that sees
    // true also sees the complete label set.
    m_active.store(true, std::memory_order_release);
    Log(ELogCategory::Driver, kTextActivated, m_rangeNumber, m_rangeText.c_str(), m_periodMs);
}

bool CTagCyclicDataSlave::Contains(const CData& item) const
{
    if (!m_active.load(std::memory_order_acquire)) return false;
    return m_labels.count(item.ObjectLabel()) != 0;
}

bool CTagCyclicDataSlave::TakeDue()
{
    // Test and restart happen under one lock, so two threads asking at the same moment cannot both
    // take the same period.
    std::lock_guard hold(m_timerLock);
    if (!m_timer.IsRunning() || !m_timer.IsExpired()) return false;
    // The new period counts from now. With 1000 ms, a collection taken 30 ms late moves the
    // following ones by 30 ms too.
    m_timer.Start(m_periodMs);
    return true;
}

bool CTagCyclicDataSlave::IsDue()
{
    // Only a look: the collection that the caller's wake-up leads to restarts the period.
    std::lock_guard hold(m_timerLock);
    return m_timer.IsRunning() && m_timer.IsExpired();
}

void CTagCyclicDataSlave::CollectIfDue(CDataQueue& out)
{
    // The period restarts before the values are gathered, so a collection that yields nothing is
    // not repeated until the next period. An inactive range stops here because its timer does not
    // run.
    if (!TakeDue()) return;
    // The store takes its lock, then the range list's.
    CStation& station = GetStation();
    station.GetPointStore().CollectList(m_range, station.GetRecord(), out, kCauseCyclic, true);
}
