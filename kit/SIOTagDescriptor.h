#pragma once
// The parsed tag as the host and the driver exchange it (IIOParseTag::Validate and the parse
// operations of the driver instance). Packed, no padding; the parse blob widens to 8 octets in a
// 64-bit build:
//
//   offset  field
//      0    value type code       u8   (a value-library type code; drvIO starts it at 10)
//      1    element count         u16  (block size of a block operation, else 0)
//      3    N1                    i16
//      5    N2                    i16
//      7    N3                    u16
//      9    N4                    u16
//     11    tag flags             u32  (set by the parser: kTagFlagNotWritable, kTagFlagNotReadable)
//     15    parse blob            IIOParseBlob*, one reference owned by the descriptor
//   size 19 (32-bit) | 23 (64-bit)
//
// The fields of a packed record are read and written by value; never take their address.

#include "kit/IIOParseBlob.h"

#include <cstddef>
#include <cstdint>

// Tag flags set by the parsers.
constexpr std::uint32_t kTagFlagNotWritable = 2;
constexpr std::uint32_t kTagFlagNotReadable = 1;

// The value type a drvIO request starts its descriptor with: a value handle.
constexpr std::uint8_t kTagTypeValueHandle = 10;

struct __attribute__((packed)) SIOTagDescriptor {
    std::uint8_t m_type;
    std::uint16_t m_elementCount;
    std::int16_t m_n1;
    std::int16_t m_n2;
    std::uint16_t m_n3;
    std::uint16_t m_n4;
    std::uint32_t m_flags;
    IIOParseBlob* m_parseBlob;

    // Releases the parse blob and clears the pointer.
    void ReleaseParseBlob()
    {
        IIOParseBlob* blob = m_parseBlob;
        m_parseBlob = nullptr;
        if (blob) blob->Release();
    }
    // Gives up the parse blob without releasing it (the caller takes the reference).
    IIOParseBlob* DetachParseBlob()
    {
        IIOParseBlob* blob = m_parseBlob;
        m_parseBlob = nullptr;
        return blob;
    }
    // Replaces the parse blob by blob, taking one new reference on it; the old one is released.
    void SetParseBlob(IIOParseBlob* blob)
    {
        if (blob) blob->AddRef();
        IIOParseBlob* old = m_parseBlob;
        m_parseBlob = blob;
        if (old) old->Release();
    }
};

static_assert(offsetof(SIOTagDescriptor, m_type) == 0);
static_assert(offsetof(SIOTagDescriptor, m_elementCount) == 1);
static_assert(offsetof(SIOTagDescriptor, m_n1) == 3);
static_assert(offsetof(SIOTagDescriptor, m_n2) == 5);
static_assert(offsetof(SIOTagDescriptor, m_n3) == 7);
static_assert(offsetof(SIOTagDescriptor, m_n4) == 9);
static_assert(offsetof(SIOTagDescriptor, m_flags) == 11);
static_assert(offsetof(SIOTagDescriptor, m_parseBlob) == 15);
static_assert(sizeof(SIOTagDescriptor) == 15 + sizeof(void*));
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(SIOTagDescriptor) == 19);
#else
static_assert(sizeof(SIOTagDescriptor) == 23);
#endif
