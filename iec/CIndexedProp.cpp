#include "iec/CIndexedProp.h"

#include <string_view>

std::string FormatIndexedKey(const std::string& keyFormat, std::uint32_t index)
{
    constexpr std::string_view kPlaceholder = "%u";
    const std::size_t at = keyFormat.find(kPlaceholder);
    if (at == std::string::npos) return keyFormat;
    std::string key;
    key.reserve(keyFormat.size() + 8);
    key.append(keyFormat, 0, at).append(std::to_string(index)).append(keyFormat, at + kPlaceholder.size());
    return key;
}

// The two kinds are instantiated where they are used. An explicit instantiation here would also
// instantiate the members whose requires-clause excludes the kind, which clang (14) does, and fails.
static_assert(sizeof(CIndexedProp<CNumericProp<std::uint32_t>>) > 0);
static_assert(sizeof(CIndexedProp<CStringProp>) > 0);
