#pragma once

#include <cstdint>
#include <string>

// The settings record of one station: its station id (the N1 or B1 of the host's tags), name,
// link address on the wire and the common address of its ASDUs. A station copies it when it is
// created and never changes its copy.
struct SStationDataFields {
    // N1B1 = DataLinkAddress = CommonAddress = n, empty name.
    explicit SStationDataFields(std::uint32_t n = 0);
    SStationDataFields(const SStationDataFields&) = default;
    SStationDataFields& operator=(const SStationDataFields&) = default;
    virtual ~SStationDataFields() = default;

    // The name of the station's log lines: "Station %u" (link address) when link and common
    // address are equal, else "Station %u.%u" (link address, common address). Name is not part of
    // it.
    std::string DisplayName() const;

    std::uint32_t N1B1 = 0;
    std::string Name;
    std::uint32_t DataLinkAddress = 0;
    std::uint32_t CommonAddress = 0;
};
