#pragma once
// Clock synchronisation of a controlled station (C_CS_NA_1), the controlling side: sends the
// computer's local time (SU 0) and waits for the confirmation.
//
// It runs on a host write of the tag N2 = 2, N3 = 0, N4 = 0 (the value written does not matter)
// and, with "IEC.ClockSync.AutoRun", on the station's scheduler at every activation and, with
// "IEC.ClockSync.Repeat", every "IEC.ClockSync.PollTime" seconds (settings read at construction).
//
// The time is read once the command holds the station's application layer, so the wait for a
// running command does not make the time sent late.
//
// Threads: Write on host threads, Execute on the scheduler thread; both run the transaction through
// the station's application lock. Stop and the destructor must not run on the scheduler thread.

#include "iec/app/CTagPrimitive.h"

class CTagAppLayerThread;

class CTagClockSyncMaster : public CTagPrimitive {
public:
    CTagClockSyncMaster(CStation& station, CTagAppLayerThread& scheduler);
    // Stops the scheduler's thread before the primitive goes.
    ~CTagClockSyncMaster() override;

    HRESULT Write(HVALUE value, SIORequest* request) override;
    void Stop() override;
    void Execute() override;

    // The transaction: 0, 0x8004EF01 (station not active), 0x8004EF03 (not sent, no answer, or the
    // application layer not had), 0x8004EF04 (the answer's cause is not 7), or the failure to store
    // the time.
    HRESULT ClockSinchronization();

private:
    CTagAppLayerThread& m_scheduler;
};
