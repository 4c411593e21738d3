#pragma once
// Numbers to and from text, independent of the process locale: the decimal point is always '.', there are
// no thousands separators, whatever LC_NUMERIC the host set (pt_BR would otherwise give "1,5").

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Parsing takes the whole text: an optional sign ('-' for the signed kinds and doubles, '+' for every kind)
// and digits, nothing before or after (no spaces: trim first when the input may have them). "1000x",
// "", "-", " 1" and out-of-range values fail and leave out unchanged. base 16 accepts an optional "0x" or
// "0X" prefix; base 0 means 10, or 16 with a "0x" prefix.
bool ParseInt32(std::string_view text, std::int32_t& out, int base = 10);
bool ParseUInt32(std::string_view text, std::uint32_t& out, int base = 10);
bool ParseInt64(std::string_view text, std::int64_t& out, int base = 10);
bool ParseUInt64(std::string_view text, std::uint64_t& out, int base = 10);
// Decimal or scientific notation ("1.5", "-2e-3", ".5", "5."), also "inf", "infinity" and "nan" in any
// case; hexadecimal floating point is refused. Out of range (1e999) fails.
bool ParseDouble(std::string_view text, double& out);

// Shortest text that reads back to the same double ("0.1", "1e+300", "-0", "inf", "nan").
std::string FormatDouble(double value);
// printf %.*f / %.*g style with '.' as decimal point (precision clamped to 0..60).
std::string FormatDoubleFixed(double value, int decimals);
std::string FormatDoubleGeneral(double value, int significantDigits);

// Strips ASCII spaces and tabs at both ends.
std::string_view TrimAscii(std::string_view text);

}  // namespace platform
