#include "iec/SIECTypeFamilyTable.h"

#include "kit/CConfigData.h"

namespace {

const SIECTypeFamily kFamilies[SIECTypeFamilyTable::kRowCount] = {
    {"SP", 14, {1, 2, 30}, 0, "IEC.TimestampFormat.SP", 2, "IEC.SendFlags.SP", 1},
    {"DP", 15, {3, 4, 31}, 0, "IEC.TimestampFormat.DP", 2, "IEC.SendFlags.DP", 1},
    {"ST", 16, {5, 6, 32}, 0, "IEC.TimestampFormat.ST", 2, "IEC.SendFlags.ST", 2},
    {"BO", 17, {7, 8, 33}, 0, "IEC.TimestampFormat.BO", 2, "IEC.SendFlags.BO", 2},
    {"MEn", 18, {9, 10, 34}, 21, "IEC.TimestampFormat.MEn", 2, "IEC.SendFlags.MEn", 2},
    {"MEs", 19, {11, 12, 35}, 0, "IEC.TimestampFormat.MEs", 2, "IEC.SendFlags.MEs", 2},
    {"MEf", 20, {13, 14, 36}, 0, "IEC.TimestampFormat.MEf", 2, "IEC.SendFlags.MEf", 2},
    {"IT", -1, {15, 16, 37}, 0, nullptr, 0, nullptr, 0},
    // The protection-event rows hold their CP24 type first and their CP56 type second.
    {"EPa", -1, {17, 38, 0}, 0, nullptr, 0, nullptr, 0},
    {"EPb", -1, {18, 39, 0}, 0, nullptr, 0, nullptr, 0},
    {"EPc", -1, {19, 40, 0}, 0, nullptr, 0, nullptr, 0},
};

}  // namespace

bool SIECTypeFamily::SelectTimeVariant(std::uint16_t& typeId, std::uint32_t format) const
{
    if (format > 2) return false;
    const std::uint16_t wanted = typeIds[format];
    for (std::uint32_t i = 0; i < 3; ++i) {
        if (i != format && typeIds[i] != 0 && typeIds[i] == typeId) {
            typeId = wanted;
            return true;
        }
    }
    return false;
}

std::uint32_t SIECTypeFamily::GetTimestampFormat(const CConfigData& settings) const
{
    return timestampFormatKey ? settings.GetNumber(timestampFormatKey, timestampFormatDefault) : 0;
}

const SIECTypeFamily* SIECTypeFamilyTable::AllRows() { return kFamilies; }

void SIECTypeFamilyTable::Fill()
{
    count = kRowCount;
    rows = kFamilies;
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
    if (!row || !row->sendFlagsKey) return EIECEventSendFlags::LowPriority;
    return static_cast<EIECEventSendFlags>(settings.GetNumber(row->sendFlagsKey, row->sendFlagsDefault));
}

bool SIECTypeFamilyTable::GetName(std::uint16_t typeId, std::string& name) const
{
    name.clear();
    const SIECTypeFamily* row = Find(typeId);
    if (!row) return false;
    name = row->name;
    return true;
}
