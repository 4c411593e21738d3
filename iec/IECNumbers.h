#pragma once
// Small number helpers of the element codecs.

#include "morvel/morvel.h"

#include <cstdint>

// floor(x + 0.499999999) for x > 0, ceil(x - 0.499999999) for x < 0, 0 for 0: an exact half rounds
// toward zero (12.5 gives 12, -12.5 gives -12).
double RoundToNearest(double x);

// Day of week of a date, 1 Monday to 7 Sunday; 0 for a date with month or day 0.
std::uint8_t IECDayOfWeek(std::uint32_t year, std::uint32_t month, std::uint32_t day);

// The year of a two-digit year field: 2000 plus the field below 70, else 1900 plus it.
constexpr std::uint32_t IECFullYear(std::uint32_t field) { return field < 70 ? 2000 + field : 1900 + field; }

// Writes an unsigned number into element index of a value in the value's present type (the kind
// its type table entry gave it), so that a boolean stays an 8-bit number. A value of no numeric
// type (null, a time, an array of values' null element) takes the number as unsigned 32-bit.
bool SetUnsignedKeepingKind(HVALUE value, std::uint32_t index, std::uint32_t number);
// The same for a signed number.
bool SetSignedKeepingKind(HVALUE value, std::uint32_t index, std::int32_t number);
