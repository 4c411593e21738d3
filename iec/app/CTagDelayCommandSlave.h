#pragma once
// The delay acquisition command of a 101 controlled station: C_CD_NA_1 (106) is answered with a
// copy of itself (the received CP16Time2a kept), cause 7 for an activation and 45 (unknown cause,
// without the negative bit) for any other cause, at the tail of class 2; then the frame is
// answered.
//
// Threads: OnIndication runs on the station's I/O thread.

#include "iec/app/CTagPrimitive.h"

#include <atomic>
#include <cstdint>

class CMasterStation;

class CTagDelayCommandSlave : public CTagPrimitive {
public:
    static constexpr std::uint16_t kTypeDelayAcquisition = 106;

    explicit CTagDelayCommandSlave(CMasterStation& station);

    HRESULT OnIndication(const CIECFrame& frame, CData& item) override;

private:
    CMasterStation& m_owner;
};
