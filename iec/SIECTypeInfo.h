#pragma once
// One entry of a protocol host's ASDU type table (256 entries, indexed by type identification):
// what value a type decodes into, its flags, and the information elements of each of its objects.

#include <cstdint>

// Flags of a type table entry.
enum class EIECTypeFlag : std::uint8_t {
    Defined = 0x01,         // the entry describes a type
    Writable = 0x02,        // this driver may send the type (App_AppendData refuses others)
    Sequence = 0x04,        // several objects may be sent as a sequence (SQ = 1)
    TimeTagged = 0x08,      // the objects carry a time tag
    MultipleObjects = 0x10, // several objects may be sent, each with its own address (SQ = 0)
    NoAddress = 0x20,       // the objects carry no information object address
};

constexpr std::uint8_t operator|(EIECTypeFlag a, EIECTypeFlag b)
{
    return static_cast<std::uint8_t>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}

// Value kinds are the value library's type codes; this bit makes an array of that type.
constexpr std::uint8_t kIECValueKindArray = 0x80;

// Element positions of one object.
constexpr unsigned kIECMaxElements = 4;
// The element index that names a type's trailing element.
constexpr int kIECTrailingElementIndex = -1;

struct SIECTypeInfo
{
    std::uint8_t typeId = 0;                      // 0: the entry is undefined
    std::uint8_t valueKind = 0;                   // value library type code (0x80 + t: array of t)
    std::uint16_t elementCount = 0;               // array length when the kind is an array, else 0
    std::uint8_t flags = 0;                       // EIECTypeFlag bits
    std::uint8_t elements[kIECMaxElements] = {};  // element codes in wire order; 0 ends the list
    std::uint8_t parameters[kIECMaxElements] = {};// one parameter per element position
    std::uint8_t trailingElement = 0;             // element after the last object; 0 = none
    const char* name = "";                        // "M_SP_NA_1"; never null
    bool secret = false;                          // the objects carry a secret: traces mask them
    bool settingsInQuality = false;               // an element fills the quality word with settings,
                                                  // so the host quality ignores the IEC bits

    bool IsDefined() const { return typeId != 0 && Has(EIECTypeFlag::Defined); }
    bool Has(EIECTypeFlag flag) const { return (flags & static_cast<std::uint8_t>(flag)) != 0; }
    bool HasAddress() const { return !Has(EIECTypeFlag::NoAddress); }
};

// The per-host type table.
constexpr unsigned kIECTypeTableSize = 256;
