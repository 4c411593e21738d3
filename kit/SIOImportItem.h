#pragma once
// One browse entry (folder, tag, block tag or block element) that the driver hands to the host's
// import target (IIOImportTarget::AddItem). Every octet not named below is zero.
//
// The fields up to the first pointer keep their offsets in both widths; the three text pointers
// widen to 8 octets (and align to 8) in a 64-bit build:
//
//   offset 32-bit | 64-bit  field
//        0        |   0     size of the record     u32  (sizeof(SIOImportItem): 68 | 96)
//        4        |   4     kind                   u32  (EIOImportKind)
//        8        |   8     (zero)                 u32
//       12        |  16     name                   const char* (multibyte)
//       16        |  24     (zero)                 u32
//       20        |  32     display text           const char*
//       24        |  40     (zero)                 3 x u32
//       36        |  56     item text              const char* (what IIOParseTag::Validate accepts)
//       40        |  64     (zero)                 u32
//       44        |  68     access bits            u32  (kImportAccessNotReadable, ...NotWritable)
//       48        |  72     element count / index  u16  (block tags / block elements)
//       50        |  74     (zero)                 18 octets
//   size 68       |  96

#include <cstddef>
#include <cstdint>
#include <cstring>

enum class EIOImportKind : std::uint32_t {
    Folder = 1,
    Tag = 4,
    BlockTag = 5,
    BlockElement = 6,
};

// Access bits of a tag entry.
constexpr std::uint32_t kImportAccessNotReadable = 1;
constexpr std::uint32_t kImportAccessNotWritable = 2;

struct SIOImportItem {
    std::uint32_t m_size;
    std::uint32_t m_kind;
    std::uint32_t m_reserved8;
    const char* m_name;
    std::uint32_t m_reserved16;
    const char* m_text;
    std::uint32_t m_reserved24[3];
    const char* m_itemText;
    std::uint32_t m_reserved40;
    std::uint32_t m_access;
    std::uint16_t m_elementCount;
    std::uint8_t m_reserved50[18];

    // An entry of the given kind with every other octet (padding included) zero.
    static SIOImportItem Blank(EIOImportKind kind)
    {
        SIOImportItem item;
        std::memset(static_cast<void*>(&item), 0, sizeof item);
        item.m_size = sizeof(SIOImportItem);
        item.m_kind = static_cast<std::uint32_t>(kind);
        return item;
    }
};

static_assert(offsetof(SIOImportItem, m_size) == 0);
static_assert(offsetof(SIOImportItem, m_kind) == 4);
static_assert(offsetof(SIOImportItem, m_reserved8) == 8);
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(SIOImportItem, m_name) == 12);
static_assert(offsetof(SIOImportItem, m_text) == 20);
static_assert(offsetof(SIOImportItem, m_itemText) == 36);
static_assert(offsetof(SIOImportItem, m_access) == 44);
static_assert(offsetof(SIOImportItem, m_elementCount) == 48);
static_assert(sizeof(SIOImportItem) == 68);
#else
static_assert(offsetof(SIOImportItem, m_name) == 16);
static_assert(offsetof(SIOImportItem, m_text) == 32);
static_assert(offsetof(SIOImportItem, m_itemText) == 56);
static_assert(offsetof(SIOImportItem, m_access) == 68);
static_assert(offsetof(SIOImportItem, m_elementCount) == 72);
static_assert(sizeof(SIOImportItem) == 96);
#endif
