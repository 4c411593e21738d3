#pragma once
// The host's reads of points, answered from the station's point store. Every station has one, made
// first, so it stands last in the station's primitive list. In the controlling roles this is how
// the host receives what the remote station sent.
//
//   object item text ("SP:100")     the point's queued events as a list (no auto reset)
//   N2 = 1, N3 type id, N4 IOA      block read: the current values of size points from N4 (plus the
//                                   element index) on, as an array of values; an empty list when
//                                   none of the points found changed since the previous read
//   N2 = 4 to 7, N3 type id, N4 IOA the point's queued events as a list; N2 = 7 adds, after each set
//                                   state of a single or double point, its reset 1 ms later
//   any other N2                    not this primitive
//
// Results: 0; 0x8004EF05 no data; 0x8004E005 N3 = 0 or (N2 = 4 to 7) a nonzero element index;
// 0x8004E007 an item address that does not fit the IOA octets.
// Threads: host threads only; the point store's lock guards what is read.

#include "iec/app/CTagPrimitive.h"

#include <cstdint>

class CTagSpontaneousDataMaster : public CTagPrimitive {
public:
    static constexpr std::int16_t kBlockRead = 1;
    static constexpr std::int16_t kFirstEventRead = 4;
    static constexpr std::int16_t kAutoResetRead = 7;

    explicit CTagSpontaneousDataMaster(CStation& station);

    HRESULT Read(HVALUE value, SIORequest* request) override;

private:
    // The item-text read; taken is false when the request carries no object blob.
    HRESULT ReadFromBlob(HVALUE value, const SIORequest& request, bool& taken);
    HRESULT ReadBlock(HVALUE value, const SIORequest& request);
};
