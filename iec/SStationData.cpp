#include "iec/SStationData.h"

#include "kit/CConfigData.h"
#include "platform/Text.h"

#include <cstdlib>
#include <string_view>

namespace {

constexpr std::string_view kEntryPrefix = "IEC.Stations(";

constexpr const char* kFields[] = {
    SStationData::kN1B1,
    SStationData::kName,
    SStationData::kDataLinkAddress,
    SStationData::kCommonAddress,
};

// The index of a setting name "IEC.Stations(<digits>).<field>", or nothing.
std::optional<std::uint32_t> IndexOfName(std::string_view name)
{
    if (!platform::StartsWithNoCase(name, kEntryPrefix)) return std::nullopt;
    std::string_view rest = name.substr(kEntryPrefix.size());
    std::uint64_t index = 0;
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') {
        index = index * 10 + static_cast<std::uint64_t>(rest[digits] - '0');
        if (index > 0xFFFFFFFFull) return std::nullopt;
        ++digits;
    }
    if (digits == 0 || digits + 1 >= rest.size() || rest[digits] != ')' || rest[digits + 1] != '.') return std::nullopt;
    return static_cast<std::uint32_t>(index);
}

} // namespace

std::string SStationData::KeyOf(const char* field, std::uint32_t index)
{
    std::string key(kEntryPrefix);
    key += std::to_string(index);
    key += ").";
    key += field;
    return key;
}

void SStationData::Load(std::uint32_t index)
{
    N1B1 = m_store->GetNumber(KeyOf(kN1B1, index).c_str(), 0);
    m_store->GetString(KeyOf(kName, index).c_str(), Name, "");
    DataLinkAddress = m_store->GetNumber(KeyOf(kDataLinkAddress, index).c_str(), 0);
    CommonAddress = m_store->GetNumber(KeyOf(kCommonAddress, index).c_str(), 0);
}

bool SStationData::EntryExists(const CConfigData& store, std::uint32_t index)
{
    for (const char* field : kFields) {
        if (store.HasSetting(KeyOf(field, index).c_str())) return true;
    }
    return false;
}

std::optional<std::uint32_t> SStationData::HighestEntryIndex(const CConfigData& store)
{
    std::optional<std::uint32_t> highest;
    for (const std::string& name : store.GetNames()) {
        const std::optional<std::uint32_t> index = IndexOfName(name);
        if (index && (!highest || *index > *highest)) highest = index;
    }
    return highest;
}

std::uint32_t SStationData::CountToWalk(const CConfigData& store, std::uint32_t count)
{
    const std::optional<std::uint32_t> highest = HighestEntryIndex(store);
    if (!highest) return 0;
    const std::uint64_t limit = static_cast<std::uint64_t>(*highest) + 1;
    return count < limit ? count : static_cast<std::uint32_t>(limit);
}
