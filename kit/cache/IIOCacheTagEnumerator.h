#pragma once
// The receiver of IIOCacheSection::EnumTags: a plain object (no reference count) that the caller
// keeps alive for the call. Both operations run with the cache's main lock held: they must not block
// and must not call into the cache from another thread.

#include "kit/IOCom.h"

#include <cstdint>

class IIOCacheTag;

class IIOCacheTagEnumerator {
public:
    // The number of tags in the section, before any tag.
    virtual void OnTagCount(std::uint32_t count) = 0;
    // One matching tag (borrowed for the call). A negative result stops the enumeration.
    virtual HRESULT OnTag(IIOCacheTag* tag) = 0;

protected:
    ~IIOCacheTagEnumerator() = default;
};
