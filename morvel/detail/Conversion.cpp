/*
 * Converts cells between types by way of SNumber, so no pair of types needs its own code.
 * ConvertCell copies text to text and TIME to TIME directly; for the rest CellToNumber reads the
 * source and NumberToCell checks the range and stores the result. Integers stay 64-bit integers
 * along the way, so they reach integer cells without passing through a double. Failure is reported
 * by false, with the output left as it was.
 */
#include "morvel/detail/Conversion.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace morvel {

namespace {

constexpr double kTimeLimit = 4294967296.0; // 2^32 seconds

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// False means the type is not an integer type, which sends NumberToCell on to its second switch.
bool IntegerRange(uint8_t type, int64_t& low, int64_t& high)
{
    switch (type) {
    case MORVEL_TYPE_I8: low = INT8_MIN; high = INT8_MAX; return true;
    case MORVEL_TYPE_U8: low = 0; high = UINT8_MAX; return true;
    case MORVEL_TYPE_I16: low = INT16_MIN; high = INT16_MAX; return true;
    case MORVEL_TYPE_U16: low = 0; high = UINT16_MAX; return true;
    case MORVEL_TYPE_I32: low = INT32_MIN; high = INT32_MAX; return true;
    case MORVEL_TYPE_U32: low = 0; high = UINT32_MAX; return true;
    default: return false;
    }
}

} // namespace

// Tries an integer first and a real second: " +42 " gives the integer 42, "1e3" the real 1000. An
// integer too large for int64_t, such as 9223372036854775808, also ends up as a real.
bool ParseNumber(std::string_view text, SNumber& number)
{
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    // from_chars does not accept a leading plus, so it is removed here. A second sign is refused,
    // or "+-5" would pass as -5.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
            return false;
        }
    }
    if (text.empty()) {
        return false;
    }
    const char* begin = text.data();
    const char* end = begin + text.size();
    int64_t integer = 0;
    auto [intEnd, intError] = std::from_chars(begin, end, integer, 10);
    if (intError == std::errc() && intEnd == end) {
        number = SNumber::Integer(integer);
        return true;
    }
    // Only plain decimal forms: from_chars also takes "inf" and "nan", which are not numbers here.
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) {
            return false;
        }
    }
    double real = 0.0;
    auto [realEnd, realError] = std::from_chars(begin, end, real, std::chars_format::general);
    // The whole text must be used up: "1.5.2" stops after 1.5 and fails. "1e999" fails as out of
    // range.
    if (realError != std::errc() || realEnd != end || !std::isfinite(real)) {
        return false;
    }
    number = SNumber::Real(real);
    return true;
}

bool CellToNumber(uint8_t type, const SCell& cell, SNumber& number)
{
    switch (type) {
    case MORVEL_TYPE_I8:
    case MORVEL_TYPE_U8:
    case MORVEL_TYPE_I16:
    case MORVEL_TYPE_U16:
    case MORVEL_TYPE_I32:
    case MORVEL_TYPE_U32:
        number = SNumber::Integer(cell.integer);
        return true;
    case MORVEL_TYPE_R32:
    case MORVEL_TYPE_R64:
        number = SNumber::Real(cell.real);
        return true;
    case MORVEL_TYPE_STR:
        return ParseNumber(cell.text, number);
    case MORVEL_TYPE_TIME:
        // 5 seconds and 250 milliseconds become 5.25.
        number = SNumber::Real(static_cast<double>(cell.time.seconds) + cell.time.milliseconds / 1000.0);
        return true;
    default:
        return false;
    }
}

bool NumberToCell(const SNumber& number, uint8_t type, SCell& cell)
{
    int64_t low = 0;
    int64_t high = 0;
    if (IntegerRange(type, low, high)) {
        int64_t value = number.integer;
        if (number.isReal) {
            // NaN has to be caught here, since both range comparisons below are false for it.
            if (!std::isfinite(number.real)) {
                return false;
            }
            // Rounding comes before the range check: for U8, 255.4 becomes 255 and fits, while
            // 255.5 becomes 256 and fails. The check in turn comes before the cast, because
            // casting a double outside the int64_t range is undefined.
            const double rounded = std::round(number.real);
            if (rounded < static_cast<double>(low) || rounded > static_cast<double>(high)) {
                return false;
            }
            value = static_cast<int64_t>(rounded);
        }
        if (value < low || value > high) {
            return false;
        }
        cell.integer = value;
        return true;
    }
    switch (type) {
    case MORVEL_TYPE_R32: {
        const double real = number.isReal ? number.real : static_cast<double>(number.integer);
        // Only finite values are checked, so NaN and infinities pass into an R32 cell unchanged in
        // kind.
        if (std::isfinite(real) && std::fabs(real) > static_cast<double>(std::numeric_limits<float>::max())) {
            return false;
        }
        // Going through float drops the extra precision, so the cell holds exactly what a float
        // can.
        cell.real = static_cast<double>(static_cast<float>(real));
        return true;
    }
    case MORVEL_TYPE_R64:
        cell.real = number.isReal ? number.real : static_cast<double>(number.integer);
        return true;
    case MORVEL_TYPE_TIME: {
        if (!number.isReal) {
            if (number.integer < 0 || number.integer > static_cast<int64_t>(UINT32_MAX)) {
                return false;
            }
            cell.time = TIME{static_cast<uint32_t>(number.integer), 0, 0};
            return true;
        }
        if (!std::isfinite(number.real) || number.real < 0.0 || number.real >= kTimeLimit) {
            return false;
        }
        // Rounding the total in milliseconds lets a carry reach the seconds: 1.9996 becomes 2000
        // milliseconds, stored as 2 seconds and 0 milliseconds.
        const int64_t milliseconds = std::llround(number.real * 1000.0);
        const int64_t seconds = milliseconds / 1000;
        // The same carry can pass the limit checked above: 4294967295.9996 rounds up to 4294967296
        // seconds, which no longer fits.
        if (seconds > static_cast<int64_t>(UINT32_MAX)) {
            return false;
        }
        cell.time = TIME{static_cast<uint32_t>(seconds), static_cast<uint16_t>(milliseconds % 1000), 0};
        return true;
    }
    default:
        return false;
    }
}

bool ConvertCell(uint8_t fromType, const SCell& from, uint8_t toType, SCell& to)
{
    // Numbers and TIME are not formatted as text; only a text can become a text.
    if (toType == MORVEL_TYPE_STR) {
        if (fromType != MORVEL_TYPE_STR) {
            return false;
        }
        to.text = from.text;
        return true;
    }
    // A direct copy keeps every field of the TIME, while the way through a number would rebuild it
    // with the last field set to 0.
    if (toType == MORVEL_TYPE_TIME && fromType == MORVEL_TYPE_TIME) {
        to.time = from.time;
        return true;
    }
    SNumber number;
    return CellToNumber(fromType, from, number) && NumberToCell(number, toType, to);
}

} // namespace morvel
