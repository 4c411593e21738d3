#pragma once
// One host callback in the host tag cache: the request, the host's sink (null once stopped), the
// callback id and, while bound, the tag it is attached to. Its sink and tag are guarded by the
// cache's main lock.

#include "kit/CInterfaceImpl.h"
#include "kit/IIOAdviseSink.h"
#include "kit/TComPtr.h"
#include "kit/cache/CIOCache.h"
#include "kit/cache/IIOCacheAdvise.h"
#include "kit/cache/SCacheTagDefinition.h"

#include <cstdint>

class CIOCacheTag;

class CIOCacheAdvise final : public CInterfaceImpl<IIOCacheAdvise> {
public:
    // Count 1, waiting, with a reference to the cache and to sink.
    CIOCacheAdvise(CIOCache& cache, SCacheTagDefinition&& request, IIOAdviseSink* sink, std::uint32_t callbackId);

    const SCacheTagDefinition* GetTagInfo() override { return &m_request; }
    std::uint32_t GetCallbackId() const { return m_callbackId; }

private:
    friend class CIOCache;
    friend class CIOCacheTag;

    ~CIOCacheAdvise() override;

    TComPtr<CIOCache> m_cache; // first member: released last
    TComPtr<IIOAdviseSink> m_sink;
    SCacheTagDefinition m_request;
    TComPtr<CIOCacheTag> m_tag;
    const std::uint32_t m_callbackId;
};
