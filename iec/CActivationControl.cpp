/*
 * Changes a station's activation flags under a lock and logs the net effect of each locked
 * section. Each operation opens a guard that snapshots the flags, tests and edits them together
 * with the timer, and on leaving compares them with the snapshot. Activation and deactivation both
 * stop the timer and drop a pending activate-now request.
 */
#include "iec/CActivationControl.h"

#include "iec/CStation.h"
#include "kit/ELogCategory.h"

namespace {

struct SFlagWords {
    EActivationFlags flag;
    const char* set;
    const char* clear;
};

// The table order is the order of words in the log line.
constexpr SFlagWords kFlagWords[] = {
    {EActivationFlags::AlwaysActive, "ALWAYSACTIVE", "alwaysactive"},
    {EActivationFlags::Active, "ACTIVE", "active"},
    {EActivationFlags::LinkActive, "LINKACTIVE", "linkActive"},
    {EActivationFlags::ActivateNow, "ACTIVATENOW", "activateNow"},
};

} // namespace

// The lock is taken before the snapshot, so no other guard's change can slip into the comparison.
CActivationControl::CLockControl::CLockControl(CActivationControl& control)
    : CSafeHVALUE(control), m_lock(control.m_lock), m_control(control), m_before(Flags())
{
}

// The body runs before the lock member is destroyed, so the line is logged while the lock is still
// held.
CActivationControl::CLockControl::~CLockControl()
{
    const std::uint32_t after = Flags();
    if (after != m_before) {
        const std::string words = DescribeChange(m_before, after);
        Log(ELogCategory::Driver, "%s: [%s]\r\n", m_control.m_station.GetDisplayName().c_str(), words.c_str());
    }
}

void CActivationControl::CLockControl::Set(EActivationFlags flag)
{
    // Atomic even under the lock, because other threads read the word without it.
    m_control.m_flags.fetch_or(FlagBits(flag), std::memory_order_acq_rel);
}

void CActivationControl::CLockControl::Clear(EActivationFlags flag)
{
    m_control.m_flags.fetch_and(~FlagBits(flag), std::memory_order_acq_rel);
}

CActivationControl::CActivationControl(CStation& station) : CSafeHVALUE(station), m_station(station), m_timer(station)
{
}

bool CActivationControl::Activate()
{
    CLockControl guard(*this);
    if (guard.Has(EActivationFlags::Active)) return false;
    m_timer.Stop();
    guard.Set(EActivationFlags::Active);
    guard.Clear(EActivationFlags::ActivateNow);
    return true;
}

bool CActivationControl::Deactivate()
{
    CLockControl guard(*this);
    if (!guard.Has(EActivationFlags::Active) || guard.Has(EActivationFlags::AlwaysActive)) return false;
    m_timer.Stop();
    guard.Clear(EActivationFlags::Active);
    guard.Clear(EActivationFlags::ActivateNow);
    return true;
}

bool CActivationControl::TakeActivateNow()
{
    CLockControl guard(*this);
    // Expiry is noticed only when this is called. Setting and clearing the flag under one guard
    // leaves the snapshot equal, so an expiry taken here logs nothing.
    if (m_timer.IsRunning() && m_timer.IsExpired()) guard.Set(EActivationFlags::ActivateNow);
    if (!guard.Has(EActivationFlags::ActivateNow)) return false;
    guard.Clear(EActivationFlags::ActivateNow);
    // Without the stop, the same expiry would be taken again on the next call.
    m_timer.Stop();
    return true;
}

void CActivationControl::StartActivateTimer(std::uint32_t milliseconds)
{
    CLockControl guard(*this);
    // Drops an older request, which would otherwise be taken before the new delay has run.
    guard.Clear(EActivationFlags::ActivateNow);
    m_timer.Start(milliseconds);
}

std::string CActivationControl::DescribeChange(std::uint32_t before, std::uint32_t after)
{
    std::string text;
    for (const SFlagWords& word : kFlagWords) {
        const std::uint32_t bit = FlagBits(word.flag);
        if (!text.empty()) text += ',';
        // The XOR marks changed flags: gaining only LinkActive while Active gives
        // "alwaysactive,ACTIVE,*LINKACTIVE,activateNow".
        if (((before ^ after) & bit) != 0) text += '*';
        text += (after & bit) != 0 ? word.set : word.clear;
    }
    return text;
}
