/*
 * Rounds measured numbers, finds the weekday of a date and stores integers in value handles
 * without changing their type where possible. Both public setters widen their number to long long
 * and share SetKeepingKind, which finds the type to write and steps into the child of an array of
 * values. SetInType then checks the range and writes; only a scalar that refuses the number is
 * given a new type.
 */
#include "iec/IECNumbers.h"

#include <cmath>
#include <limits>

// 2.6 gives floor(3.099999999) = 3 and 2.5 gives floor(2.999999999) = 2. NaN fails both
// comparisons and gives 0.
double RoundToNearest(double x)
{
    if (x > 0) return std::floor(x + 0.499999999);
    if (x < 0) return std::ceil(x - 0.499999999);
    return 0;
}

std::uint8_t IECDayOfWeek(std::uint32_t year, std::uint32_t month, std::uint32_t day)
{
    if (month < 1 || month > 12 || day < 1) return 0;
    // Sakamoto's method: 0 Sunday .. 6 Saturday.
    static const int kOffsets[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    // January and February count with the year before, so that a leap day shifts only the dates
    // from March on.
    int y = static_cast<int>(year);
    if (month < 3) y -= 1;
    // For 31 December 2023 the sum is 2023 + 505 - 20 + 5 + 4 + 31 = 2548, which leaves 0, a
    // Sunday, returned as 7.
    const int w = (y + y / 4 - y / 100 + y / 400 + kOffsets[month - 1] + static_cast<int>(day)) % 7;
    return static_cast<std::uint8_t>(w == 0 ? 7 : w);
}

namespace {

template <class T>
bool Fits(long long v)
{
    return v >= static_cast<long long>(std::numeric_limits<T>::min()) &&
           v <= static_cast<long long>(std::numeric_limits<T>::max());
}

// The range test stands left of each integer write, so a number that does not fit, such as 300 for
// U8, leaves the value untouched.
bool SetInType(HVALUE value, std::uint32_t type, std::uint32_t index, long long v)
{
    switch (type) {
    case MORVEL_TYPE_I8:
        return Fits<std::int8_t>(v) && hvSetAtI8(value, index, static_cast<std::int8_t>(v));
    case MORVEL_TYPE_U8:
        return Fits<std::uint8_t>(v) && hvSetAtU8(value, index, static_cast<std::uint8_t>(v));
    case MORVEL_TYPE_I16:
        return Fits<std::int16_t>(v) && hvSetAtI16(value, index, static_cast<std::int16_t>(v));
    case MORVEL_TYPE_U16:
        return Fits<std::uint16_t>(v) && hvSetAtU16(value, index, static_cast<std::uint16_t>(v));
    case MORVEL_TYPE_I32:
        return Fits<std::int32_t>(v) && hvSetAtI32(value, index, static_cast<std::int32_t>(v));
    case MORVEL_TYPE_U32:
        return Fits<std::uint32_t>(v) && hvSetAtU32(value, index, static_cast<std::uint32_t>(v));
    case MORVEL_TYPE_R32:
        return hvSetAtR32(value, index, static_cast<float>(v));
    case MORVEL_TYPE_R64:
        return hvSetAtR64(value, index, static_cast<double>(v));
    default:
        return false;
    }
}

bool SetKeepingKind(HVALUE value, std::uint32_t index, long long v)
{
    std::uint32_t type = hvGetType(value);
    const bool array = (type & MORVEL_TYPE_ARRAY) != 0;
    if (array) {
        const std::uint32_t element = type & ~static_cast<std::uint32_t>(MORVEL_TYPE_ARRAY);
        if (element == MORVEL_TYPE_HVAL) {
            HVALUE child = 0;
            if (!hvGetAtHVALUE(value, index, &child)) return false;
            // The child is a value of its own, so its index is 0. Its handle is released whether
            // or not the write succeeds.
            const bool ok = SetKeepingKind(child, 0, v);
            hvRelease(child);
            return ok;
        }
        type = element;
    } else if (index != 0) {
        return false;
    }
    if (SetInType(value, type, index, v)) return true;
    // An array element cannot change type alone, so 300 fails in a U8 array, while a U8 scalar
    // goes on and becomes U32.
    if (array) return false;
    // A scalar of another type, or a number its kind cannot hold, takes the number as it is.
    if (v < 0) return Fits<std::int32_t>(v) && hvSetI32(value, static_cast<std::int32_t>(v));
    return Fits<std::uint32_t>(v) && hvSetU32(value, static_cast<std::uint32_t>(v));
}

}  // namespace

bool SetUnsignedKeepingKind(HVALUE value, std::uint32_t index, std::uint32_t number)
{
    return SetKeepingKind(value, index, static_cast<long long>(number));
}

bool SetSignedKeepingKind(HVALUE value, std::uint32_t index, std::int32_t number)
{
    return SetKeepingKind(value, index, static_cast<long long>(number));
}
