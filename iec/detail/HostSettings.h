/*
 * Pairs the names of protocol settings with the numbers meant to apply when a setting is absent,
 * so that readers can share one default. The constants are inline, so all sources that include
 * them refer to the same objects.
 */
#pragma once
// The protocol settings that the protocol host reads, with their defaults.

#include <cstdint>

namespace iec_detail {

struct SNumberSetting {
    const char* key;
    std::uint32_t defaultValue;
};

inline constexpr SNumberSetting kProtocol{"IEC.Protocol", 101};
inline constexpr SNumberSetting kLinkLayerStartsDisabled{"IEC.LinkLayerStartsDisabled", 0};
inline constexpr SNumberSetting kDefaultSlaveAddress{"IEC.DefaultSlaveAddress", 0};
inline constexpr SNumberSetting kOctetsSlaveAddress{"IEC.Octets.SlaveAddress", 1};
// Defaults are unsigned, so -1 is written as the value with all 32 bits set.
inline constexpr SNumberSetting kOctetsCommonAddress{"IEC.Octets.CommonAddress", 0xFFFFFFFFu}; // -1
inline constexpr SNumberSetting kOctetsCot{"IEC.Octets.COT", 1};
inline constexpr SNumberSetting kOctetsInfoObject{"IEC.Octets.INFOOBJ", 2};
inline constexpr SNumberSetting kListenMode{"IEC.ListenMode", 0};
inline constexpr SNumberSetting kLinkRetries{"IEC.LinkRetries", 0};
inline constexpr SNumberSetting kEnableCommonAddress{"IEC.EnableCommonAddress", 0};
inline constexpr SNumberSetting kCommonAddress{"IEC.CommonAddress", 0};
inline constexpr SNumberSetting kUseFixedList{"IEC.Stations.UseFixedList", 0};
inline constexpr SNumberSetting kStationsCount{"IEC.Stations.Count", 0};
inline constexpr SNumberSetting kFirstWriteIsCurrentValue{"IEC.FirstWriteIsCurrentValue", 0};
// No default is paired with this key; its reader has to supply one.
inline constexpr const char* kAnalogDeadbandKey = "IEC.AnalogDeadband";

} // namespace iec_detail
