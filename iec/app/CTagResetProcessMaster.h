#pragma once
// The reset process primitive of a controlling station: a host write to N2 = 1105 (N3 0, N4 0) with
// the qualifier QRP (0 to 255) sends C_RP_NA_1 and waits for its activation confirmation. No
// termination is awaited.
//
// Threads: Write runs on the host thread that wrote, holding the station's application lock for the
// transaction. The last result is kept for diagnostics.

#include "iec/app/CTagPrimitive.h"

#include <atomic>
#include <cstdint>

class CTagResetProcessMaster : public CTagPrimitive {
public:
    static constexpr std::int16_t kTagN2 = 1105;

    explicit CTagResetProcessMaster(CStation& station);

    HRESULT Write(HVALUE value, SIORequest* request) override;

    // One reset-process transaction: 0 or an error code.
    HRESULT ResetProcess(std::uint32_t qrp);

    // The result of the last reset (0 before the first).
    HRESULT GetLastResult() const { return m_lastResult.load(std::memory_order_acquire); }

private:
    std::atomic<HRESULT> m_lastResult{0};
};
