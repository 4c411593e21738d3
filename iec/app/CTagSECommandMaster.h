#pragma once
// The select/execute primitive of a controlling station: a host write to a command tag becomes a
// single, double, regulating-step, set-point or bitstring command (type ids 45 to 51, 58 to 64 with
// time tag), sent as one application-layer transaction whose confirmation (and, for an execute,
// termination) is checked.
//
// Numeric tags: N2 = 10 * (QU + 1) + action (10-12, 20-22, 30-32, 40-42; action 0 select, 1 execute,
// 2 cancel), N3 the type id, N4 the IOA (plus the element index, modulo 65536). A command item text
// ("SEnt:5.Execute(ShortPulse)") decides by its parse blob, whatever N2 says.
//
// Answers, compared on the whole cause octet (a negative confirmation 0x47 is a mismatch):
//   select   7;
//   execute  7, then 10 (unless "IEC.CommandExecute.DontWaitACTTERM"), or 10 alone;
//   cancel   9.
// The value is sent as the host gave it (with its timestamp); the element codecs of the type turn
// it into the command's state or set-point.
//
// Threads: Write runs on the host thread that wrote; the transaction holds the station's
// application lock until the answers arrive or time out. The last result is kept for diagnostics.

#include "iec/app/CTagPrimitive.h"

#include <atomic>
#include <cstdint>

class CTagSECommandMaster : public CTagPrimitive {
public:
    enum class EAction : std::int32_t { Select = 0, Execute = 1, Cancel = 2 };

    explicit CTagSECommandMaster(CStation& station);

    HRESULT Write(HVALUE value, SIORequest* request) override;

    // One select/execute/cancel transaction: 0 or an error code.
    HRESULT Command(std::int32_t action, std::uint32_t qu, std::uint32_t typeId, std::uint32_t ioa, HVALUE value);

    // The result of the last command (0 before the first).
    HRESULT GetLastResult() const { return m_lastResult.load(std::memory_order_acquire); }

private:
    HRESULT WriteFromBlob(HVALUE value, SIORequest* request, bool& taken);
    HRESULT Finish(HRESULT result);

    std::atomic<HRESULT> m_lastResult{0};
};
