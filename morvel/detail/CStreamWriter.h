#pragma once
// Writes a value tree in the library's stream form (version 1, little-endian; docs/morvel.md).
#include "morvel/detail/CValueTree.h"

#include <cstdint>

namespace morvel {

constexpr uint8_t kStreamMagic[4] = {'M', 'R', 'V', 'L'};
constexpr uint8_t kStreamVersion = 1;
constexpr uint32_t kStreamHeaderSize = 12;
constexpr uint32_t kRecordHeaderSize = 12;
constexpr uint64_t kStreamMaxSize = uint64_t{1} << 31;

// Octets of one element of the given type without its record header (texts and values vary).
uint32_t FixedElementSize(uint8_t type);

class CStreamWriter {
public:
    // Octets of the whole stream (header included); 0 when above kStreamMaxSize.
    static uint32_t Size(const SNode& root);
    // Writes the stream; returns the octets written, 0 when the buffer is too small.
    static uint32_t Write(const SNode& root, uint8_t* buffer, uint32_t capacity);

private:
    explicit CStreamWriter(uint8_t* out) : m_out(out) {}

    static uint64_t RecordSize(const SNode& node);
    static uint64_t ElementSize(uint8_t type, const SCell& cell, const SNode* child);
    void Record(const SNode& node);
    void Element(uint8_t type, const SCell& cell, const SNode* child);
    void U8(uint8_t value) { *m_out++ = value; }
    void U16(uint16_t value);
    void U32(uint32_t value);
    void U64(uint64_t value);
    void Octets(const void* data, size_t size);

    uint8_t* m_out;
};

} // namespace morvel
