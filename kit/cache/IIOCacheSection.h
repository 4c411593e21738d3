#pragma once
// A section of the host tag cache: the tags of one station's point store, by name (compared without
// regard to ASCII case). The point store holds the section's only reference; releasing it closes the
// section, and the host callbacks bound to its tags wait for the next section that serves them.

#include "kit/IOCom.h"
#include "kit/cache/IIOCacheTag.h"
#include "kit/cache/IIOCacheTagEnumerator.h"
#include "kit/cache/SCacheTagDefinition.h"

#include <cstdint>

// {7BFB4D4D-A93F-466F-9F69-2F3FCF4989DE}
constexpr GUID IID_IIOCacheSection = {0x7BFB4D4D, 0xA93F, 0x466F, {0x9F, 0x69, 0x2F, 0x3F, 0xCF, 0x49, 0x89, 0xDE}};

// EnumTags flags; they combine, and with none of 2, 4 and 8 every name matches.
constexpr std::uint32_t kEnumTagsAdvised = 1; // the tag has at least one callback
constexpr std::uint32_t kEnumTagsPrefix = 2;  // the name begins with the pattern (or it is empty)
constexpr std::uint32_t kEnumTagsContains = 4; // the name contains the pattern (or it is empty)
constexpr std::uint32_t kEnumTagsExact = 8;   // the name equals the pattern (case-sensitive)

class IIOCacheSection : public IUnknown {
public:
    static constexpr GUID kIID = IID_IIOCacheSection;

    // S_OK with a new reference to the tag of that name; E_FAIL when absent or the section is
    // closed; E_POINTER for a null name or out pointer.
    virtual HRESULT FindTag(const char* name, IIOCacheTag** tag) = 0;
    // The tag of that name, made with a copy of definition when absent: S_OK (0) when it was made,
    // S_FALSE (1) when it existed (its definition unchanged), a new reference either way. E_FAIL when
    // closed; E_OUTOFMEMORY; E_POINTER for a null argument.
    virtual HRESULT GetTag(const char* name, const SCacheTagDefinition* definition, IIOCacheTag** tag) = 0;
    // Hands the enumerator the number of tags, then each matching tag in name order (the pattern is
    // compared case-sensitively), stopping at its first negative result. S_FALSE (1) when no tag was
    // handed out, else the enumerator's last result; E_FAIL when closed; E_POINTER for a null
    // enumerator.
    virtual HRESULT EnumTags(const char* pattern, std::uint32_t flags, IIOCacheTagEnumerator* enumerator) = 0;

protected:
    ~IIOCacheSection() = default;
};
