#pragma once
// The information-type families: the monitor-direction types grouped by what they carry (SP, DP,
// ST, BO, MEn, MEs, MEf, IT and the three protection-event kinds), each with its untimed, CP24 and
// CP56 type ids and, for the seven object families, the settings that choose the controlled
// station's time tag and event class.

#include "iec/COptionProp.h"
#include "iec/EIECEventSendFlags.h"
#include "iec/ETimestampFormat.h"

#include <cstdint>
#include <string>

class CConfigData;

struct SIECTypeFamily
{
    const char* name;                   // "SP"
    std::int32_t code;                  // EIECObjectType value (14..20), or -1
    std::uint16_t typeIds[3];           // without time tag, with CP24Time2a, with CP56Time2a
    std::uint16_t extraTypeId;          // one more type of the family (M_ME_ND_1 for MEn), or 0
    const COptionProp<ETimestampFormat>* timestampFormat; // "IEC.TimestampFormat.*", or null
    const COptionProp<EIECEventSendFlags>* sendFlags;     // "IEC.SendFlags.*", or null

    // Replaces typeId by the row's id for the format (0 first, 1 second, 2 third) when typeId is one
    // of the row's other two ids; false when it is not, or the format is another value.
    bool SelectTimeVariant(std::uint16_t& typeId, ETimestampFormat format) const;
};

struct SIECTypeFamilyTable
{
    static constexpr std::uint16_t kRowCount = 11;

    std::uint16_t count = 0;
    const SIECTypeFamily* rows = nullptr;

    // The eleven rows, in the table's order (built on first use, after the settings table).
    static const SIECTypeFamily* AllRows();

    // Sets the count to 11 and the rows.
    void Fill();
    // Fill, then registers each row with the point store: store.RegisterFamily(name, code, the
    // three type ids, the extra id).
    template <class TStore>
    void Register(TStore& store)
    {
        Fill();
        for (std::uint16_t i = 0; i < count; ++i) {
            const SIECTypeFamily& row = rows[i];
            store.RegisterFamily(row.name, row.code, row.typeIds[0], row.typeIds[1], row.typeIds[2], row.extraTypeId);
        }
    }

    // The first row whose first, second or third type id equals typeId; 0 finds nothing, the extra
    // id is not searched.
    const SIECTypeFamily* Find(std::uint16_t typeId) const;
    // The row's send-flags setting; 2 (low priority) when the type has no row or the row no setting.
    EIECEventSendFlags GetSendFlags(const CConfigData& settings, std::uint16_t typeId) const;
    // Empties name, then sets it to the row's name; false (name empty) when there is no row.
    bool GetName(std::uint16_t typeId, std::string& name) const;
};
