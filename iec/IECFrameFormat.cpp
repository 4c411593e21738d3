/*
 * Judges link frames twice, from their header while they arrive and as a whole once complete, and
 * supplies the checksum and little-endian helpers. UsesApci chooses between the 104 rules and the
 * FT1.2 rules at each stage. A receiver passes the first octet to FrameHeaderOctets, appends that
 * many octets, lets FrameBodyOctets tell how many are still due, and gives the finished buffer to
 * ValidateFrame. No state is kept between the calls.
 */
#include "iec/IECFrameFormat.h"

#include "iec/EIECApciFormat.h"
#include "kit/CBuffer.h"

namespace {

constexpr std::uint32_t kFixedOverhead = 4;    // 0x10, CS, 0x16 and C
constexpr std::uint32_t kVariableOverhead = 6; // 0x68 L L 0x68 ... CS 0x16
constexpr std::uint32_t kApciHeader = 2;       // 0x68 L
constexpr std::uint8_t kApciSFormat = 0x01;

HRESULT ValidateApci(const CBuffer& buffer)
{
    const std::uint32_t length = buffer.GetLength();
    const std::uint8_t* octets = buffer.GetData();
    // The length test stands first so that the start octet, L and the four control octets, indexes
    // 0 to 5, exist before they are read.
    if (length < kApciHeader + kApciControlOctets || octets[0] != kFrameStartVariable) return E_FAIL;
    const std::uint32_t l = octets[1];
    if (length != l + kApciHeader) return E_FAIL;
    const std::uint8_t c1 = octets[2];
    const std::uint8_t c2 = octets[3];
    const std::uint8_t c3 = octets[4];
    const std::uint8_t c4 = octets[5];
    // An S-format frame carries no ASDU, so L must be exactly 4. Its receive number starts at bit
    // 1 of c3, which leaves bit 0 clear.
    if (c1 == kApciSFormat) {
        return (l == kApciControlOctets && c2 == 0 && (c3 & 0x01) == 0) ? S_OK : E_FAIL;
    }
    if (IsApciUFormat(c1)) {
        return (l == kApciControlOctets && c2 == 0 && c3 == 0 && c4 == 0) ? S_OK : E_FAIL;
    }
    // What remains must be I-format, with bit 0 clear in both c1 and c3; L is not held to 4
    // because an ASDU may follow.
    return ((c1 & 0x01) == 0 && (c3 & 0x01) == 0) ? S_OK : E_FAIL;
}

HRESULT ValidateFt12(const CBuffer& buffer, std::uint32_t n)
{
    const std::uint32_t length = buffer.GetLength();
    if (length == 0) return E_FAIL;
    const std::uint8_t* octets = buffer.GetData();
    switch (octets[0]) {
    case kFrameStartFixed:
        if (length != n + kFixedOverhead || octets[length - 1] != kFrameStop) return E_FAIL;
        // The sum covers C and the n address octets. With n = 1, the frame 10 49 01 4A 16 has 5
        // octets and 0x49 + 0x01 = 0x4A.
        return octets[length - 2] == ComputeChecksum(octets + 1, n + 1) ? S_OK : E_FAIL;
    case kFrameStartVariable: {
        // Makes the header octets readable and, together with the exact length test below, forces
        // L to be at least n + 1.
        if (length < n + kVariableOverhead + 1) return E_FAIL;
        const std::uint32_t l = octets[1];
        if (octets[3] != kFrameStartVariable || octets[length - 1] != kFrameStop || octets[2] != l) return E_FAIL;
        if (length != l + kVariableOverhead) return E_FAIL;
        return octets[length - 2] == ComputeChecksum(octets + 4, l) ? S_OK : E_FAIL;
    }
    case kFrameSingleE5:
    case kFrameSingleA2:
        return length == 1 ? S_OK : E_FAIL;
    default:
        return E_FAIL;
    }
}

} // namespace

std::uint8_t ComputeChecksum(const std::uint8_t* octets, std::uint32_t count)
{
    if (!octets) return 0;
    std::uint8_t sum = 0;
    for (std::uint32_t i = 0; i < count; ++i) sum = static_cast<std::uint8_t>(sum + octets[i]);
    return sum;
}

HRESULT AppendUIntLE(CBuffer& buffer, std::uint32_t value, std::uint32_t n)
{
    // Beyond 4 octets the shift would reach the width of the 32-bit value. Higher octets that do
    // not fit n are dropped: 0x12345 with n = 2 appends 45 23.
    if (n < 1 || n > 4) return E_FAIL;
    std::uint8_t* room = nullptr;
    const HRESULT hr = buffer.AppendSpace(n, &room);
    if (Failed(hr)) return hr;
    for (std::uint32_t i = 0; i < n; ++i) room[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return S_OK;
}

HRESULT PeekUIntLE(const CBuffer& buffer, std::uint32_t offset, std::uint32_t& out, std::uint32_t n)
{
    out = 0;
    if (n < 1 || n > 4) return E_FAIL;
    // Compares by subtraction because offset + n could wrap: 0xFFFFFFFF + 2 would become 1 and
    // pass.
    if (offset > buffer.GetLength() || n > buffer.GetLength() - offset) return E_FAIL;
    const std::uint8_t* octets = buffer.GetData() + offset;
    std::uint32_t value = 0;
    for (std::uint32_t i = 0; i < n; ++i) value |= std::uint32_t{octets[i]} << (8 * i);
    out = value;
    return S_OK;
}

HRESULT ValidateFrame(const CBuffer& buffer, const SIECFieldSizes& sizes)
{
    return UsesApci(sizes) ? ValidateApci(buffer) : ValidateFt12(buffer, sizes.linkAddressOctets);
}

std::int32_t FrameHeaderOctets(std::uint8_t first, const SIECFieldSizes& sizes)
{
    if (UsesApci(sizes)) return first == kFrameStartVariable ? 1 : -1;
    switch (first) {
    case kFrameStartFixed: return 0;
    case kFrameStartVariable: return 3;
    case kFrameSingleE5:
    case kFrameSingleA2: return 0;
    default: return -1;
    }
}

HRESULT FrameBodyOctets(const CBuffer& buffer, const SIECFieldSizes& sizes, std::uint32_t& remaining)
{
    remaining = 0;
    const std::uint32_t length = buffer.GetLength();
    if (length == 0) return E_FAIL;
    const std::uint8_t* octets = buffer.GetData();
    const std::int32_t header = FrameHeaderOctets(octets[0], sizes);
    // The buffer must hold the header and nothing more: 2 octets for an APDU, 4 for a variable
    // frame, 1 otherwise.
    if (header < 0 || length != static_cast<std::uint32_t>(header) + 1) return E_FAIL;
    const std::uint32_t n = sizes.linkAddressOctets;
    if (UsesApci(sizes)) {
        if (octets[1] < kApciControlOctets) return E_FAIL;
        remaining = octets[1];
        return S_OK;
    }
    switch (octets[0]) {
    case kFrameStartFixed:
        remaining = n + kFixedOverhead - 1;
        return S_OK;
    case kFrameStartVariable:
        if (octets[1] != octets[2] || octets[3] != kFrameStartVariable || octets[1] < n + 1) return E_FAIL;
        // With L = 8, 10 octets are still due; with the 4 already read that makes the L + 6 = 14
        // ValidateFt12 expects.
        remaining = std::uint32_t{octets[1]} + 2; // the body, CS and 0x16
        return S_OK;
    default:
        return S_OK; // a single character is complete
    }
}
