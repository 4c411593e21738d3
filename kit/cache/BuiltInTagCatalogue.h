#pragma once
// The kit's built-in tags: the driver's special tags at N1 = -1 (status, events, online control,
// modem and Ethernet controls, the "IO." settings and the channel statistics), one catalogue row
// per tag, with the lookups that tag validation uses and the browse tree of tag import.
//
// The table is constant. Its two lookup maps (by key, case-insensitively, and by the pair N3/N4)
// are built once on first use; a later row replaces an earlier one with the same key, so the name
// "IO.TAPI.PhoneNumber" finds the setting (N4 = 5), not the modem tag (N3 = 3, N4 = 0), and the pair
// (0, 5) finds the last setting row. Safe to call from any thread.

#include "kit/IOCom.h"
#include "kit/SIOTagDescriptor.h"

#include <cstdint>
#include <span>

class IIOImportTarget;

enum class EKitTagCategory : std::uint32_t {
    End = 0,  // closes the table
    General = 1,
    Modem = 2,
    Ethernet = 3,
    Parameters = 4,
    Statistics = 5,
};

// Access bits of a catalogue row.
constexpr std::uint32_t kKitTagReadable = 0x01;
constexpr std::uint32_t kKitTagWritable = 0x02;
constexpr std::uint32_t kKitTagAnyShape = 0x04;  // any element count is accepted on validation
constexpr std::uint32_t kKitTagEventBlock = 0x08;
constexpr std::uint32_t kKitTagCommand = 0x10;
constexpr std::uint32_t kKitTagSetting = 0x20;

// One sub-field of a block tag.
struct SKitTagField {
    const char* name;
    std::uint32_t textId;
};

// One catalogue row.
struct SKitTagInfo {
    EKitTagCategory category;
    const char* name;     // name of the browse entry
    const char* key;      // item text of the tag (the same text as the name)
    std::uint32_t textId; // string id of the description (LoadKitText)
    std::uint32_t type;   // value type code: 4 U16, 5 I32, 6 U32, 8 R64, 9 STR, 10 HVALUE
    std::uint32_t access; // kKitTag... bits
    std::uint16_t fieldCount; // 0 for a plain tag, else the number of block elements
    std::int16_t n1;
    std::int16_t n2;
    std::uint16_t n3;
    std::uint16_t n4;
    const SKitTagField* fields; // fieldCount entries, or null
};

// The 71 rows in table order, followed by a closing row of zeros.
extern const SKitTagInfo BuiltInTagCatalogue[];
// The 71 rows without the closing one.
std::span<const SKitTagInfo> KitTagRows();

// The row whose key is item (ASCII case-insensitive), or null.
const SKitTagInfo* FindKitTagRow(const char* key);
// The row of the numbers (N3, N4), or null.
const SKitTagInfo* FindKitTagRow(std::uint16_t n3, std::uint16_t n4);

// Fills tag from the row named item (UTF-16): numbers, element count, type and flags
// (kTagFlagNotWritable/kTagFlagNotReadable); the parse blob is left alone. S_OK; E_FAIL when no
// row has that key; E_POINTER for a null text or tag.
HRESULT FindKitTagByName(const char16_t* item, SIOTagDescriptor* tag);
// S_OK when N1 = -1, N2 = 0, (N3, N4) names a row and the shape fits it (a block tag addressed as
// a block, a plain tag as a single value, or any shape for a row with kKitTagAnyShape); E_FAIL
// otherwise; E_POINTER for a null tag.
HRESULT ValidateKitTagNumbers(const SIOTagDescriptor* tag);
// Adds the kit's browse tree to target: the root folder "Talvik", one folder per category with its
// tags, block tags with their elements. Every child target is released. Failures of the target skip
// the part concerned and are not reported.
void ImportKitTags(IIOImportTarget* target);
