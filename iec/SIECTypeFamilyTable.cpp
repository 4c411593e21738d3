/*
 * Maps a type id to its family by a linear scan over a static array of rows, then takes the send
 * flags or the name from the row found. The rows point into the settings table, which is therefore
 * built first and has to outlive them. Lookups go through the count and rows members, which stay
 * empty until Fill has run; before that Find returns null, GetSendFlags gives low priority and
 * GetName fails.
 */
#include "iec/SIECTypeFamilyTable.h"

#include "iec/SIECPropertyTable.h"
#include "kit/CConfigData.h"

namespace {

const SIECTypeFamily* BuildRows()
{
    const SIECPropertyTable& p = SIECPropertyTable::Get();
    static const SIECTypeFamily rows[SIECTypeFamilyTable::kRowCount] = {
        {"SP", 14, {1, 2, 30}, 0, &p.TimestampFormatSP, &p.SendFlagsSP},
        {"DP", 15, {3, 4, 31}, 0, &p.TimestampFormatDP, &p.SendFlagsDP},
        {"ST", 16, {5, 6, 32}, 0, &p.TimestampFormatST, &p.SendFlagsST},
        {"BO", 17, {7, 8, 33}, 0, &p.TimestampFormatBO, &p.SendFlagsBO},
        {"MEn", 18, {9, 10, 34}, 21, &p.TimestampFormatMEn, &p.SendFlagsMEn},
        {"MEs", 19, {11, 12, 35}, 0, &p.TimestampFormatMEs, &p.SendFlagsMEs},
        {"MEf", 20, {13, 14, 36}, 0, &p.TimestampFormatMEf, &p.SendFlagsMEf},
        {"IT", -1, {15, 16, 37}, 0, nullptr, nullptr},
        // The protection-event rows hold their CP24 type first and their CP56 type second.
        {"EPa", -1, {17, 38, 0}, 0, nullptr, nullptr},
        {"EPb", -1, {18, 39, 0}, 0, nullptr, nullptr},
        {"EPc", -1, {19, 40, 0}, 0, nullptr, nullptr},
    };
    return rows;
}

}  // namespace

bool SIECTypeFamily::SelectTimeVariant(std::uint16_t& typeId, ETimestampFormat timestampFormat) const
{
    const auto format = static_cast<std::uint32_t>(timestampFormat);
    // Bounds the index into typeIds before it is used.
    if (format > 2) return false;
    const std::uint16_t wanted = typeIds[format];
    for (std::uint32_t i = 0; i < 3; ++i) {
        // A zero marks an absent variant and matches nothing, and an id already in the wanted
        // format is left alone. On the SP row with format 2, type 1 becomes 30, while 30 itself
        // gives false.
        if (i != format && typeIds[i] != 0 && typeIds[i] == typeId) {
            typeId = wanted;
            return true;
        }
    }
    return false;
}

const SIECTypeFamily* SIECTypeFamilyTable::AllRows()
{
    static const SIECTypeFamily* const rows = BuildRows();
    return rows;
}

void SIECTypeFamilyTable::Fill()
{
    count = kRowCount;
    rows = AllRows();
}

const SIECTypeFamily* SIECTypeFamilyTable::Find(std::uint16_t typeId) const
{
    if (typeId == 0 || !rows) return nullptr;
    for (std::uint16_t i = 0; i < count; ++i) {
        const SIECTypeFamily& row = rows[i];
        if (row.typeIds[0] == typeId || row.typeIds[1] == typeId || row.typeIds[2] == typeId) return &row;
    }
    return nullptr;
}

EIECEventSendFlags SIECTypeFamilyTable::GetSendFlags(const CConfigData& settings, std::uint16_t typeId) const
{
    const SIECTypeFamily* row = Find(typeId);
    // Type 15 has a row without a setting, and 21 stands only in extraTypeId where Find does not
    // look, so both end here.
    if (!row || !row->sendFlags) return EIECEventSendFlags::LowPriority;
    return row->sendFlags->GetNumber(settings);
}

bool SIECTypeFamilyTable::GetName(std::uint16_t typeId, std::string& name) const
{
    name.clear();
    const SIECTypeFamily* row = Find(typeId);
    if (!row) return false;
    name = row->name;
    return true;
}
