#pragma once
// The station's diagnostic reads. Every station has one, made second, so it stands just before the
// spontaneous-data primitive at the end of the station's primitive list.
//
//   N2 = 99   the point store's write history, oldest first, as a list of rows (each an array of 8
//             values: type id, IOA, quality word, flags word, the value, its timestamp as a TIME,
//             the type's name, the cause); the history is emptied. A block read of 8 elements with
//             N3 = 0 and N4 plus the element index 0.
//   N2 = 992  1 while the station is ACTIVE, else 0.
//   N2 = 998  one link counter, N4 plus the element index: 1 FramesSent, 2 ReplyTimeouts,
//             3 ReplyErrors, 4 SendFailures, 5 Reserved. N3 = 0, a single value or a block of 1.
//   N2 = 999  the counter block, a block read of 17 elements (kCounterBlockSize; see the enum).
//   any other N2: not this primitive. A request of the wrong shape gives 0x8004E005.
//
// Threads: host threads; the history is read under the point store's lock, the link counters are
// atomic, and the process-wide object counters are read as they are.

#include "iec/app/CTagPrimitive.h"

#include <cstdint>

class CData;

class CTagStationStats : public CTagPrimitive {
public:
    static constexpr std::int16_t kHistory = 99;
    static constexpr std::int16_t kActive = 992;
    static constexpr std::int16_t kLinkCounter = 998;
    static constexpr std::int16_t kCounterBlock = 999;
    static constexpr std::uint16_t kHistoryRowSize = 8;
    static constexpr std::uint16_t kCounterBlockSize = 17;

    // The elements of the counter block.
    enum ECounter : std::uint32_t {
        kObjectsCreated = 0,     // information-object values made in the process so far
        kObjectsDestroyed = 1,   // ... and destroyed
        kObjectsUndecoded = 2,   // received objects whose elements did not decode, process-wide
        kClass1Discarded = 3,    // class 1 items a controlled station's list caps dropped (else 0)
        kClass2Discarded = 4,    // class 2 items ... dropped (else 0)
        kHistoryCount = 5,       // values in this station's point-store history
        kLibraryFirst = 6,       // 6 to 16: the value library's eleven counters, in its order
    };

    explicit CTagStationStats(CStation& station);

    HRESULT Read(HVALUE value, SIORequest* request) override;

private:
    HRESULT ReadHistory(HVALUE value, const SIORequest& request);
    HRESULT ReadLinkCounter(HVALUE value, const SIORequest& request);
    HRESULT ReadCounterBlock(HVALUE value, const SIORequest& request);
    // One history row of the item; null (logged) when the row cannot be made.
    HVALUE MakeHistoryRow(const CData& item);
};
