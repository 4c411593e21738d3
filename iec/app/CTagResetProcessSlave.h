#pragma once
// The reset process primitive of a controlled station: C_RP_NA_1 (105) from the remote master is
// confirmed (cause 7, the QRP echoed, at the tail of class 2) and written into the point store
// (type id 105, IOA 0), where the host sees the request; the driver resets nothing itself. The
// frame is always acknowledged; a cause other than 6 gets the negative answer 0x6D (unknown cause),
// a qualifier that does not read gets 0x47.
//
// Threads: OnIndication runs on the station's I/O thread.

#include "iec/app/CTagPrimitive.h"

#include <atomic>
#include <cstdint>

class CMasterStation;

class CTagResetProcessSlave : public CTagPrimitive {
public:
    static constexpr std::uint16_t kTypeResetProcess = 105;

    explicit CTagResetProcessSlave(CMasterStation& station);

    HRESULT OnIndication(const CIECFrame& frame, CData& item) override;

    // The primitive's own result for the last request (0 before the first).
    HRESULT GetLastResult() const { return m_lastResult.load(std::memory_order_acquire); }

private:
    HRESULT Refuse(const CIECFrame& frame, const CData& item, std::uint8_t cause);

    CMasterStation& m_owner;
    std::atomic<HRESULT> m_lastResult{0};
};
