#pragma once
// Conversions between the value types: numbers, numeric texts and TIME.
#include "morvel/detail/SValueData.h"

#include <cstdint>
#include <string_view>

namespace morvel {

// A number on its way from one type to another: an integer, or a real.
struct SNumber {
    bool isReal = false;
    int64_t integer = 0;
    double real = 0.0;

    static SNumber Integer(int64_t value) { return SNumber{false, value, 0.0}; }
    static SNumber Real(double value) { return SNumber{true, 0, value}; }
};

// The whole text, blanks around it allowed, as a decimal integer or real in the C locale.
bool ParseNumber(std::string_view text, SNumber& number);

// The number a cell of the given type holds: numbers as they are, texts parsed, TIME as seconds plus
// milliseconds / 1000. False for other types and texts that are not numbers.
bool CellToNumber(uint8_t type, const SCell& cell, SNumber& number);

// Stores the number into a cell of the given number type (1..8) or TIME (11), range-checked: reals
// into integers round to nearest (halves away from zero), NaN and infinities fail there; a finite
// real beyond the float range fails as R32; a TIME needs 0 <= seconds < 2^32 and is rounded to the
// millisecond.
bool NumberToCell(const SNumber& number, uint8_t type, SCell& cell);

// Converts a cell of one element type into another (the getters' rule): numbers, texts and TIME
// through NumberToCell; TIME to TIME and text to text as they are.
bool ConvertCell(uint8_t fromType, const SCell& from, uint8_t toType, SCell& to);

} // namespace morvel
