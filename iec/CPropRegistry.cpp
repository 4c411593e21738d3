/*
 * Keeps the set of descriptors and a key lookup over it, without owning them. CProp's constructor
 * and destructor call Register and Unregister, so an entry lasts as long as its descriptor.
 * Descriptors with an empty key are in the set but cannot be found by name.
 */
#include "iec/CPropRegistry.h"

#include "iec/CProp.h"

#include <algorithm>
#include <string_view>

namespace {
constexpr std::string_view kIECPrefix = "IEC.";
} // namespace

void CPropRegistry::Register(const CProp& prop)
{
    if (std::find(m_properties.begin(), m_properties.end(), &prop) == m_properties.end()) {
        m_properties.push_back(&prop);
    }
    const std::string_view key = prop.GetKey();
    if (key.empty()) return;
    if (auto found = m_keys.find(key); found != m_keys.end()) {
        // Same key in another case: the later descriptor wins, under its own spelling.
        m_keys.erase(found);
    }
    m_keys.emplace(std::string(key), &prop);
}

void CPropRegistry::Unregister(const CProp& prop)
{
    m_properties.erase(std::remove(m_properties.begin(), m_properties.end(), &prop), m_properties.end());
    const std::string_view key = prop.GetKey();
    if (key.empty()) return;
    // The key may by now belong to a later descriptor that took it over; that entry must survive.
    if (auto found = m_keys.find(key); found != m_keys.end() && found->second == &prop) m_keys.erase(found);
}

const CProp* CPropRegistry::FindProperty(const char* name, std::int32_t& index) const
{
    // Set even when nothing is found; -1 is the index the plain kinds accept.
    index = -1;
    return FindProperty(name);
}

const CProp* CPropRegistry::FindProperty(const char* name) const
{
    if (!name || !*name) return nullptr;
    const auto found = m_keys.find(std::string_view(name));
    return found == m_keys.end() ? nullptr : found->second;
}

bool CPropRegistry::IsIECPropertyName(const char* name)
{
    if (!name) return false;
    const std::string_view text(name);
    // The strict size test refuses the bare prefix: "IEC." fails, "iec.x" passes.
    return text.size() > kIECPrefix.size() && platform::StartsWithNoCase(text, kIECPrefix);
}
