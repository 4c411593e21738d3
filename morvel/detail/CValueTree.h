#pragma once
// A detached copy of a value and everything it holds, used by deep copies and by the stream form.
#include "morvel/detail/SValueData.h"

#include <cstdint>
#include <vector>

namespace morvel {

// One value of a tree. For a HVAL value children[0] is the held value; for an array of values or a
// list children[i] is element i (the cells then carry no handles).
struct SNode {
    uint8_t type = MORVEL_TYPE_NULL;
    uint8_t quality = MORVEL_QUALITY_GOOD;
    double timestamp = 0.0;
    SCell scalar;
    std::vector<SCell> cells;
    std::vector<SNode> children;
};

class CValueTree {
public:
    // Most values one tree may hold (shared values count once per place they occur).
    static constexpr uint32_t kMaxNodes = 1u << 20;

    // Snapshot of the value as it is now. Each value is read under its own lock; false for a stale
    // handle, nesting deeper than kMaxDepth, or more than kMaxNodes values.
    static bool Take(HVALUE handle, SNode& node);

    // The payload for a new root: the held values become new values. On failure nothing is left
    // allocated.
    static bool Build(SNode&& node, SValueData& data);

private:
    static bool Take(HVALUE handle, SNode& node, uint32_t depth, uint32_t& budget);
};

} // namespace morvel
