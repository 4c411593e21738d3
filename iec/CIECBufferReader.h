#pragma once
// The cursor through which every ASDU decoder reads: a read position over the octets of a buffer,
// up to an end (the buffer's length, or less: an FT1.2 frame's checksum and end octet are no part
// of its ASDU). Fields are little-endian; each read advances the position.
//
// A read succeeds when the field ends at or before the end (position + size <= end). When it does
// not, the fixed-size reads zero their output, move the position to the end and give E_FAIL;
// ReadUInt gives E_FAIL with its output zeroed and the position unchanged. The reader never reads
// outside [0, end).

#include "kit/IOCom.h"

#include <cstdint>

class CBuffer;

class CIECBufferReader {
public:
    // The whole buffer, from position 0.
    explicit CIECBufferReader(const CBuffer& buffer);
    // The buffer's octets from position up to end (both clamped to the buffer's length).
    CIECBufferReader(const CBuffer& buffer, std::int32_t position, std::uint32_t end);
    // Plain octets (they must outlive the reader).
    CIECBufferReader(const std::uint8_t* octets, std::uint32_t length, std::int32_t position = 0);

    HRESULT ReadByte(std::uint8_t& out);
    // n = 1..4 octets as an unsigned number; any other n fails at once.
    HRESULT ReadUInt(std::uint32_t n, std::uint32_t& out);
    HRESULT Read16(std::uint16_t& out);
    HRESULT Read24(std::uint16_t& low, std::uint8_t& high);
    HRESULT Read32(std::uint32_t& out);
    HRESULT Read40(std::uint32_t& low, std::uint8_t& high);
    HRESULT Read48(std::uint32_t& low, std::uint16_t& high);
    HRESULT Read56(std::uint32_t& low, std::uint16_t& middle, std::uint8_t& high);
    // n octets copied out (n up to 8); fails like the fixed-size reads.
    HRESULT ReadOctets(std::uint8_t* out, std::uint32_t n);

    std::int32_t GetPosition() const { return m_position; }
    // Moves the position (clamped to 0..end).
    void SetPosition(std::int32_t position);
    std::uint32_t GetEnd() const { return m_end; }
    // Octets left before the end.
    std::uint32_t GetRemaining() const;
    bool AtEnd() const { return GetRemaining() == 0; }
    // The octet at an absolute index below the end (0 outside).
    std::uint8_t PeekAt(std::uint32_t index) const { return index < m_end ? m_octets[index] : 0; }

private:
    bool Fits(std::uint32_t n) const;
    // Reads n octets little-endian; on a short read zeroes, moves to the end and fails.
    HRESULT ReadFixed(std::uint32_t n, std::uint64_t& out);

    const std::uint8_t* m_octets = nullptr;
    std::uint32_t m_end = 0;
    std::int32_t m_position = 0;
};
