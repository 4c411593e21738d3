#pragma once
// The data unit identifier of an ASDU as held in memory (in every CData): what the ASDU header
// carries before the first information object. Eight octets; multi-octet fields are numbers, the
// wire order (little-endian) is the codec's business.

#include <cstdint>

struct SIECDataUnitId
{
    std::uint8_t typeId = 0;         // type identification
    std::uint8_t vsq = 0;            // variable structure qualifier: bit 7 SQ, bits 0-6 number of objects
    std::uint8_t cot = 0;            // cause of transmission: bits 0-5 cause, bit 6 P/N, bit 7 T
    std::uint8_t originator = 0;     // originator address; 0 unless two COT octets are used
    std::uint16_t commonAddress = 0; // common address of the ASDU
    std::uint8_t recordAddress = 0;  // record address (102 hosts only)
    std::uint8_t spare = 0;

    static constexpr std::uint8_t kSequenceBit = 0x80;
    static constexpr std::uint8_t kCountMask = 0x7F;
    static constexpr std::uint8_t kCauseMask = 0x3F;
    static constexpr std::uint8_t kNegativeBit = 0x40;
    static constexpr std::uint8_t kTestBit = 0x80;

    // Number of information objects (VSQ bits 0-6).
    std::uint8_t Count() const { return vsq & kCountMask; }
    // SQ: the objects are a run of consecutive addresses, only the first carries its IOA.
    bool IsSequence() const { return (vsq & kSequenceBit) != 0; }
    // The cause in bits 0-5 of the cause octet.
    std::uint8_t Cause() const { return cot & kCauseMask; }
};

static_assert(sizeof(SIECDataUnitId) == 8, "the data unit identifier is eight octets");
