/*
 * Hands out little-endian fields from octets it does not own, keeping just a pointer, an end and a
 * position. The fixed-size reads go through ReadFixed, which collects the octets in a 64-bit
 * number for the callers to split. A short fixed-size read parks the position at the end, so later
 * reads fail too, until SetPosition moves it, and decoding cannot resume inside a field.
 */
#include "iec/CIECBufferReader.h"

#include "kit/CBuffer.h"

#include <algorithm>

CIECBufferReader::CIECBufferReader(const CBuffer& buffer)
    : m_octets(buffer.GetData()), m_end(buffer.GetLength())
{
}

// The smaller end wins, so a caller's end cannot reach behind the buffer. SetPosition clamps
// against m_end, which must be set before.
CIECBufferReader::CIECBufferReader(const CBuffer& buffer, std::int32_t position, std::uint32_t end)
    : m_octets(buffer.GetData()), m_end(std::min(end, buffer.GetLength()))
{
    SetPosition(position);
}

// Null octets get an end of 0, so reads fail before the pointer is used.
CIECBufferReader::CIECBufferReader(const std::uint8_t* octets, std::uint32_t length, std::int32_t position)
    : m_octets(octets), m_end(octets ? length : 0)
{
    SetPosition(position);
}

void CIECBufferReader::SetPosition(std::int32_t position)
{
    // Negative values go first: cast to unsigned, -1 would be huge and land at the end instead of
    // at 0.
    if (position < 0) position = 0;
    if (static_cast<std::uint32_t>(position) > m_end) position = static_cast<std::int32_t>(m_end);
    m_position = position;
}

std::uint32_t CIECBufferReader::GetRemaining() const
{
    return m_position < 0 || static_cast<std::uint32_t>(m_position) >= m_end
               ? 0
               : m_end - static_cast<std::uint32_t>(m_position);
}

// Compares with what is left rather than adding n to the position, so a huge n cannot wrap around.
bool CIECBufferReader::Fits(std::uint32_t n) const { return n <= GetRemaining(); }

HRESULT CIECBufferReader::ReadFixed(std::uint32_t n, std::uint64_t& out)
{
    out = 0;
    if (!Fits(n)) {
        m_position = static_cast<std::int32_t>(m_end);
        return E_FAIL;
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        out |= static_cast<std::uint64_t>(m_octets[static_cast<std::uint32_t>(m_position) + i]) << (8 * i);
    }
    m_position += static_cast<std::int32_t>(n);
    return S_OK;
}

HRESULT CIECBufferReader::ReadByte(std::uint8_t& out)
{
    std::uint64_t v = 0;
    const HRESULT hr = ReadFixed(1, v);
    out = static_cast<std::uint8_t>(v);
    return hr;
}

HRESULT CIECBufferReader::ReadUInt(std::uint32_t n, std::uint32_t& out)
{
    out = 0;
    // Fits is tested here because ReadFixed would move the position on a short read.
    if (n < 1 || n > 4 || !Fits(n)) return E_FAIL;
    std::uint64_t v = 0;
    const HRESULT hr = ReadFixed(n, v);
    out = static_cast<std::uint32_t>(v);
    return hr;
}

HRESULT CIECBufferReader::Read16(std::uint16_t& out)
{
    std::uint64_t v = 0;
    const HRESULT hr = ReadFixed(2, v);
    out = static_cast<std::uint16_t>(v);
    return hr;
}

// Octets 56 34 12 give low = 0x3456 and high = 0x12.
HRESULT CIECBufferReader::Read24(std::uint16_t& low, std::uint8_t& high)
{
    std::uint64_t v = 0;
    const HRESULT hr = ReadFixed(3, v);
    low = static_cast<std::uint16_t>(v);
    high = static_cast<std::uint8_t>(v >> 16);
    return hr;
}

HRESULT CIECBufferReader::Read32(std::uint32_t& out)
{
    std::uint64_t v = 0;
    const HRESULT hr = ReadFixed(4, v);
    out = static_cast<std::uint32_t>(v);
    return hr;
}

HRESULT CIECBufferReader::Read40(std::uint32_t& low, std::uint8_t& high)
{
    std::uint64_t v = 0;
    const HRESULT hr = ReadFixed(5, v);
    low = static_cast<std::uint32_t>(v);
    high = static_cast<std::uint8_t>(v >> 32);
    return hr;
}

HRESULT CIECBufferReader::Read48(std::uint32_t& low, std::uint16_t& high)
{
    std::uint64_t v = 0;
    const HRESULT hr = ReadFixed(6, v);
    low = static_cast<std::uint32_t>(v);
    high = static_cast<std::uint16_t>(v >> 32);
    return hr;
}

HRESULT CIECBufferReader::Read56(std::uint32_t& low, std::uint16_t& middle, std::uint8_t& high)
{
    std::uint64_t v = 0;
    const HRESULT hr = ReadFixed(7, v);
    low = static_cast<std::uint32_t>(v);
    middle = static_cast<std::uint16_t>(v >> 32);
    high = static_cast<std::uint8_t>(v >> 48);
    return hr;
}

HRESULT CIECBufferReader::ReadOctets(std::uint8_t* out, std::uint32_t n)
{
    // These refusals touch neither the output nor the position, unlike the short read below.
    if (!out || n > 8) return E_FAIL;
    if (!Fits(n)) {
        for (std::uint32_t i = 0; i < n; ++i) out[i] = 0;
        m_position = static_cast<std::int32_t>(m_end);
        return E_FAIL;
    }
    for (std::uint32_t i = 0; i < n; ++i) out[i] = m_octets[static_cast<std::uint32_t>(m_position) + i];
    m_position += static_cast<std::int32_t>(n);
    return S_OK;
}
