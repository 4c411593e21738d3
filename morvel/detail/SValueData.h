#pragma once
// The payload of one value as the handle table keeps it.
#include "morvel/morvel.h"

#include <cstdint>
#include <string>
#include <vector>

namespace morvel {

constexpr uint8_t kTypeArrayBit = MORVEL_TYPE_ARRAY;
constexpr uint8_t kDefaultQuality = MORVEL_QUALITY_GOOD;
constexpr uint32_t kMaxCount = MORVEL_MAX_COUNT;
constexpr uint32_t kMaxDepth = MORVEL_MAX_DEPTH;

// One scalar or one element. Which member counts depends on the type: integer for I8..U32, real for
// R32 (holding a float) and R64, time for TIME, text for STR, child for HVAL and for the values of
// arrays of values and of lists (one reference owned by the container).
struct SCell {
    int64_t integer = 0;
    double real = 0.0;
    TIME time{};
    std::string text;
    HVALUE child = 0;
};

// A cell holding an integer, or a real.
inline SCell IntegerCell(int64_t number)
{
    SCell cell;
    cell.integer = number;
    return cell;
}
inline SCell RealCell(double number)
{
    SCell cell;
    cell.real = number;
    return cell;
}

struct SValueData {
    uint8_t type = MORVEL_TYPE_NULL;
    uint8_t quality = kDefaultQuality;
    double timestamp = 0.0;
    SCell scalar;             // types 1..11
    std::vector<SCell> cells; // arrays (0x81..0x8B) and lists (12)
};

inline bool IsArrayType(uint8_t type) { return (type & kTypeArrayBit) != 0; }
inline uint8_t ElementType(uint8_t type) { return static_cast<uint8_t>(type & ~kTypeArrayBit); }
// Types 1..8: the numbers.
inline bool IsNumberType(uint8_t type) { return type >= MORVEL_TYPE_I8 && type <= MORVEL_TYPE_R64; }
// Types a scalar or an array element may have.
inline bool IsElementType(uint8_t type) { return type >= MORVEL_TYPE_I8 && type <= MORVEL_TYPE_TIME; }
// Containers whose cells are values of their own.
inline bool HoldsValues(uint8_t type) { return type == MORVEL_TYPE_LIST || type == MORVEL_TYPE_ARRAY_HVAL; }

// The handles a payload owns (the child of a HVAL scalar, the values of an array of values or list).
inline void CollectChildren(const SValueData& data, std::vector<HVALUE>& out)
{
    if (data.type == MORVEL_TYPE_HVAL && data.scalar.child != 0) {
        out.push_back(data.scalar.child);
    }
    if (HoldsValues(data.type)) {
        for (const SCell& cell : data.cells) {
            if (cell.child != 0) {
                out.push_back(cell.child);
            }
        }
    }
}

} // namespace morvel
