#pragma once
// The integrated-total blocks of the meter: BLOCK9, BLOCK10 and BLOCK11 (8, 6 and 3 totals with
// their qualifier octets, then a meter time), chosen by the object's address 9, 10 or 11. Any other
// address carries no block: nothing is read and the element succeeds.

#include <cstdint>
#include <string>

class CData;
class CIEC102ElementCodec;
class CIECBufferReader;

namespace ziv {

// The number of totals of the block at an object address (0: no block there).
std::uint32_t BlockTotals(std::uint32_t ioa);
// Octets of the block at an object address (0: no block there).
std::uint32_t BlockOctets(std::uint32_t ioa);

// Elements 0 to n-1 (totals) and n to 2n-1 (qualifiers) of the item's value, the time as its
// timestamp; the elements past 2n stay as they were.
bool DecodeBlock(const CIEC102ElementCodec& codec, CIECBufferReader& reader, CData& item);
bool FormatBlock(CIECBufferReader& reader, std::uint32_t ioa, std::string& text);

}  // namespace ziv
