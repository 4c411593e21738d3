#pragma once
// A name of an item pattern: the first row of a table, in table order, whose whole name is a prefix
// of the input at the cursor, compared without regard to ASCII case.

#include "iec/app/CMatchBase.h"
#include "platform/Text.h"

#include <cstddef>
#include <span>

template <class E>
struct SMatchName {
    const char16_t* name;
    E value;
};

template <class E>
class CMatchPair final : public CMatchBase {
public:
    CMatchPair(std::span<const SMatchName<E>> names, E defaultValue)
        : m_names(names), m_value(defaultValue), m_default(defaultValue)
    {
    }

    E Get() const { return m_value; }

protected:
    bool ReadValue(SItemCursor& cursor) override
    {
        for (const SMatchName<E>& row : m_names) {
            const char16_t* in = cursor.pos;
            const char16_t* name = row.name;
            while (*name != u'\0' && in != cursor.end &&
                   platform::AsciiToUpper(*in) == platform::AsciiToUpper(*name)) {
                ++in;
                ++name;
            }
            if (*name == u'\0') {
                cursor.pos = in;
                m_value = row.value;
                return true;
            }
        }
        return false;
    }
    void ResetValue() override { m_value = m_default; }

private:
    std::span<const SMatchName<E>> m_names;
    E m_value;
    const E m_default;
};
