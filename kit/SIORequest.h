#pragma once
// The request record of drvIO, as the host lays it out, and the older layouts (versions 0 to 2).
//
// Current layout (version 3 and above), little-endian. Every field up to the parse blob keeps its
// offset in both widths; the three pointer fields widen to 8 octets in a 64-bit build:
//
//   offset 32-bit | 64-bit  field
//        0        |   0     version            u16
//        2        |   2     operation          u16 (EIOOperation)
//        4        |   4     size               u16   values read or written (1 for one value)
//        6        |   6     element index      u16
//        8        |   8     block size         u16
//       10        |  10     N1                 i16   (-1: the driver's special tags)
//       12        |  12     N2                 i16
//       14        |  14     N3                 u16
//       16        |  16     N4                 u16
//       18        |  18     (padding)          2
//       20        |  20     AND mask           u32
//       24        |  24     OR mask            u32
//       28        |  28     two octets         2     carried along, never interpreted
//       30        |  30     (padding)          2
//       32        |  32     request value      HVALUE (32-bit handle)
//       36        |  36     error text         HVALUE
//       40        |  40     scan period        u32   milliseconds
//       44        |  44     flags              u32   kIORequestParsed: the parse blob is valid
//       48        |  48     parse blob         IIOParseBlob*
//       52        |  56     device text        const char16_t* (zero-terminated UTF-16) or null
//       56        |  64     item text          const char16_t* or null
//       60        |  72     (reserved)         4     carried along
//   size 64       |  80
//
// The older layouts end before the scan period and hold no pointers, so they are the same in both
// widths. They come in two packings:
//   aligned: as above up to the request value (versions 0 and 1) or the error text (version 2);
//   packed:  AND mask at 18, OR mask at 22, the two octets at 26 and 27, request value at 28,
//            error text (version 2) at 32.

#include "kit/IOCom.h"
#include "morvel/morvel.h"

#include <cstddef>
#include <cstdint>

class IIOParseBlob;

// Flags bit: the tag was parsed already and the request carries its parse blob.
constexpr std::uint32_t kIORequestParsed = 2;

// The first version of the current layout; 0 to 2 are the older ones.
constexpr std::uint16_t kIORequestCurrentVersion = 3;
// The version a converted copy of an older record carries.
constexpr std::uint16_t kIORequestConvertedVersion = 6;

struct SIORequest {
    std::uint16_t m_version;
    std::uint16_t m_operation;
    std::uint16_t m_size;
    std::uint16_t m_elementIndex;
    std::uint16_t m_blockSize;
    std::int16_t m_n1;
    std::int16_t m_n2;
    std::uint16_t m_n3;
    std::uint16_t m_n4;
    std::uint16_t m_padding18;
    std::uint32_t m_andMask;
    std::uint32_t m_orMask;
    std::uint8_t m_extra[2];
    std::uint16_t m_padding30;
    HVALUE m_value;
    HVALUE m_errorText;
    std::uint32_t m_scanPeriod;
    std::uint32_t m_flags;
    IIOParseBlob* m_parseBlob;
    const char16_t* m_deviceText;
    const char16_t* m_itemText;
    std::uint32_t m_reserved;
};

static_assert(sizeof(HVALUE) == 4, "HVALUE is the value library's 32-bit handle");
static_assert(offsetof(SIORequest, m_version) == 0);
static_assert(offsetof(SIORequest, m_operation) == 2);
static_assert(offsetof(SIORequest, m_size) == 4);
static_assert(offsetof(SIORequest, m_elementIndex) == 6);
static_assert(offsetof(SIORequest, m_blockSize) == 8);
static_assert(offsetof(SIORequest, m_n1) == 10);
static_assert(offsetof(SIORequest, m_n2) == 12);
static_assert(offsetof(SIORequest, m_n3) == 14);
static_assert(offsetof(SIORequest, m_n4) == 16);
static_assert(offsetof(SIORequest, m_andMask) == 20);
static_assert(offsetof(SIORequest, m_orMask) == 24);
static_assert(offsetof(SIORequest, m_extra) == 28);
static_assert(offsetof(SIORequest, m_value) == 32);
static_assert(offsetof(SIORequest, m_errorText) == 36);
static_assert(offsetof(SIORequest, m_scanPeriod) == 40);
static_assert(offsetof(SIORequest, m_flags) == 44);
static_assert(offsetof(SIORequest, m_parseBlob) == 48);
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(SIORequest, m_deviceText) == 52);
static_assert(offsetof(SIORequest, m_itemText) == 56);
static_assert(offsetof(SIORequest, m_reserved) == 60);
static_assert(sizeof(SIORequest) == 64);
#else
static_assert(offsetof(SIORequest, m_deviceText) == 56);
static_assert(offsetof(SIORequest, m_itemText) == 64);
static_assert(offsetof(SIORequest, m_reserved) == 72);
static_assert(sizeof(SIORequest) == 80);
#endif

// The aligned older layout. Versions 0 and 1 end after the request value (36 octets), version 2
// after the error text (40 octets).
struct SIORequestLegacyAligned {
    std::uint16_t m_version;
    std::uint16_t m_operation;
    std::uint16_t m_size;
    std::uint16_t m_elementIndex;
    std::uint16_t m_blockSize;
    std::int16_t m_n1;
    std::int16_t m_n2;
    std::uint16_t m_n3;
    std::uint16_t m_n4;
    std::uint16_t m_padding18;
    std::uint32_t m_andMask;
    std::uint32_t m_orMask;
    std::uint8_t m_extra[2];
    std::uint16_t m_padding30;
    HVALUE m_value;
    HVALUE m_errorText; // version 2 only
};
static_assert(offsetof(SIORequestLegacyAligned, m_andMask) == 20);
static_assert(offsetof(SIORequestLegacyAligned, m_orMask) == 24);
static_assert(offsetof(SIORequestLegacyAligned, m_extra) == 28);
static_assert(offsetof(SIORequestLegacyAligned, m_value) == 32);
static_assert(offsetof(SIORequestLegacyAligned, m_errorText) == 36);
static_assert(sizeof(SIORequestLegacyAligned) == 40);

// The packed older layout. Versions 0 and 1 end after the request value (32 octets), version 2
// after the error text (36 octets).
struct __attribute__((packed)) SIORequestLegacyPacked {
    std::uint16_t m_version;
    std::uint16_t m_operation;
    std::uint16_t m_size;
    std::uint16_t m_elementIndex;
    std::uint16_t m_blockSize;
    std::int16_t m_n1;
    std::int16_t m_n2;
    std::uint16_t m_n3;
    std::uint16_t m_n4;
    std::uint32_t m_andMask;
    std::uint32_t m_orMask;
    std::uint8_t m_extra[2];
    HVALUE m_value;
    HVALUE m_errorText; // version 2 only
};
static_assert(offsetof(SIORequestLegacyPacked, m_andMask) == 18);
static_assert(offsetof(SIORequestLegacyPacked, m_orMask) == 22);
static_assert(offsetof(SIORequestLegacyPacked, m_extra) == 26);
static_assert(offsetof(SIORequestLegacyPacked, m_value) == 28);
static_assert(offsetof(SIORequestLegacyPacked, m_errorText) == 32);
static_assert(sizeof(SIORequestLegacyPacked) == 36);

// The octets of an older record that ConvertLegacyRequest may read: at most this many, and never
// more than the layout it settles on holds (32, 36 or 40).
constexpr std::size_t kIORequestLegacyMaxSize = sizeof(SIORequestLegacyAligned);

// True for the versions 0, 1 and 2.
constexpr bool IsLegacyRequest(std::uint16_t version) { return version < kIORequestCurrentVersion; }

// Builds the current-layout copy of an older record: zero-filled, version 6; operation, size,
// element index, block size, N1 to N4, the masks and the two octets, the request value and (version
// 2) the error text. Masked operations are taken as packed; other operations as aligned when the
// aligned mask fields and the two octets are all zero, else as packed when the packed ones are,
// else the record is undecidable: E_FAIL. A packed ReadValue with a block size above 1 becomes a
// ReadBlock. The record is read as octets (it need not be aligned); null arguments give E_POINTER.
HRESULT ConvertLegacyRequest(const void* record, SIORequest* copy);
