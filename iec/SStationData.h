#pragma once
// One entry of the fixed station list, read from a settings store. Entry i is kept as the four
// settings "IEC.Stations(i).N1B1", "IEC.Stations(i).Name", "IEC.Stations(i).DataLinkAddress" and
// "IEC.Stations(i).CommonAddress".
//
// Which entries exist: "IEC.Stations.Count" says how many there are, but a stray count (a damaged
// file, a count of 4294967295) must not make a start walk billions of absent entries. So whoever
// walks the list walks at most to the highest entry index present in the store plus one
// (CountToWalk), and skips an entry none of whose four settings is present (EntryExists). The
// protocol host's start and the station list page use the same rule.

#include "iec/SStationDataFields.h"

#include <cstdint>
#include <optional>
#include <string>

class CConfigData;

struct SStationData : SStationDataFields {
    explicit SStationData(const CConfigData& store) : m_store(&store) {}

    // Fills the four fields from entry index (absent numbers read 0, an absent name empty).
    void Load(std::uint32_t index);

    // True when at least one of the entry's four settings is in the store.
    static bool EntryExists(const CConfigData& store, std::uint32_t index);
    // The highest entry index that has a setting in the store, or nothing.
    static std::optional<std::uint32_t> HighestEntryIndex(const CConfigData& store);
    // How many entries to walk for a count: the count, at most the highest index present plus one.
    static std::uint32_t CountToWalk(const CConfigData& store, std::uint32_t count);

private:
    const CConfigData* m_store;
};
