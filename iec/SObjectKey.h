#pragma once
// The key of one information object across its timed and untimed types: the name of the object
// type's information-type family ("SP", "MEf", or "%u." for a type outside the families) and the
// IOA. The analog scan keeps one value per key; the interrogation primitive keys its held data
// the same way.
//
// Ordered by name (compared as multibyte strings), then by IOA. A key without a name cannot be
// ordered: comparing with one throws E_FAIL (as an HRESULT), which callers inside the driver never
// let escape.

#include "kit/IOCom.h"

#include <cstdint>
#include <optional>
#include <string>

class CData;

struct SObjectKey
{
    std::optional<std::string> familyName; // empty optional: no name (cannot be ordered)
    std::uint32_t ioa = 0;

    SObjectKey() = default;
    SObjectKey(std::string name, std::uint32_t address) : familyName(std::move(name)), ioa(address) {}
    // The key of an item: the family label of its object type and its IOA.
    static SObjectKey Of(const CData& item);

    bool HasName() const { return familyName.has_value(); }
    // Throws HRESULT E_FAIL when either key has no name.
    bool operator<(const SObjectKey& other) const;
    bool operator==(const SObjectKey& other) const = default;
};
