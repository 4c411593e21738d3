#pragma once
// The owner of a section of the host tag cache (a station's point store). The cache asks it which
// host callbacks the station serves, and tells it when a tag gains its first callback or loses its
// last one.
//
// Every operation is called with the cache's main lock held, often on a host thread: it must take
// no lock that a cache user may hold while it waits for the cache (the point store takes its own
// lock before the cache's, never inside these calls), must not block, and must not throw.

#include "kit/IOCom.h"
#include "kit/cache/SCacheTagDefinition.h"

#include <string>

class IIOCacheTag;

// {49C8B1B8-C425-4623-95E4-98CD02D39BA0}
constexpr GUID IID_IIOCacheSectionEventSink = {
    0x49C8B1B8, 0xC425, 0x4623, {0x95, 0xE4, 0x98, 0xCD, 0x02, 0xD3, 0x9B, 0xA0}};

class IIOCacheSectionEventSink : public IUnknown {
public:
    static constexpr GUID kIID = IID_IIOCacheSectionEventSink;

    // Non-negative: this section serves the request under the tag name put into tagName; negative:
    // it does not.
    virtual HRESULT ResolveTag(const SCacheTagDefinition* request, std::string& tagName) = 0;
    // The tag has got its first callback.
    virtual void OnTagActive(IIOCacheTag* tag) = 0;
    // The tag has lost its last callback, or was closed while it had callbacks.
    virtual void OnTagInactive(IIOCacheTag* tag) = 0;

protected:
    ~IIOCacheSectionEventSink() = default;
};
