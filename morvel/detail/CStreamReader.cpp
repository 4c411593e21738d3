/*
 * Rebuilds an SNode tree from a byte stream and refuses input that does not fit the format
 * exactly. Read checks the stream header, then Record reads one value's header and leaves single
 * values and array elements to Element, which calls Record again for a held value. They share one
 * cursor, m_data and m_left, so fields must be read in stream order. A failure is passed straight
 * up to Read's caller, and root may then be partly filled.
 */
#include "morvel/detail/CStreamReader.h"

#include "morvel/detail/CStreamWriter.h"
#include "morvel/detail/TimeConversion.h"

#include <cstring>

namespace morvel {

bool CStreamReader::Read(const uint8_t* data, size_t size, SNode& root)
{
    if (data == nullptr || size < kStreamHeaderSize) {
        return false;
    }
    CStreamReader reader(data, size);
    uint8_t magic[4] = {};
    uint8_t version = 0;
    uint8_t flags = 0;
    uint16_t reserved = 0;
    uint32_t bodySize = 0;
    // The fields are consumed in this order, 12 octets in all. bodySize must equal what is left,
    // so a 40-octet stream must state 28; a cut or padded one fails before a record is read.
    if (!reader.Take(magic, sizeof(magic)) || std::memcmp(magic, kStreamMagic, sizeof(magic)) != 0 ||
        !reader.U8(version) || version != kStreamVersion || !reader.U8(flags) || flags != 0 ||
        !reader.U16(reserved) || reserved != 0 || !reader.U32(bodySize) || bodySize != reader.m_left) {
        return false;
    }
    return reader.Record(root, 1) && reader.m_left == 0;
}

bool CStreamReader::Take(void* out, size_t size)
{
    // Tested before the copy, so a short read consumes nothing and cannot run past the end.
    if (size > m_left) {
        return false;
    }
    std::memcpy(out, m_data, size);
    m_data += size;
    m_left -= size;
    return true;
}

bool CStreamReader::U16(uint16_t& value)
{
    uint8_t octets[2] = {};
    if (!Take(octets, sizeof(octets))) {
        return false;
    }
    // Low octet first on any host: 0x34, 0x12 gives 0x1234.
    value = static_cast<uint16_t>(octets[0] | (octets[1] << 8));
    return true;
}

bool CStreamReader::U32(uint32_t& value)
{
    uint16_t low = 0;
    uint16_t high = 0;
    if (!U16(low) || !U16(high)) {
        return false;
    }
    value = low | (static_cast<uint32_t>(high) << 16);
    return true;
}

bool CStreamReader::U64(uint64_t& value)
{
    uint32_t low = 0;
    uint32_t high = 0;
    if (!U32(low) || !U32(high)) {
        return false;
    }
    // high is widened first, since shifting a 32-bit value by 32 is undefined.
    value = low | (static_cast<uint64_t>(high) << 32);
    return true;
}

// Callers resize only after this passes, so the memory they ask for is tied to the input's size.
// The product is taken in 64 bits so that it cannot wrap.
bool CStreamReader::Count(uint32_t& count, uint32_t smallestElement)
{
    // Every element takes at least smallestElement octets, so a count the rest cannot hold is a lie.
    return U32(count) && count <= kMaxCount && uint64_t{count} * smallestElement <= m_left;
}

bool CStreamReader::Record(SNode& node, uint32_t depth)
{
    // depth bounds the recursion; m_budget is shared by the whole tree and bounds the number of
    // records, however they are nested.
    if (depth > kMaxDepth || m_budget == 0) {
        return false;
    }
    --m_budget;
    uint16_t reserved = 0;
    uint64_t bits = 0;
    if (!U8(node.type) || !U8(node.quality) || !U16(reserved) || reserved != 0 || !U64(bits)) {
        return false;
    }
    std::memcpy(&node.timestamp, &bits, sizeof(bits));
    if (!IsTimeStampInRange(node.timestamp)) {
        return false;
    }
    if (node.type == MORVEL_TYPE_NULL) {
        return true;
    }
    if (node.type == MORVEL_TYPE_LIST) {
        uint32_t count = 0;
        if (!Count(count, kRecordHeaderSize)) {
            return false;
        }
        // children[i] belongs to cells[i]; a list's content goes into children, and its cells stay
        // at their defaults.
        node.cells.resize(count);
        node.children.resize(count);
        for (SNode& child : node.children) {
            if (!Record(child, depth + 1)) {
                return false;
            }
        }
        return true;
    }
    if (IsArrayType(node.type)) {
        const uint8_t elementType = ElementType(node.type);
        uint32_t count = 0;
        // The type test comes first, so FixedElementSize is asked only about known element types.
        if (!IsElementType(elementType) || !Count(count, FixedElementSize(elementType))) {
            return false;
        }
        node.cells.resize(count);
        if (elementType == MORVEL_TYPE_HVAL) {
            node.children.resize(count);
        }
        for (uint32_t i = 0; i < count; ++i) {
            // Only held values need a child node. depth is passed on unchanged, as Element adds
            // one when it enters the held record.
            SNode* child = elementType == MORVEL_TYPE_HVAL ? &node.children[i] : nullptr;
            if (!Element(elementType, node.cells[i], child, depth)) {
                return false;
            }
        }
        return true;
    }
    if (!IsElementType(node.type)) {
        return false;
    }
    if (node.type == MORVEL_TYPE_HVAL) {
        node.children.resize(1);
        return Element(node.type, node.scalar, &node.children[0], depth);
    }
    return Element(node.type, node.scalar, nullptr, depth);
}

bool CStreamReader::Element(uint8_t type, SCell& cell, SNode* child, uint32_t depth)
{
    switch (type) {
    case MORVEL_TYPE_I8: {
        uint8_t v = 0;
        // The comma yields true after the assignment, so a stored 0 does not count as failure. The
        // cast restores the sign: 0xFB becomes -5.
        return U8(v) && ((cell.integer = static_cast<int8_t>(v)), true);
    }
    case MORVEL_TYPE_U8: {
        uint8_t v = 0;
        return U8(v) && ((cell.integer = v), true);
    }
    case MORVEL_TYPE_I16: {
        uint16_t v = 0;
        return U16(v) && ((cell.integer = static_cast<int16_t>(v)), true);
    }
    case MORVEL_TYPE_U16: {
        uint16_t v = 0;
        return U16(v) && ((cell.integer = v), true);
    }
    case MORVEL_TYPE_I32: {
        uint32_t v = 0;
        return U32(v) && ((cell.integer = static_cast<int32_t>(v)), true);
    }
    case MORVEL_TYPE_U32: {
        uint32_t v = 0;
        return U32(v) && ((cell.integer = v), true);
    }
    case MORVEL_TYPE_R32: {
        uint32_t bits = 0;
        if (!U32(bits)) {
            return false;
        }
        float real = 0.0f;
        std::memcpy(&real, &bits, sizeof(real));
        cell.real = static_cast<double>(real);
        return true;
    }
    case MORVEL_TYPE_R64: {
        uint64_t bits = 0;
        if (!U64(bits)) {
            return false;
        }
        std::memcpy(&cell.real, &bits, sizeof(bits));
        return true;
    }
    case MORVEL_TYPE_STR: {
        uint32_t length = 0;
        // length is bounded before memchr looks at the octets in place; since Take is not used,
        // the cursor is moved by hand below.
        if (!U32(length) || length > m_left) {
            return false;
        }
        const char* text = reinterpret_cast<const char*>(m_data);
        if (std::memchr(text, 0, length) != nullptr) {
            return false; // texts end at their first NUL; one inside cannot come from hvSetSTR
        }
        cell.text.assign(text, length);
        m_data += length;
        m_left -= length;
        return true;
    }
    case MORVEL_TYPE_HVAL:
        return child != nullptr && Record(*child, depth + 1);
    case MORVEL_TYPE_TIME:
        return U32(cell.time.seconds) && U16(cell.time.milliseconds) && IsValidTime(cell.time);
    default:
        return false;
    }
}

} // namespace morvel
