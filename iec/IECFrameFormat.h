#pragma once
// The octets of the link frames and the checks a received frame must pass.
//
// FT1.2 (IEC 60870-5-1/-2; the 101 and 102 roles), n = the link-address octets:
//     fixed     0x10 C A(n) CS 0x16                       n + 4 octets
//     variable  0x68 L L 0x68 C A(n) data CS 0x16          L + 6 octets, L = 1 + n + data <= 255
//     single    0xE5, or 0xA2
// CS is the arithmetic sum of C, A and the data, modulo 256.
//
// 104 APCI (the roles 104 and 1005): 0x68 L c1 c2 c3 c4 ASDU, L + 2 octets, L = 4 + ASDU <= 253.
//
// Receiving goes in two steps so that an impossible frame is refused before its body is read:
// FrameHeaderOctets says how many octets after the first one make up the header, FrameBodyOctets
// judges the header and says how many octets the frame still needs.

#include "iec/EIECProtocol.h"
#include "iec/SIECFieldSizes.h"
#include "kit/IOCom.h"

#include <cstdint>

class CBuffer;

constexpr std::uint8_t kFrameStartFixed = 0x10;
constexpr std::uint8_t kFrameStartVariable = 0x68;
constexpr std::uint8_t kFrameStop = 0x16;
constexpr std::uint8_t kFrameSingleE5 = 0xE5;
constexpr std::uint8_t kFrameSingleA2 = 0xA2;
// The largest L of an FT1.2 variable frame and of a 104 APDU.
constexpr std::uint32_t kFt12MaxLength = 255;
constexpr std::uint32_t kApciMaxLength = 253;
// The four control octets of an APDU.
constexpr std::uint32_t kApciControlOctets = 4;
// The longest frame on any line: an FT1.2 variable frame with L = 255.
constexpr std::uint32_t kMaxFrameOctets = kFt12MaxLength + 6;

// The control field of FT1.2.
constexpr std::uint8_t kControlPrm = 0x40;
constexpr std::uint8_t kControlFcbAcd = 0x20;
constexpr std::uint8_t kControlFcvDfc = 0x10;
constexpr std::uint8_t kControlFunction = 0x0F;

// The roles whose frames are 104 APCIs; every other role speaks FT1.2.
constexpr bool UsesApci(std::int32_t protocol)
{
    return protocol == static_cast<std::int32_t>(EIECProtocol::Master104) ||
           protocol == static_cast<std::int32_t>(EIECProtocol::Slave104);
}
constexpr bool UsesApci(const SIECFieldSizes& sizes) { return UsesApci(sizes.protocol); }

// The 8-bit arithmetic sum of count octets; null octets give 0.
std::uint8_t ComputeChecksum(const std::uint8_t* octets, std::uint32_t count);

// Appends value as n = 1..4 octets, least significant first. Any other n gives E_FAIL, a buffer
// that cannot grow E_OUTOFMEMORY; nothing is appended then.
HRESULT AppendUIntLE(CBuffer& buffer, std::uint32_t value, std::uint32_t n);
// Reads n = 1..4 octets at offset, least significant first. out is zeroed first; E_FAIL for another
// n or when offset + n exceeds the buffer's length.
HRESULT PeekUIntLE(const CBuffer& buffer, std::uint32_t offset, std::uint32_t& out, std::uint32_t n);
// True when value fits n octets (n = 0 holds only 0; n of 4 and more holds any value).
constexpr bool FitsOctets(std::uint32_t value, std::uint32_t n)
{
    return n >= 4 || value < (std::uint32_t{1} << (8 * n));
}

// S_OK when the buffer holds exactly one well-formed frame of the host's role, else E_FAIL.
HRESULT ValidateFrame(const CBuffer& buffer, const SIECFieldSizes& sizes);

// The octets that follow a frame's first octet before its header can be judged: 0 for a fixed
// frame and the single characters (their first octet tells their length), 3 for an FT1.2 variable
// frame (L, L, 0x68), 1 for an APDU (L). -1 for an octet that starts no frame in the host's role:
// in the 104 roles only 0x68 starts one.
std::int32_t FrameHeaderOctets(std::uint8_t first, const SIECFieldSizes& sizes);
// Judges the header in buffer (the first octet and its FrameHeaderOctets) and gives the octets the
// frame still needs. E_FAIL for a header no frame can have: FT1.2 L octets that differ, an octet 3
// other than 0x68, an L below 1 + n; an APDU L below 4.
HRESULT FrameBodyOctets(const CBuffer& buffer, const SIECFieldSizes& sizes, std::uint32_t& remaining);
