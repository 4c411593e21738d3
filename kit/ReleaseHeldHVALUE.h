#pragma once
// A scoped holder of one HVALUE reference: the handle is released when the holder goes.

#include "morvel/morvel.h"

#include <utility>

class ReleaseHeldHVALUE {
public:
    ReleaseHeldHVALUE() = default;
    // Adopts a reference the caller owns.
    explicit ReleaseHeldHVALUE(HVALUE value) : m_value(value) {}
    ReleaseHeldHVALUE(const ReleaseHeldHVALUE&) = delete;
    ReleaseHeldHVALUE& operator=(const ReleaseHeldHVALUE&) = delete;
    ReleaseHeldHVALUE(ReleaseHeldHVALUE&& other) noexcept : m_value(std::exchange(other.m_value, HVALUE{})) {}
    ReleaseHeldHVALUE& operator=(ReleaseHeldHVALUE&& other) noexcept
    {
        if (this != &other) Reset(std::exchange(other.m_value, HVALUE{}));
        return *this;
    }
    ~ReleaseHeldHVALUE() { Reset(); }

    HVALUE Get() const { return m_value; }
    // Gives up the reference without releasing it.
    HVALUE Detach() { return std::exchange(m_value, HVALUE{}); }
    // Releases the held reference and adopts value.
    void Reset(HVALUE value = HVALUE{})
    {
        if (HVALUE old = std::exchange(m_value, value)) hvRelease(old);
    }
    explicit operator bool() const { return m_value != HVALUE{}; }

private:
    HVALUE m_value{};
};
