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

// No explicit instantiation of the two descriptor kinds: each uses only the members its kind allows
// (clang 14 would instantiate the constrained-out ones too), and the header defines them all.
