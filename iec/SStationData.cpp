/*
 * Reads one station entry from the settings store and works out how far a walk over the list has
 * to go. The bound comes from the setting names themselves: each name is parsed for an entry
 * index, the highest is kept, and the requested count is cut to that plus one. Indices below the
 * bound may have gaps, so a walker asks EntryExists before Load.
 */
#include "iec/SStationData.h"

#include "iec/SIECPropertyTable.h"
#include "kit/CConfigData.h"
#include "platform/Text.h"

#include <string_view>

namespace {

constexpr std::string_view kEntryPrefix = "IEC.Stations(";

// The index of a setting name "IEC.Stations(<digits>).<field>", or nothing.
std::optional<std::uint32_t> IndexOfName(std::string_view name)
{
    if (!platform::StartsWithNoCase(name, kEntryPrefix)) return std::nullopt;
    std::string_view rest = name.substr(kEntryPrefix.size());
    std::uint64_t index = 0;
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') {
        index = index * 10 + static_cast<std::uint64_t>(rest[digits] - '0');
        // Tested after each digit, so the 64-bit sum cannot wrap however long the run of digits
        // is.
        if (index > 0xFFFFFFFFull) return std::nullopt;
        ++digits;
    }
    // "IEC.Stations(12).N1B1" gives 12 and "IEC.Stations(12)" gives nothing. The field name is not
    // checked.
    if (digits == 0 || digits + 1 >= rest.size() || rest[digits] != ')' || rest[digits + 1] != '.') return std::nullopt;
    return static_cast<std::uint32_t>(index);
}

} // namespace

void SStationData::Load(std::uint32_t index)
{
    const SIECPropertyTable& table = SIECPropertyTable::Get();
    N1B1 = table.StationsN1B1.GetNumber(*m_store, index);
    Name = table.StationsName.GetString(*m_store, index);
    DataLinkAddress = table.StationsDataLinkAddress.GetNumber(*m_store, index);
    CommonAddress = table.StationsCommonAddress.GetNumber(*m_store, index);
}

bool SStationData::EntryExists(const CConfigData& store, std::uint32_t index)
{
    const SIECPropertyTable& table = SIECPropertyTable::Get();
    return store.HasSetting(table.StationsN1B1.FormatKey(index).c_str()) ||
           store.HasSetting(table.StationsName.FormatKey(index).c_str()) ||
           store.HasSetting(table.StationsDataLinkAddress.FormatKey(index).c_str()) ||
           store.HasSetting(table.StationsCommonAddress.FormatKey(index).c_str());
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
    // Widened first, since index 4294967295 plus one would wrap to 0 in 32 bits. With a highest
    // index of 4, a count of 4294967295 gives 5 and a count of 3 stays 3.
    const std::uint64_t limit = static_cast<std::uint64_t>(*highest) + 1;
    return count < limit ? count : static_cast<std::uint32_t>(limit);
}
