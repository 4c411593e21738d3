/*
 * Converts numbers with from_chars and to_chars, which ignore the locale. Parsers first strip what
 * from_chars does not accept, then require it to consume the whole remaining text, and write the
 * result only after every check has passed. The integer parsers share two templates, one for
 * unsigned and one for signed types; the formatters share one helper with a fixed buffer.
 */
#include "platform/Numbers.h"

#include <charconv>
#include <limits>
#include <system_error>

namespace platform {

namespace {

// Strips the sign and base prefix that from_chars does not take itself. Returns false for a text that
// cannot be a number at all.
bool PrepareInteger(std::string_view& text, int& base, bool allowMinus, bool& negative)
{
    negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        if (negative && !allowMinus) {
            return false;
        }
        text.remove_prefix(1);
    }
    // The size test wants a digit after the prefix: a bare "0x" is not stripped, so parsing stops
    // at the x and the text is refused. For "+0x1F" with base 0, the sign is already gone, base
    // becomes 16 and "1F" remains.
    const bool hexPrefix = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if (base == 0) {
        base = hexPrefix ? 16 : 10;
    }
    if (base == 16 && hexPrefix) {
        text.remove_prefix(2);
    }
    // from_chars requires a base from 2 to 36, and front() below must not be called on an empty
    // text.
    if (base < 2 || base > 36 || text.empty()) {
        return false;
    }
    // from_chars would take a second sign after ours; refuse it.
    return text.front() != '+' && text.front() != '-';
}

// A minus is refused even for zero, so "-0" fails.
template <typename T>
bool ParseUnsigned(std::string_view text, T& out, int base)
{
    bool negative = false;
    if (!PrepareInteger(text, base, false, negative)) {
        return false;
    }
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size()) {
        return false;
    }
    out = value;
    return true;
}

// U is the unsigned type as wide as T. Parsing the magnitude in U leaves room for the minimum,
// whose magnitude is one above the maximum.
template <typename T, typename U>
bool ParseSigned(std::string_view text, T& out, int base)
{
    bool negative = false;
    if (!PrepareInteger(text, base, true, negative)) {
        return false;
    }
    U magnitude{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (error != std::errc() || end != text.data() + text.size()) {
        return false;
    }
    constexpr U kMaxPositive = static_cast<U>(std::numeric_limits<T>::max());
    if (negative) {
        if (magnitude > kMaxPositive + 1u) {
            return false;
        }
        // For 32 bits, "-2147483648" has magnitude 2147483648, which T cannot hold as a positive
        // value to negate, so the minimum is assigned directly.
        out = magnitude == kMaxPositive + 1u ? std::numeric_limits<T>::min() : -static_cast<T>(magnitude);
    } else {
        if (magnitude > kMaxPositive) {
            return false;
        }
        out = static_cast<T>(magnitude);
    }
    return true;
}

// Without usePrecision, both format and precision are ignored and to_chars picks the shortest
// form. A failed conversion gives an empty string.
std::string ToChars(double value, std::chars_format format, int precision, bool usePrecision)
{
    char buffer[512];
    const auto [end, error] = usePrecision
                                  ? std::to_chars(buffer, buffer + sizeof(buffer), value, format, precision)
                                  : std::to_chars(buffer, buffer + sizeof(buffer), value);
    if (error != std::errc()) {
        return std::string();
    }
    return std::string(buffer, end);
}

}  // namespace

bool ParseInt32(std::string_view text, std::int32_t& out, int base)
{
    return ParseSigned<std::int32_t, std::uint32_t>(text, out, base);
}

bool ParseUInt32(std::string_view text, std::uint32_t& out, int base) { return ParseUnsigned(text, out, base); }

bool ParseInt64(std::string_view text, std::int64_t& out, int base)
{
    return ParseSigned<std::int64_t, std::uint64_t>(text, out, base);
}

bool ParseUInt64(std::string_view text, std::uint64_t& out, int base) { return ParseUnsigned(text, out, base); }

bool ParseDouble(std::string_view text, double& out)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.front() == '+' || text.front() == '-') {
        return false;
    }
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // This also refuses "0x1p3": parsing reads the 0 and stops at the x.
    if (error != std::errc() || end != text.data() + text.size()) {
        return false;
    }
    out = negative ? -value : value;
    return true;
}

std::string FormatDouble(double value) { return ToChars(value, std::chars_format::general, 0, false); }

std::string FormatDoubleFixed(double value, int decimals)
{
    // The upper limit keeps the longest result within the buffer: a sign, 309 digits, the point
    // and 60 decimals make 371 characters.
    decimals = decimals < 0 ? 0 : (decimals > 60 ? 60 : decimals);
    return ToChars(value, std::chars_format::fixed, decimals, true);
}

std::string FormatDoubleGeneral(double value, int significantDigits)
{
    significantDigits = significantDigits < 0 ? 0 : (significantDigits > 60 ? 60 : significantDigits);
    return ToChars(value, std::chars_format::general, significantDigits, true);
}

// The result is a view into the caller's characters, not a copy, so they must outlive it. A text
// of blanks only gives an empty view.
std::string_view TrimAscii(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace platform
