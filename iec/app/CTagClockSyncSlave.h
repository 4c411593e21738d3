#pragma once
// Clock synchronisation from a remote controlling station (C_CS_NA_1), the controlled side. The
// frame is acknowledged, and a reply goes to the class 2 list: the confirmation (cause 7) or the
// negative one (0x47), or cause 45 for a command with any cause octet but 6 (a test-flagged 0x86
// included). What happens to the time is "IEC.CommandHandleMode.ClockSync":
//   0, 1  refused ("command is disabled"): 0x47 carrying the received time; the default;
//   2     passed to the host: the time goes to the point store (type 103, IOA 0), the reply is
//         cause 7 with the local time; the computer's clock is untouched;
//   3     handled: as 2, and the computer's clock is set through the platform clock seam
//         (platform::SetLocalTime). A time that does not exist locally (the hour skipped at the
//         start of summer time) or that the system refuses (EPERM without CAP_SYS_TIME) is not
//         set: "execution failed" and 0x47. Every attempt logs the time before and the time set.
// The received SU bit picks the occurrence of a local time that comes twice (the autumn hour).
//
// Threads: the station's I/O thread. No state between calls.

#include "iec/app/CTagPrimitive.h"

class CMasterStation;

class CTagClockSyncSlave : public CTagPrimitive {
public:
    explicit CTagClockSyncSlave(CMasterStation& station);

    // 1 for an item not of type 103; 0x8004EF04 (the frame refused) for a time that cannot be
    // used; else the acknowledgement's failure, or 0.
    HRESULT OnIndication(const CIECFrame& frame, CData& item) override;

private:
    CMasterStation& m_station;
};
