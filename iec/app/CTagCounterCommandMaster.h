#pragma once
// Counter interrogation of a controlled station (C_CI_NA_1), the controlling side: a host write of
// the tag N2 = 3, N3 = FRZ (0-3), N4 = RQT (0-63) sends QCC = RQT + 64 * FRZ and waits for nothing;
// the confirmation and the counters come back as ordinary received data.
//
// It opens no application-layer transaction, but takes the station's I/O mutex (waiting up to the
// application time-out) for the send, so that on a 101 link its SEND/CONFIRM never runs beside a
// poll or a command and their frame count bit stays in step. On 104 a request parked until the
// window opens counts as sent.
//
// Threads: host threads; no state between calls.

#include "iec/app/CTagPrimitive.h"

#include <cstdint>

class CTagCounterCommandMaster : public CTagPrimitive {
public:
    explicit CTagCounterCommandMaster(CStation& station);

    HRESULT Write(HVALUE value, SIORequest* request) override;

    // 0, 0x8004EF01 (station not active) or 0x8004EF03 (I/O mutex not had in time, or not sent).
    HRESULT CounterInterrogation(std::uint32_t freeze, std::uint32_t request);
};
