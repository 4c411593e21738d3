/*
 * Turns a value tree into one contiguous stream in two passes over the same tree. Size measures
 * first: RecordSize and ElementSize call each other down through held values. Write then repeats
 * the walk with Record and Element, which push octets through small helpers that advance m_out
 * without a bounds check. The capacity test in Write is the only guard, so both passes must agree
 * octet for octet.
 */
#include "morvel/detail/CStreamWriter.h"

#include <cstring>

namespace morvel {

// For STR and HVAL this is only the smallest size, an empty text or a bare record; ElementSize
// handles those two itself. An unknown type gives 0, matching Element, which writes nothing for
// it.
uint32_t FixedElementSize(uint8_t type)
{
    switch (type) {
    case MORVEL_TYPE_I8:
    case MORVEL_TYPE_U8: return 1;
    case MORVEL_TYPE_I16:
    case MORVEL_TYPE_U16: return 2;
    case MORVEL_TYPE_I32:
    case MORVEL_TYPE_U32:
    case MORVEL_TYPE_R32: return 4;
    case MORVEL_TYPE_R64: return 8;
    case MORVEL_TYPE_STR: return 4;                      // length, then the octets
    case MORVEL_TYPE_HVAL: return kRecordHeaderSize;     // a whole record
    case MORVEL_TYPE_TIME: return 6;
    default: return 0;
    }
}

uint64_t CStreamWriter::ElementSize(uint8_t type, const SCell& cell, const SNode* child)
{
    if (type == MORVEL_TYPE_STR) {
        return 4 + uint64_t{cell.text.size()};
    }
    if (type == MORVEL_TYPE_HVAL) {
        // A missing held value counts as the maximum, so Size gives 0 and Write stops before
        // Element could dereference a null child.
        return child != nullptr ? RecordSize(*child) : kStreamMaxSize;
    }
    return FixedElementSize(type);
}

uint64_t CStreamWriter::RecordSize(const SNode& node)
{
    uint64_t size = kRecordHeaderSize;
    if (node.type == MORVEL_TYPE_LIST) {
        size += 4;
        for (const SNode& child : node.children) {
            size += RecordSize(child);
        }
    } else if (IsArrayType(node.type)) {
        const uint8_t elementType = ElementType(node.type);
        size += 4;
        for (size_t i = 0; i < node.cells.size() && size <= kStreamMaxSize; ++i) {
            const SNode* child = elementType == MORVEL_TYPE_HVAL && i < node.children.size() ? &node.children[i] : nullptr;
            size += ElementSize(elementType, node.cells[i], child);
        }
    } else if (node.type != MORVEL_TYPE_NULL) {
        size += ElementSize(node.type, node.scalar, node.children.empty() ? nullptr : &node.children[0]);
    }
    // Capping each record keeps the 64-bit sums of nested records from growing out of range, and a
    // capped record still makes Size return 0.
    return size < kStreamMaxSize ? size : kStreamMaxSize;
}

uint32_t CStreamWriter::Size(const SNode& root)
{
    // An I32 scalar takes 12 + 12 + 4 = 28 octets. A total of exactly kStreamMaxSize is refused
    // too.
    const uint64_t size = kStreamHeaderSize + RecordSize(root);
    return size < kStreamMaxSize ? static_cast<uint32_t>(size) : 0;
}

uint32_t CStreamWriter::Write(const SNode& root, uint8_t* buffer, uint32_t capacity)
{
    const uint32_t size = Size(root);
    if (size == 0 || buffer == nullptr || capacity < size) {
        return 0;
    }
    CStreamWriter writer(buffer);
    writer.Octets(kStreamMagic, sizeof(kStreamMagic));
    writer.U8(kStreamVersion);
    writer.U8(0);
    writer.U16(0);
    // The length field leaves out the stream header: 16 for a stream of 28 octets.
    writer.U32(size - kStreamHeaderSize);
    writer.Record(root);
    return size;
}

// Low octet first, whatever the host's byte order: 0x1234 goes out as 0x34, 0x12. U32 and U64
// build on this order.
void CStreamWriter::U16(uint16_t value)
{
    U8(static_cast<uint8_t>(value));
    U8(static_cast<uint8_t>(value >> 8));
}

void CStreamWriter::U32(uint32_t value)
{
    U16(static_cast<uint16_t>(value));
    U16(static_cast<uint16_t>(value >> 16));
}

void CStreamWriter::U64(uint64_t value)
{
    U32(static_cast<uint32_t>(value));
    U32(static_cast<uint32_t>(value >> 32));
}

void CStreamWriter::Octets(const void* data, size_t size)
{
    if (size != 0) {
        std::memcpy(m_out, data, size);
        m_out += size;
    }
}

// Writes 1 + 1 + 2 + 8 octets, the kRecordHeaderSize that RecordSize counts, then the contents. A
// change to the layout here needs the same change there.
void CStreamWriter::Record(const SNode& node)
{
    U8(node.type);
    U8(node.quality);
    U16(0);
    uint64_t bits = 0;
    std::memcpy(&bits, &node.timestamp, sizeof(bits));
    U64(bits);
    if (node.type == MORVEL_TYPE_LIST) {
        U32(static_cast<uint32_t>(node.children.size()));
        for (const SNode& child : node.children) {
            Record(child);
        }
    } else if (IsArrayType(node.type)) {
        const uint8_t elementType = ElementType(node.type);
        U32(static_cast<uint32_t>(node.cells.size()));
        for (size_t i = 0; i < node.cells.size(); ++i) {
            Element(elementType, node.cells[i], elementType == MORVEL_TYPE_HVAL ? &node.children[i] : nullptr);
        }
    } else if (node.type != MORVEL_TYPE_NULL) {
        Element(node.type, node.scalar, node.children.empty() ? nullptr : &node.children[0]);
    }
}

void CStreamWriter::Element(uint8_t type, const SCell& cell, const SNode* child)
{
    switch (type) {
    case MORVEL_TYPE_I8:
    case MORVEL_TYPE_U8: U8(static_cast<uint8_t>(cell.integer)); break;
    case MORVEL_TYPE_I16:
    case MORVEL_TYPE_U16: U16(static_cast<uint16_t>(cell.integer)); break;
    case MORVEL_TYPE_I32:
    case MORVEL_TYPE_U32: U32(static_cast<uint32_t>(cell.integer)); break;
    case MORVEL_TYPE_R32: {
        // The cell keeps a double, so it is narrowed first; the four octets must be the float's
        // own bit pattern.
        const float real = static_cast<float>(cell.real);
        uint32_t bits = 0;
        std::memcpy(&bits, &real, sizeof(bits));
        U32(bits);
        break;
    }
    case MORVEL_TYPE_R64: {
        uint64_t bits = 0;
        std::memcpy(&bits, &cell.real, sizeof(bits));
        U64(bits);
        break;
    }
    case MORVEL_TYPE_STR:
        U32(static_cast<uint32_t>(cell.text.size()));
        Octets(cell.text.data(), cell.text.size());
        break;
    case MORVEL_TYPE_HVAL:
        Record(*child);
        break;
    case MORVEL_TYPE_TIME:
        U32(cell.time.seconds);
        U16(cell.time.milliseconds);
        break;
    default:
        break;
    }
}

} // namespace morvel
