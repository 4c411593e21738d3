#pragma once
// A station's activation flags (EActivationFlags) with their lock and the reactivation timer.
// Every read-modify-write of the flags holds a CLockControl, which logs the change when it is
// released:
//
//     {
//         CActivationControl::CLockControl guard(station.GetActivation());
//         guard.Set(EActivationFlags::LinkActive);
//     }   // logs "Station 5: [alwaysactive,ACTIVE,*LINKACTIVE,activateNow]"
//
// The I/O thread reads the flags without the lock (Has, GetFlags): the word is an atomic.
// Lock order: the protocol host's station lock comes before this lock.

#include "iec/EActivationFlags.h"
#include "kit/CSafeHVALUE.h"
#include "kit/CTimer.h"
#include "platform/CCriticalSection.h"
#include "platform/CCriticalSectionLock.h"

#include <atomic>
#include <cstdint>
#include <string>

class CStation;

class CActivationControl : public CSafeHVALUE {
public:
    // The scoped guard: locks the activation control and remembers the flags; its destructor logs
    // "%s: [%s,%s,%s,%s]" when the flags differ, then unlocks.
    class CLockControl : public CSafeHVALUE {
    public:
        explicit CLockControl(CActivationControl& control);
        ~CLockControl() override;
        CLockControl(const CLockControl&) = delete;
        CLockControl& operator=(const CLockControl&) = delete;

        std::uint32_t Flags() const { return m_control.m_flags.load(std::memory_order_relaxed); }
        bool Has(EActivationFlags flag) const { return (Flags() & FlagBits(flag)) != 0; }
        void Set(EActivationFlags flag);
        void Clear(EActivationFlags flag);
        CTimer& Timer() { return m_control.m_timer; }

    private:
        platform::CCriticalSectionLock m_lock;
        CActivationControl& m_control;
        std::uint32_t m_before;
    };

    // No flags, a stopped timer; the station gives the display name of the log line.
    explicit CActivationControl(CStation& station);
    ~CActivationControl() override = default;
    CActivationControl(const CActivationControl&) = delete;
    CActivationControl& operator=(const CActivationControl&) = delete;

    // ACTIVE clear: stop the timer, set ACTIVE, clear ACTIVATENOW, true. Else false.
    bool Activate();
    // ACTIVE set and ALWAYSACTIVE clear: stop the timer, clear ACTIVE and ACTIVATENOW, true. Else
    // false. The caller that gets true calls the station's OnDeactivated.
    bool Deactivate();
    // An expired running timer sets ACTIVATENOW; then a set ACTIVATENOW is cleared (timer
    // stopped) and true returned; else false.
    bool TakeActivateNow();
    // Clears ACTIVATENOW and starts the reactivation timer.
    void StartActivateTimer(std::uint32_t milliseconds);

    // The flags, read without the lock.
    std::uint32_t GetFlags() const { return m_flags.load(std::memory_order_acquire); }
    bool Has(EActivationFlags flag) const { return (GetFlags() & FlagBits(flag)) != 0; }

    // The text of the change log line's list ("alwaysactive,*ACTIVE,linkActive,activateNow").
    static std::string DescribeChange(std::uint32_t before, std::uint32_t after);

private:
    std::atomic<std::uint32_t> m_flags{0};
    platform::CCriticalSection m_lock;
    CStation& m_station;
    CTimer m_timer;
};
