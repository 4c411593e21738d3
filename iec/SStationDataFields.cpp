/*
 * Gives a new station one number for its three ids and builds its log name, such as "Station 5.7".
 */
#include "iec/SStationDataFields.h"

#include "platform/Format.h"

SStationDataFields::SStationDataFields(std::uint32_t n) : N1B1(n), DataLinkAddress(n), CommonAddress(n) {}

std::string SStationDataFields::DisplayName() const
{
    if (DataLinkAddress == CommonAddress) return platform::Format("Station %u", DataLinkAddress);
    return platform::Format("Station %u.%u", DataLinkAddress, CommonAddress);
}
