#pragma once
// The host's writes of point values in the controlled roles. A value is stored in the point store
// (which filters equal values, the deadband and forced points) and, when the store takes it as a
// change, becomes a class 1 or class 2 event for the remote master, or a value for the next analog
// scan ("IEC.AnalogSendIntervalMs", read once here).
//
//   object item text ("SP:100", "MEf:7/1")  type id: the family's time variant of
//            "IEC.TimestampFormat.*"; class: the item's suffix, else "IEC.SendFlags.*" (2 for a
//            type without family)
//   N2 = 6 / 5 / 4 or 7, N3 type id, N4 IOA  class 1 / class 2 / general interrogation only; a
//            single-value or block write with element index 0
//   any other N2: not this primitive.
//
// A value is a new point value; an array ["FORCE", value] forces the point and reports the forced
// value, ["CLEAR"] releases it and reports the restored value (text compared without case).
//
// No event leaves for a point of a cyclic range, for the first value of a point while the store's
// first-write-is-current-value flag holds, or within the deadband. A write the store cannot hold
// (type id 256 or more, a type the host's table does not define or this driver does not send, or a
// value that does not encode as its type) is refused with 0x8004EF02 and queues nothing.
//
// Threads: host threads; the point store's and the class lists' locks guard what is changed.

#include "iec/EIECEventSendFlags.h"
#include "iec/app/CTagPrimitive.h"

#include <cstdint>

class CMasterStation;

class CTagSpontaneousDataSlave : public CTagPrimitive {
public:
    static constexpr std::int16_t kInterrogationOnly = 4;
    static constexpr std::int16_t kLowPriority = 5;
    static constexpr std::int16_t kHighPriority = 6;
    static constexpr std::int16_t kInterrogationOnly2 = 7;

    explicit CTagSpontaneousDataSlave(CMasterStation& station);

    HRESULT Write(HVALUE value, SIORequest* request) override;

    // One host value for the point: 0, 0x8004EF02 (refused), or another error code.
    HRESULT WriteValue(EIECEventSendFlags sendFlags, std::uint32_t typeId, std::uint32_t ioa, HVALUE value);
    // The log word of a push outcome.
    static const char* PushResultText(HRESULT result);

    std::uint32_t GetAnalogSendIntervalMs() const { return m_analogIntervalMs; }

private:
    HRESULT WriteFromBlob(HVALUE value, const SIORequest& request, bool& taken);
    // The item to report for an array value (FORCE, CLEAR): 0 with item set, or 0 with item null
    // when nothing is to be done (CLEAR of a point not forced), or an error.
    HRESULT ApplyTagCommand(std::uint32_t typeId, std::uint32_t ioa, HVALUE value, CData*& item);
    // Whether the item encodes as its type (a copy is encoded, so the item stays as it is).
    bool Encodes(const CData& item);
    // Hands the item to its class list (or the analog scan) and logs the outcome.
    void Push(EIECEventSendFlags sendFlags, HRESULT writeResult, const CData& item);

    CMasterStation& m_master;
    const std::uint32_t m_analogIntervalMs;
};
