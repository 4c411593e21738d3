#pragma once
// Interrogation from a remote controlling station (C_IC_NA_1), the controlled side. A general
// interrogation (cause 6, IOA 0, QOI 20) is answered through the class 2 list: the confirmation,
// the point store's interrogation answer (cause 20; the pre-defined list when one is loaded), the
// termination. A pending answer of an earlier interrogation is dropped first, and the analog scan
// is blocked while measured values of the answer are still queued (the termination unblocks it as
// it leaves). Group interrogations (QOI 21 to 36) are refused with a negative confirmation; a
// deactivation is confirmed; any other cause gets 0x6D (unknown cause, negative).
//
// With "IEC.InterrogationRemoveTimestamp" the answer carries the untimed types.
//
// Threads: the station's I/O thread. The answer is built under the station's scan lock, then the
// scratch list's lock, with the point store's lock taken inside them (docs/locks.md).

#include "iec/app/CTagPrimitive.h"

class CMasterStation;

class CTagGeneralInterrogationSlave : public CTagPrimitive {
public:
    explicit CTagGeneralInterrogationSlave(CMasterStation& station);

    // 1 for an item not of type 100; 0x8004EF02 when its qualifier is no number; else the station's
    // answer to the request frame.
    HRESULT OnIndication(const CIECFrame& frame, CData& item) override;

private:
    void AnswerGeneralInterrogation();

    CMasterStation& m_station;
};
