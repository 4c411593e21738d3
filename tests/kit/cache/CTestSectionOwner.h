#pragma once
// A section owner for the host tag cache tests, standing where a station's point store stands: it
// opens a section under a name and serves the requests whose N1 is its station, under the tag name
// "N3:N4" (or the item text); it records OnTagActive and OnTagInactive as "+name" and "-name".

#include "kit/CInterfaceImpl.h"
#include "kit/TComPtr.h"
#include "kit/cache/CIOCache.h"
#include "kit/cache/IIOCacheSection.h"
#include "kit/cache/IIOCacheSectionEventSink.h"
#include "kit/cache/IIOCacheTag.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class CTestSectionOwner : public CInterfaceImpl<IIOCacheSectionEventSink> {
public:
    explicit CTestSectionOwner(std::int16_t station) : m_station(station) {}

    HRESULT ResolveTag(const SCacheTagDefinition* request, std::string& tagName) override
    {
        if (request->m_n1 != m_station || !m_serving) return E_FAIL;
        tagName = NameOf(*request);
        std::lock_guard lock(m_lock);
        ++m_resolved;
        return S_OK;
    }
    void OnTagActive(IIOCacheTag* tag) override { Record("+", tag); }
    void OnTagInactive(IIOCacheTag* tag) override { Record("-", tag); }

    // A station that serves nothing refuses every request.
    void SetServing(bool serving) { m_serving = serving; }
    // Opens the section; S_OK or the cache's failure.
    HRESULT Open(CIOCache& cache, const char* name) { return cache.CreateSection(name, this, m_section.Put()); }
    // Releases the section (as a store that is deleted).
    void Close() { m_section.Reset(); }
    IIOCacheSection* Section() const { return m_section.Get(); }

    // The tag of a point, made on first use (as the store makes its entries).
    TComPtr<IIOCacheTag> Tag(const std::string& name)
    {
        TComPtr<IIOCacheTag> tag;
        if (Failed(m_section->FindTag(name.c_str(), tag.Put()))) {
            SCacheTagDefinition definition;
            definition.m_n1 = m_station;
            definition.m_itemText = name;
            EXPECT_FALSE(Failed(m_section->GetTag(name.c_str(), &definition, tag.Put())));
        }
        return tag;
    }

    std::vector<std::string> Events()
    {
        std::lock_guard lock(m_lock);
        return m_events;
    }
    int Resolved()
    {
        std::lock_guard lock(m_lock);
        return m_resolved;
    }

private:
    static std::string NameOf(const SCacheTagDefinition& request)
    {
        if (!request.m_itemText.empty()) return request.m_itemText;
        return std::to_string(request.m_n3) + ":" + std::to_string(request.m_n4);
    }
    void Record(const char* sign, IIOCacheTag* tag)
    {
        const SCacheTagDefinition* info = tag->GetInfo();
        std::lock_guard lock(m_lock);
        m_events.push_back(sign + NameOf(*info));
    }

    const std::int16_t m_station;
    std::atomic<bool> m_serving{true};
    TComPtr<IIOCacheSection> m_section;
    std::mutex m_lock;
    std::vector<std::string> m_events;
    int m_resolved = 0;
};
