#pragma once
// One tag of a section of the host tag cache: the last value (with its flags), the definition, and
// the advises bound to it (each referenced; they reference the tag back until they are stopped or
// parked). Everything but the name and the definition is guarded by the cache's main lock.

#include "kit/CInterfaceImpl.h"
#include "kit/ReleaseHeldHVALUE.h"
#include "kit/TComPtr.h"
#include "kit/cache/CIOCache.h"
#include "kit/cache/IIOCacheTag.h"
#include "kit/cache/SCacheTagDefinition.h"
#include "morvel/morvel.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

class CIOCacheAdvise;
class CIOCacheSection;

class CIOCacheTag final : public CInterfaceImpl<IIOCacheTag> {
public:
    // Count 1, open, no value, no advise.
    CIOCacheTag(CIOCache& cache, CIOCacheSection* section, std::string name, const SCacheTagDefinition& definition);

    HRESULT SetCachedValue(HVALUE value, std::uint32_t flags) override;
    const SCacheTagDefinition* GetInfo() override { return &m_definition; }

    const std::string& GetName() const { return m_name; }
    // For tests and diagnostics (runs a frame).
    std::size_t GetAdviseCount();

private:
    friend class CIOCache;
    friend class CIOCacheSection;

    // Advises in callback-id order.
    struct SAdviseOrder {
        using is_transparent = void;
        bool operator()(const TComPtr<CIOCacheAdvise>& a, const TComPtr<CIOCacheAdvise>& b) const;
        bool operator()(const TComPtr<CIOCacheAdvise>& a, const CIOCacheAdvise* b) const;
        bool operator()(const CIOCacheAdvise* a, const TComPtr<CIOCacheAdvise>& b) const;
    };
    using AdviseSet = std::set<TComPtr<CIOCacheAdvise>, SAdviseOrder>;

    ~CIOCacheTag() override;

    // One element of a value, in its own frame.
    HRESULT SetElement(HVALUE element, std::uint32_t flags);
    // In the frame.
    void AttachLocked(CIOCacheAdvise& advise);
    void DetachLocked(CIOCacheAdvise& advise);
    // When the section closes: the advises are taken out and parked.
    void Close();

    TComPtr<CIOCache> m_cache; // first member: released last
    bool m_open = true;
    CIOCacheSection* m_section; // not referenced; null once closed
    const std::string m_name;
    ReleaseHeldHVALUE m_value;
    std::uint32_t m_lastFlags = 0;
    bool m_hasValue = false;
    const SCacheTagDefinition m_definition;
    AdviseSet m_advises;
};
