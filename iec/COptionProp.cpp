/*
 * Supplies the starting value-to-text tables of the option settings and the fallback text for
 * values outside them. The COptionProp constructor passes T{} to AddDefaultOptions; the argument's
 * value is ignored and its type alone picks the overload. ToText and FillCombo then work from the
 * filled map, whose texts the settings table may still change.
 */
#include "iec/COptionProp.h"

#include "iec/GetProtocolName.h"
#include "platform/Format.h"

#include <initializer_list>
#include <utility>

namespace {

// Assigning through the map's index replaces the text of a value that is already present and
// leaves other entries alone.
void AddOptions(COptionTexts& options, std::initializer_list<std::pair<std::int32_t, const char*>> texts)
{
    for (const auto& [value, text] : texts) options[value] = text;
}

} // namespace

void AddDefaultOptions(COptionTexts& options, EIECProtocol)
{
    for (const SProtocolName& entry : ProtocolNames()) options[entry.code] = entry.name;
}

void AddDefaultOptions(COptionTexts& options, ETimestampFormat)
{
    AddOptions(options, {
                            {0, "No timestamp"},
                            {1, "Short timestamp (3 octets)"},
                            {2, "Full timestamp (7 octets)"},
                        });
}

void AddDefaultOptions(COptionTexts& options, ECommandHandleMode)
{
    AddOptions(options, {
                            {0, "default"},
                            {1, "disabled"},
                            {2, "pass to the application"},
                            {3, "handle automatically"},
                        });
}

void AddDefaultOptions(COptionTexts& options, EIECEventSendFlags)
{
    AddOptions(options, {
                            {1, "Send with HIGH priority"},
                            {2, "Send with LOW priority"},
                            {3, "Send on General Interrogation only"},
                        });
}

void AddDefaultOptions(COptionTexts& options, ERespondUsing)
{
    AddOptions(options, {
                            {0, "(default)"},
                            {1, "Ack"},
                            {2, "Data"},
                        });
}

void AddDefaultOptions(COptionTexts& options, int)
{
    AddOptions(options, {
                            {0, "Disabled"},
                            {1, "Enabled"},
                        });
}

std::string UnknownOptionText(std::uint32_t value)
{
    return platform::Format("??? (%u)", value);
}

// A further enumeration needs its own AddDefaultOptions overload and must be 32 bits wide, as
// CNumericProp asserts.
template class COptionProp<EIECProtocol>;
template class COptionProp<ETimestampFormat>;
template class COptionProp<ECommandHandleMode>;
template class COptionProp<EIECEventSendFlags>;
template class COptionProp<ERespondUsing>;
template class COptionProp<int>;
