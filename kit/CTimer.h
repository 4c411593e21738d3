#pragma once
// A millisecond stopwatch with a duration, on the platform's performance counter (the clock seam,
// so tests drive it with a manual clock). Expiry does not stop the timer: its user stops or
// restarts it. A named timer logs its starts, stops and expiries under category DRIVER; the
// timers of the driver are unnamed and log nothing.
//
// Not locked: a timer belongs to one owner, which serialises its use.

#include "kit/CSafeHVALUE.h"

#include <cstdint>

class CTimer : public CSafeHVALUE {
public:
    // Shares the owner's globals; start count = now, not running, duration 0. name must outlive
    // the timer (a literal); null for an unnamed timer.
    explicit CTimer(const TIOApi<CIOGlobals>& owner, const char* name = nullptr);
    ~CTimer() override = default;

    // Runs the timer for milliseconds from now.
    void Start(std::uint32_t milliseconds);
    void Stop();
    // Milliseconds since the last start (or construction), whether running or not.
    double Elapsed() const;
    // True while running once the elapsed whole milliseconds reach the duration.
    bool IsExpired() const;

    bool IsRunning() const { return m_running; }
    std::uint32_t GetDuration() const { return m_duration; }
    const char* GetName() const { return m_name; }

private:
    std::uint64_t m_startCount = 0;
    bool m_running = false;
    std::uint32_t m_duration = 0;
    const char* m_name = nullptr;
};
