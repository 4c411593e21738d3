#pragma once
// The select/execute primitive of a controlled station: commands received from the remote master
// (type ids 45 to 51, 58 to 64) are acknowledged, written into the point store as a four-element
// array [value, cause octet, S/E, QU or QL] for the host, and answered by "IEC.CommandHandleMode
// .SelectExecute":
//   0, 2  the host answers: it writes the array back (cause 7, 9, 10 or a negative one) to the
//         command's tag (N2 4 to 7, N3 the type id, N4 the IOA, or an object item text);
//   1     disabled: a negative confirmation (0x47, or 0x49 for a deactivation);
//   3     answered here: select 7; execute 7 then 10; cancel 9.
// A command with a cause other than 6 or 8 gets 0x6D (unknown cause, negative). Answers go to the
// tail of the class 2 list.
//
// Threads: OnIndication runs on the station's I/O thread; Write (the host's answer) on a host
// thread, and only appends to the class 2 list, whose own lock serialises it with the I/O thread.

#include "iec/app/CTagPrimitive.h"

#include <atomic>
#include <cstdint>

class CMasterStation;

class CTagSECommandSlave : public CTagPrimitive {
public:
    explicit CTagSECommandSlave(CMasterStation& station);

    // Type ids 45 to 51 and 58 to 64.
    static bool IsCommandType(std::uint32_t typeId);
    // Types 48 to 51 and 61 to 64 carry a real value and QL; the others an integer and QU.
    static bool IsSetPointColumn(std::uint32_t typeId);

    HRESULT Write(HVALUE value, SIORequest* request) override;
    HRESULT OnIndication(const CIECFrame& frame, CData& item) override;

    // Stores the command for the host and answers it as the mode says; on failure negativeCause is
    // the cause of the negative reply.
    HRESULT HandleCommand(CData& item, std::uint8_t& negativeCause);
    // The host's answer: a new command item from the four-element array, at the tail of class 2.
    HRESULT SendResponse(std::uint32_t typeId, std::uint32_t ioa, HVALUE value);

    // The result of the last received command (0 before the first).
    HRESULT GetLastResult() const { return m_lastResult.load(std::memory_order_acquire); }

private:
    HRESULT StoreForHost(const CData& item);

    CMasterStation& m_owner;
    std::atomic<HRESULT> m_lastResult{0};
};
