/*
 * Looks up, creates and enumerates the tags of one section, and takes the section out of the cache
 * when its last reference goes. Lookups run in a cache frame and give up with E_FAIL once the
 * section is no longer open. Destruction works in two stages: the tags and the section's listing
 * are removed together inside a frame, then the tags are closed outside it.
 */
#include "kit/cache/CIOCacheSection.h"

#include "kit/cache/CIOCacheTag.h"

#include <new>
#include <string_view>
#include <utility>

namespace {

// The flags combine, so a tag must pass each test whose bit is set, and with no bits set it
// passes. For "Pump1" and the pattern "Pump" the prefix test passes and the exact test fails. An
// empty pattern disables the prefix and contains tests but not the exact one.
bool NameMatches(std::string_view name, std::string_view pattern, bool advised, std::uint32_t flags)
{
    if ((flags & kEnumTagsAdvised) && !advised) return false;
    if ((flags & kEnumTagsExact) && name != pattern) return false;
    if ((flags & kEnumTagsPrefix) && !pattern.empty() && !name.starts_with(pattern)) return false;
    if ((flags & kEnumTagsContains) && !pattern.empty() && name.find(pattern) == std::string_view::npos) return false;
    return true;
}

} // namespace

CIOCacheSection::CIOCacheSection(CIOCache& cache, std::string name, IIOCacheSectionEventSink* sink)
    : m_cache(&cache), m_sink(sink), m_name(std::move(name))
{
}

CIOCacheSection::~CIOCacheSection()
{
    CIOCache& cache = *m_cache;
    TagMap taken;
    {
        CIOCache::CFrame frame(cache);
        if (m_open) {
            taken.swap(m_tags);
            const auto it = cache.m_sections.find(m_name);
            // A section that could not be listed is destroyed through here too, so the entry is
            // erased only if it points to this object.
            if (it != cache.m_sections.end() && it->second == this) cache.m_sections.erase(it);
            m_open = false;
        }
    }
    // The swapped-out map still owns the tags, so each one outlives its Close call.
    for (auto& entry : taken) entry.second->Close();
    // The map's references go here; the sink, the name and the cache with the members.
}

HRESULT CIOCacheSection::FindTag(const char* name, IIOCacheTag** tag)
{
    if (!tag) return E_POINTER;
    *tag = nullptr;
    if (!name) return E_POINTER;
    CIOCache::CFrame frame(*m_cache);
    if (!m_open) return E_FAIL;
    const auto it = m_tags.find(std::string_view(name));
    if (it == m_tags.end()) return E_FAIL;
    *tag = it->second.Get();
    (*tag)->AddRef();
    return S_OK;
}

HRESULT CIOCacheSection::GetTag(const char* name, const SCacheTagDefinition* definition, IIOCacheTag** tag)
{
    if (!tag) return E_POINTER;
    *tag = nullptr;
    if (!name || !definition) return E_POINTER;
    try {
        CIOCache::CFrame frame(*m_cache);
        if (!m_open) return E_FAIL;
        // S_FALSE reports a tag that already existed, whose definition stays as it was; S_OK
        // reports one created from the given definition.
        HRESULT result = S_FALSE;
        auto it = m_tags.find(std::string_view(name));
        if (it == m_tags.end()) {
            auto created = TComPtr<CIOCacheTag>::Attach(new (std::nothrow) CIOCacheTag(*m_cache, this, name, *definition));
            if (!created) return E_OUTOFMEMORY;
            it = m_tags.emplace(name, std::move(created)).first;
            result = S_OK;
        }
        *tag = it->second.Get();
        (*tag)->AddRef();
        return result;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT CIOCacheSection::EnumTags(const char* pattern, std::uint32_t flags, IIOCacheTagEnumerator* enumerator)
{
    if (!enumerator) return E_POINTER;
    const std::string_view wanted = pattern ? std::string_view(pattern) : std::string_view();
    CIOCache::CFrame frame(*m_cache);
    if (!m_open) return E_FAIL;
    // The count covers the whole section before filtering, so it is an upper bound on the OnTag
    // calls.
    enumerator->OnTagCount(static_cast<std::uint32_t>(m_tags.size()));
    HRESULT result = S_FALSE;
    for (const auto& [name, tag] : m_tags) {
        if (!NameMatches(name, wanted, !tag->m_advises.empty(), flags)) continue;
        // Called with the main lock held. A failure code ends the walk and is returned; otherwise
        // the last call's result is, or S_FALSE when nothing matched.
        result = enumerator->OnTag(tag.Get());
        if (Failed(result)) break;
    }
    return result;
}
