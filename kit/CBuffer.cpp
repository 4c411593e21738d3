/*
 * Keeps octets in the object's own array until they outgrow it, then in one heap block that m_data
 * points to. All growth runs through Reserve: AppendByte and AppendBytes ask AppendSpace for room,
 * and AppendSpace reserves it and moves the length. Whether m_data points to m_inline is the only
 * sign of which storage is in use, so every change of m_data has to keep that true. A failed
 * growth calls Clear first and sets the error flag after it, because Clear resets the flag.
 */
#include "kit/CBuffer.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

CBuffer::CBuffer() = default;

CBuffer::CBuffer(const CBuffer& other)
{
    AppendBytes(other.m_data, other.m_length);
    CopySecrets(other);
}

CBuffer::CBuffer(CBuffer&& other) noexcept
{
    TakeFrom(other);
}

CBuffer& CBuffer::operator=(const CBuffer& other)
{
    if (this != &other) {
        Clear();
        AppendBytes(other.m_data, other.m_length);
        CopySecrets(other);
    }
    return *this;
}

CBuffer& CBuffer::operator=(CBuffer&& other) noexcept
{
    if (this != &other) {
        Clear();
        TakeFrom(other);
    }
    return *this;
}

CBuffer::~CBuffer()
{
    FreeHeap();
}

void CBuffer::TakeFrom(CBuffer& other)
{
    // This buffer is empty and inline here.
    if (other.IsInline()) {
        std::memcpy(m_inline, other.m_inline, other.m_length);
        m_length = other.m_length;
    } else {
        // The other buffer gets its inline storage back here, so the Clear at the end does not
        // free the block this one has taken over.
        m_data = std::exchange(other.m_data, other.m_inline);
        m_capacity = std::exchange(other.m_capacity, kInlineSize);
        m_length = other.m_length;
    }
    m_error = other.m_error;
    CopySecrets(other);
    other.Clear();
}

void CBuffer::FreeHeap()
{
    if (!IsInline()) {
        std::free(m_data);
        m_data = m_inline;
    }
}

void CBuffer::Clear()
{
    FreeHeap();
    std::memset(m_inline, 0, sizeof(m_inline));
    m_capacity = kInlineSize;
    m_length = 0;
    m_error = false;
    m_secretCount = 0;
}

void CBuffer::CopySecrets(const CBuffer& other)
{
    m_secretCount = other.m_secretCount;
    for (std::uint32_t i = 0; i < m_secretCount; ++i) m_secrets[i] = other.m_secrets[i];
}

void CBuffer::MarkSecret(std::uint32_t offset, std::uint32_t count)
{
    if (count == 0) return;
    // The end stops at 0xFFFFFFFF instead of wrapping, which would put it below the begin.
    const std::uint32_t end = count > 0xFFFFFFFFu - offset ? 0xFFFFFFFFu : offset + count;
    if (m_secretCount < kMaxSecretRanges) {
        m_secrets[m_secretCount++] = {offset, end};
        return;
    }
    // With {40, 44} in the last place, a fifth mark for 10 to 12 makes it {10, 44}.
    SSecretRange& last = m_secrets[kMaxSecretRanges - 1];
    if (offset < last.begin) last.begin = offset;
    if (end > last.end) last.end = end;
}

bool CBuffer::IsSecret(std::uint32_t index) const
{
    for (std::uint32_t i = 0; i < m_secretCount; ++i) {
        if (index >= m_secrets[i].begin && index < m_secrets[i].end) return true;
    }
    return false;
}

HRESULT CBuffer::Reserve(std::uint32_t n)
{
    if (n <= m_capacity) return S_OK;

    // 1025 rounds up to 4096 and 4097 to 8192. The sum is taken in 64 bits because it can pass
    // 2^32 for a large n, which is then refused.
    const std::uint64_t rounded = (static_cast<std::uint64_t>(n) + kGrowStep - 1) / kGrowStep * kGrowStep;
    void* block = nullptr;
    if (rounded <= 0xFFFFFFFFu) {
        if (IsInline()) {
            // The whole inline storage moves, so the room beyond the length keeps its zeros.
            block = std::malloc(rounded);
            if (block) std::memcpy(block, m_inline, kInlineSize);
        } else {
            // On failure realloc keeps the old block, which the Clear below then frees.
            block = std::realloc(m_data, rounded);
        }
    }
    if (!block) {
        Clear();
        m_error = true;
        return E_OUTOFMEMORY;
    }
    const auto capacity = static_cast<std::uint32_t>(rounded);
    auto* data = static_cast<std::uint8_t*>(block);
    // The added room is zeroed by hand, since malloc and realloc leave it undefined.
    std::memset(data + m_capacity, 0, capacity - m_capacity);
    m_data = data;
    m_capacity = capacity;
    return S_OK;
}

HRESULT CBuffer::AppendSpace(std::uint32_t n, std::uint8_t** out)
{
    if (out) *out = nullptr;
    // Tested before the sum is made, so that length + n cannot wrap to a small number that Reserve
    // would accept.
    if (n > 0xFFFFFFFFu - m_length) {
        Clear();
        m_error = true;
        return E_OUTOFMEMORY;
    }
    const HRESULT hr = Reserve(m_length + n);
    if (Failed(hr)) return hr;
    if (out) {
        *out = m_data + m_length;
        m_length += n;
    }
    return S_OK;
}

HRESULT CBuffer::AppendByte(std::uint8_t octet)
{
    std::uint8_t* room = nullptr;
    const HRESULT hr = AppendSpace(1, &room);
    if (Failed(hr)) return hr;
    *room = octet;
    return S_OK;
}

HRESULT CBuffer::AppendBytes(const void* source, std::uint32_t n)
{
    if (!source) return E_POINTER;
    // The source may lie inside this buffer, which growing moves.
    const auto* src = static_cast<const std::uint8_t*>(source);
    const bool own = src >= m_data && src < m_data + m_capacity;
    const std::size_t offset = own ? static_cast<std::size_t>(src - m_data) : 0;
    std::uint8_t* room = nullptr;
    const HRESULT hr = AppendSpace(n, &room);
    if (Failed(hr)) return hr;
    if (own) src = m_data + offset;
    if (n) std::memmove(room, src, n);
    return S_OK;
}

std::uint8_t* CBuffer::At(std::int64_t i)
{
    // Calls out of range share one spare octet, so what is written there may be read back by a
    // later one.
    if (i < 0 || i >= static_cast<std::int64_t>(m_length)) return &m_spare;
    return m_data + i;
}

const std::uint8_t* CBuffer::At(std::int64_t i) const
{
    if (i < 0 || i >= static_cast<std::int64_t>(m_length)) return &m_spare;
    return m_data + i;
}

void CBuffer::SetLength(std::uint32_t length)
{
    m_length = length <= m_capacity ? length : m_capacity;
}
