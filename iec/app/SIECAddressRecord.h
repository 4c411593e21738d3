#pragma once
// The dotted information object address of a tag's item text ("100", "1.2", "1.2.3") and its
// composition into an IOA for the host's IOA octets ("IEC.Octets.INFOOBJ").

#include <cstdint>

struct SIECAddressRecord {
    std::uint32_t first = 0; // below 2^24
    bool hasSecond = false;
    std::uint16_t second = 0;
    bool hasThird = false;
    std::uint8_t third = 0;

    // A single-part address.
    static SIECAddressRecord Single(std::uint32_t ioa)
    {
        SIECAddressRecord record;
        record.first = ioa;
        return record;
    }
};

// The IOA of record for 1, 2 or 3 IOA octets; false for other octet counts and for parts out of
// range:
//   1 octet:  a single part not above 255;
//   2 octets: a single part below 65536, or a.b (a, b not above 255) = a * 256 + b;
//   3 octets: a single part not above 0xFFFFFF, a.b (a not above 255) = a * 65536 + b, or a.b.c
//             (a, b not above 255) = (a * 256 + b) * 256 + c.
bool AddressRecordToIoa(std::uint32_t octets, const SIECAddressRecord& record, std::uint32_t& ioa);
bool AddressRecordToIoa16(const SIECAddressRecord& record, std::uint32_t& ioa);
bool AddressRecordToIoa24(const SIECAddressRecord& record, std::uint32_t& ioa);
