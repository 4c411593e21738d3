#pragma once
// A decimal number of an item pattern: one or more digits 0-9 (ASCII only, so other scripts' digits
// are no number), the first at the cursor. A number that does not fit T fails: above 255, 65535 or
// 4294967295 for the 8-, 16- and 32-bit matchers.

#include "iec/app/CMatchBase.h"

#include <cstdint>
#include <limits>
#include <type_traits>

template <class T>
class CMatch final : public CMatchBase {
    static_assert(std::is_unsigned_v<T> && sizeof(T) <= 4, "an unsigned number of at most 32 bits");

public:
    explicit CMatch(T defaultValue = 0) : m_value(defaultValue), m_default(defaultValue) {}

    T Get() const { return m_value; }
    // Gives the matcher a value as if it had been read (a station taken from the tag's numbers).
    void Give(T value)
    {
        m_value = value;
        MarkGiven();
    }

protected:
    bool ReadValue(SItemCursor& cursor) override
    {
        if (cursor.AtEnd() || !IsDigit(*cursor.pos)) return false;
        std::uint64_t number = 0;
        while (!cursor.AtEnd() && IsDigit(*cursor.pos)) {
            number = number * 10u + static_cast<std::uint64_t>(*cursor.pos - u'0');
            if (number > std::numeric_limits<T>::max()) return false;
            ++cursor.pos;
        }
        m_value = static_cast<T>(number);
        return true;
    }
    void ResetValue() override { m_value = m_default; }

private:
    static bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

    T m_value;
    const T m_default;
};
