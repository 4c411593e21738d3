#pragma once
// A growable octet buffer: 1024 octets inside the object (every IEC 60870-5 frame fits, nothing is
// allocated), beyond that a heap block growing in steps of 4096 octets. Octets between the length
// and the capacity are zero unless they were written before.
//
// Out of memory is the only failure: the growing call returns E_OUTOFMEMORY and leaves an empty
// buffer with the error flag set (cleared by Clear or Reset).
//
// Octet ranges may be marked secret (a password on the wire): the log's dumps show them as "**".
// Copies and moves keep the marks; Clear drops them. A few ranges are kept; one more widens the last
// so that it covers the new one too (more is hidden, never less).
//
// Not locked: a buffer belongs to one owner at a time.

#include "kit/IOCom.h"

#include <cstdint>

class CBuffer {
public:
    static constexpr std::uint32_t kInlineSize = 1024;
    static constexpr std::uint32_t kGrowStep = 4096;

    CBuffer();
    // Empty, then the other's octets appended.
    CBuffer(const CBuffer& other);
    // Takes the other's octets; the other is left empty (inline, capacity 1024).
    CBuffer(CBuffer&& other) noexcept;
    // Replaces the content by a copy of the other's octets (E_OUTOFMEMORY leaves an empty buffer
    // with the error flag set).
    CBuffer& operator=(const CBuffer& other);
    CBuffer& operator=(CBuffer&& other) noexcept;
    virtual ~CBuffer();

    // Makes the capacity at least n: rounded up to a multiple of 4096 once beyond the inline 1024.
    HRESULT Reserve(std::uint32_t n);
    // Reserves length + n. With out, on success *out addresses the n new octets and the length grows
    // by n; on failure *out is null. Without out only the reservation is made.
    HRESULT AppendSpace(std::uint32_t n, std::uint8_t** out = nullptr);
    HRESULT AppendByte(std::uint8_t octet);
    // Null source: E_POINTER, nothing changes.
    HRESULT AppendBytes(const void* source, std::uint32_t n);
    // Octet i; for i negative or not below the length, a spare octet that matters to nobody.
    std::uint8_t* At(std::int64_t i);
    const std::uint8_t* At(std::int64_t i) const;
    // Frees a heap block: empty, back on the zeroed inline storage, capacity 1024, error flag cleared.
    void Clear();
    // The same as Clear.
    void Reset() { Clear(); }

    std::uint32_t GetLength() const { return m_length; }
    // Sets the length (an owner that filled the room itself); clamped to the capacity.
    void SetLength(std::uint32_t length);
    std::uint32_t GetCapacity() const { return m_capacity; }
    std::uint8_t* GetData() { return m_data; }
    const std::uint8_t* GetData() const { return m_data; }
    bool HasError() const { return m_error; }

    static constexpr std::uint32_t kMaxSecretRanges = 4;
    // Marks count octets from offset as secret (they need not exist yet).
    void MarkSecret(std::uint32_t offset, std::uint32_t count);
    bool IsSecret(std::uint32_t index) const;
    bool HasSecrets() const { return m_secretCount != 0; }
    void ClearSecrets() { m_secretCount = 0; }
    bool IsInline() const { return m_data == m_inline; }

private:
    void FreeHeap();
    void TakeFrom(CBuffer& other);
    void CopySecrets(const CBuffer& other);

    std::uint32_t m_capacity = kInlineSize;
    std::uint32_t m_length = 0;
    mutable std::uint8_t m_spare = 0;
    std::uint8_t m_inline[kInlineSize] = {};
    std::uint8_t* m_data = m_inline;
    bool m_error = false;

    struct SSecretRange {
        std::uint32_t begin = 0;
        std::uint32_t end = 0;  // one past the last secret octet
    };
    SSecretRange m_secrets[kMaxSecretRanges] = {};
    std::uint32_t m_secretCount = 0;
};
