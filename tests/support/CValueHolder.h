#pragma once
// Test helper: owns one reference of a value handle (a new empty value, or an adopted handle) and
// releases it at the end of the scope. The readers return a marker when the value does not convert.

#include "morvel/morvel.h"

#include <cstdint>
#include <string>
#include <utility>

class CValueHolder {
public:
    CValueHolder() : m_value(hvCreate()) {}
    explicit CValueHolder(HVALUE adopted) : m_value(adopted) {}
    CValueHolder(const CValueHolder&) = delete;
    CValueHolder& operator=(const CValueHolder&) = delete;
    CValueHolder(CValueHolder&& other) noexcept : m_value(std::exchange(other.m_value, 0)) {}
    ~CValueHolder()
    {
        if (m_value != 0) {
            hvRelease(m_value);
        }
    }
    HVALUE Get() const { return m_value; }
    operator HVALUE() const { return m_value; }

    // The value as a number (-12345 when it is none).
    std::int32_t I32() const
    {
        std::int32_t n = -12345;
        hvGetI32(m_value, &n);
        return n;
    }
    // The value as a real (-1 when it is none).
    double R64() const
    {
        double n = -1;
        hvGetR64(m_value, &n);
        return n;
    }
    // The value's text ("<no text>" when it has none).
    std::string Text() const
    {
        const char* text = nullptr;
        return hvGetSTR(m_value, &text) && text ? std::string(text) : std::string("<no text>");
    }

private:
    HVALUE m_value;
};
