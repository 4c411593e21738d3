#pragma once
// One section of the host tag cache: the tags of one station's point store. The store holds its
// only reference; the last release closes it: its tags are taken out, closed and released, and the
// advises bound to them wait again.

#include "kit/CInterfaceImpl.h"
#include "kit/TComPtr.h"
#include "kit/cache/CIOCache.h"
#include "kit/cache/IIOCacheSection.h"
#include "kit/cache/IIOCacheSectionEventSink.h"
#include "platform/Text.h"

#include <cstdint>
#include <map>
#include <string>

class CIOCacheTag;

class CIOCacheSection final : public CInterfaceImpl<IIOCacheSection> {
public:
    // Count 1, open, no tag; references the cache and sink.
    CIOCacheSection(CIOCache& cache, std::string name, IIOCacheSectionEventSink* sink);

    HRESULT FindTag(const char* name, IIOCacheTag** tag) override;
    HRESULT GetTag(const char* name, const SCacheTagDefinition* definition, IIOCacheTag** tag) override;
    HRESULT EnumTags(const char* pattern, std::uint32_t flags, IIOCacheTagEnumerator* enumerator) override;

    const std::string& GetName() const { return m_name; }

private:
    friend class CIOCache;
    friend class CIOCacheTag;

    using TagMap = std::map<std::string, TComPtr<CIOCacheTag>, platform::SLessNoCase>;

    // Closes the section.
    ~CIOCacheSection() override;

    TComPtr<CIOCache> m_cache; // first member: released last
    TComPtr<IIOCacheSectionEventSink> m_sink;
    const std::string m_name;
    bool m_open = true; // guarded by the main lock
    TagMap m_tags;      // guarded by the main lock
};
