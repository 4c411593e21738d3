#pragma once
// Reads and validates the library's stream form into a value tree; never reads past its input.
#include "morvel/detail/CValueTree.h"

#include <cstddef>
#include <cstdint>

namespace morvel {

class CStreamReader {
public:
    // The whole input must be one valid stream: header, one record, nothing after it.
    static bool Read(const uint8_t* data, size_t size, SNode& root);

private:
    CStreamReader(const uint8_t* data, size_t size) : m_data(data), m_left(size) {}

    bool Record(SNode& node, uint32_t depth);
    bool Element(uint8_t type, SCell& cell, SNode* child, uint32_t depth);
    bool Count(uint32_t& count, uint32_t smallestElement);
    bool Take(void* out, size_t size);
    bool U8(uint8_t& value) { return Take(&value, 1); }
    bool U16(uint16_t& value);
    bool U32(uint32_t& value);
    bool U64(uint64_t& value);

    const uint8_t* m_data;
    size_t m_left;
    uint32_t m_budget = CValueTree::kMaxNodes;
};

} // namespace morvel
