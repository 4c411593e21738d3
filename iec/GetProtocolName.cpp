/*
 * Gives the display names of the protocol roles, as a list or by code, both from one constant
 * table.
 */
#include "iec/GetProtocolName.h"

namespace {

// The codes must match the values of EIECProtocol.
constexpr SProtocolName kNames[] = {
    {101, "IEC 870-5-101 MASTER (unbalanced)"},
    {102, "IEC 870-5-102 MASTER (unbalanced)"},
    {104, "IEC 870-5-104 MASTER"},
    {1001, "IEC 870-5-102 MASTER (unbalanced) - ZIV extensions"},
    {1002, "IEC 870-5-101 SLAVE (unbalanced)"},
    {1003, "IEC 870-5-101 MASTER (balanced)"},
    {1004, "IEC 870-5-101 SLAVE (balanced)"},
    {1005, "IEC 870-5-104 SLAVE"},
};

} // namespace

std::span<const SProtocolName> ProtocolNames() { return kNames; }

const char* GetProtocolName(std::int32_t protocol)
{
    for (const SProtocolName& entry : kNames) {
        if (entry.code == protocol) return entry.name;
    }
    // Never null, so callers can pass the result straight to a log format.
    return "<unknown protocol code>";
}
